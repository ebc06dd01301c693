// The backups kept in one folder: which entries are stamped backups, the
// list of them, removing the oldest, and checking one against its source.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "job_fixture.h"
#include "maintenance/backups.h"
#include "maintenance/jobs.h"
#include "maintenance/record.h"
#include "platform/record_files.h"
#include "platform/testing/faults.h"
#include "support/failure_message.h"
#include "support/temp_tree.h"

namespace {

using jobtest::Chosen;
using maintenance::BackupRecord;
using maintenance::RecordedFile;
using platform::Difference;
using testsupport::Exists;
using testsupport::FailureMessage;
using testsupport::ListTree;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Takes its argument by value and rewrites that copy, so callers can pass a literal. Where the
// separator is '/' the result equals the input; elsewhere "/pad/new.sp" gets the platform's own
// separator in both places.
std::string Native(std::string path) {
  for (char& c : path)
    if (c == '/') c = platform::kPathSeparator;
  return path;
}

// A stamp has to be exactly 14 digits that also form a date and time on the calendar. The pairs
// around February 29 cover the leap year rule: 2024 and 2000 have that day, while 2025 and 1900 do
// not, because a century year needs to divide by 400.
TEST(BackupStamp, OnlyARealDateAndTimeIsOne) {
  const struct {
    const char* name;
    bool stamp;
  } cases[] = {
      {"20261224235959", true},   {"20240229120000", true},
      {"20000229000000", true},   {"00010101000000", true},
      {"20261324000000", false},                              // month 13
      {"20260001000000", false},  {"20260230000000", false},  // February 30
      {"20250229000000", false},                              // not a leap year
      {"19000229000000", false},                              // nor is 1900
      {"20260431000000", false},  {"20261200000000", false},  // day 0
      {"20261224240000", false},  {"20261224236000", false},
      {"20261224235960", false},  // second 60
      {"00000101000000", false},  // year 0
      {"2026122423595", false},   // 13 digits
      {"202612242359590", false}, {"2026122423595x", false},
      {"2026-12-24 2359", false}, {"", false},
  };
  // EXPECT rather than ASSERT, so one wrong case does not hide the ones after it; the streamed
  // name tells which entry of the table failed.
  for (const auto& c : cases) EXPECT_EQ(maintenance::IsBackupStamp(c.name), c.stamp) << c.name;
}

// A root such as scheduled backups fill: stamped backups with a few files,
// and, on request, entries that look like backups and are not.
struct Root {
  // Declared first because root is built from it. Members are destroyed in reverse order, so the
  // link object goes before the temporary folder that contains it.
  TempDir dir;
  std::string root = dir / "root";
  std::unique_ptr<platform::testing::FolderLink> link;

  // The root folder is made even for an empty list, which RecordRoot relies on. Each user.ini
  // holds its own stamp as text, so its size is known to be 14 bytes and a test can tell by the
  // content which backup it reads.
  explicit Root(const std::vector<std::string>& stamps) {
    testsupport::MakeDirs(root);
    for (const std::string& stamp : stamps)
      WriteFile(root + Native("/" + stamp + "/user.ini"), stamp);
  }
  // The result ends in a separator, the form in which the tests expect ListBackups and
  // PruneBackups to name a backup's folder.
  std::string Prefix(const std::string& name) const {
    return root + platform::kPathSeparator + name + platform::kPathSeparator;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const platform::DirectoryEntry& e : platform::ReadDirectory(root)) names.push_back(e.name);
    // A directory is read in no promised order, so the names are sorted to let two calls be
    // compared as vectors.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Look-alikes that must never be taken for a backup; returns their names.
  std::vector<std::string> AddLookAlikes() {
    WriteFile(root + Native("/20261324000000/user.ini"), "month 13");
    WriteFile(root + Native("/2026122400000/user.ini"), "13 digits");
    WriteFile(root + Native("/20260230000000/user.ini"), "February 30");
    WriteFile(root + Native("/20000101000000"), "a file named like a stamp");
    WriteFile(dir / "outside/20000101000001/user.ini", "a stamped folder elsewhere");
    // The link is kept in a member so that it outlives this call and still stands while the test
    // runs. Its target lies outside the root and has a valid stamp itself, so code that followed
    // the link would find a plausible backup there.
    link = std::make_unique<platform::testing::FolderLink>(dir / "outside/20000101000001",
                                                           root + Native("/20000101000002"));
    std::vector<std::string> names = {"20000101000000", "20260230000000", "20261324000000",
                                      "2026122400000"};
    // A link may not be possible on the machine running the test. Its name is returned only when
    // it exists; the other four entries are there either way.
    if (link->Made()) names.push_back("20000101000002");  // a link to a stamped folder
    return names;
  }
};

// The look-alikes are put beside the two genuine backups, so a list of exactly two also shows that
// the file, the link and the impossible dates were passed over.
TEST(ListBackups, NewestFirstWithCategoriesFilesAndBytes) {
  Root r({"20261201080000", "20261224230000"});
  WriteFile(r.root + Native("/20261224230000/blocknew/a.blk"), "12345");
  WriteFile(r.root + Native("/20261224230000/blocknew/sub/b.blk"), "67");
  WriteFile(r.root + Native("/20261224230000/PriLoc.dat"), "4");
  WriteFile(r.root + Native("/20261224230000/One.COS"), "c");
  // An empty folder is enough for its category to be listed: pad adds 7 to the older backup's
  // categories while its file count stays at 1, for user.ini alone.
  testsupport::MakeDirs(r.root + Native("/20261201080000/pad"));
  r.AddLookAlikes();

  const std::vector<maintenance::BackupInfo> list = maintenance::ListBackups(r.root);
  // ASSERT stops the test here when the size is wrong, because the lines below index list[0] and
  // list[1].
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].stamp, "20261224230000");
  EXPECT_EQ(list[0].folder, r.Prefix("20261224230000"));
  // user.ini gives 12 and One.COS gives 11 in spite of its upper-case extension; the blocknew
  // folder and PriLoc.dat account for 4 and 6.
  EXPECT_EQ(list[0].categories, Chosen({4, 6, 11, 12}));
  // The five are user.ini, a.blk, sub/b.blk, PriLoc.dat and One.COS, so files in nested folders
  // are counted too. The sizes below come to 23 bytes in the same way.
  EXPECT_EQ(list[0].files, 5u);
  EXPECT_EQ(list[0].bytes, 14u + 5 + 2 + 1 + 1);  // user.ini holds its stamp
  EXPECT_EQ(list[1].stamp, "20261201080000");
  EXPECT_EQ(list[1].categories, Chosen({7, 12}));
  EXPECT_EQ(list[1].files, 1u);

  // The root typed with its separator gives the same folders.
  EXPECT_EQ(maintenance::ListBackups(r.root + platform::kPathSeparator)[1].folder,
            r.Prefix("20261201080000"));
}

TEST(ListBackups, ARootWithoutBackupsIsAnEmptyList_AMissingOneOrAFileFails) {
  TempDir dir;
  testsupport::MakeDirs(dir / "empty");
  WriteFile(dir / "file", "not a folder");
  EXPECT_TRUE(maintenance::ListBackups(dir / "empty").empty());
  for (const std::string& root : {dir / "missing", dir / "file"}) {
    const std::string message = FailureMessage([&] { maintenance::ListBackups(root); });
    // rfind with position 0 can match only at the start, so this is a test for a prefix. What
    // follows the colon is left open, since the reason for the failure is not the same for a
    // missing folder and for a file.
    EXPECT_EQ(message.rfind("Unable to read directory \"" + root + "\": ", 0), 0u) << message;
  }
}

// ---- the lock of a backup folder ----------------------------------------------

// Readers of one folder go together, a writer goes alone; a job that cannot
// have the lock is told that another job is using the folder, and nothing
// of the lock is left once it is given up.
TEST(FolderLock, ReadersShareItAndAWriterHoldsItAlone) {
  using platform::FolderLock;
  using Mode = platform::LockMode;
  TempDir dir;
  testsupport::MakeDirs(dir / "backup");
  const std::string folder = dir / "backup" + platform::kPathSeparator;
  const struct {
    Mode held, wanted;
    bool granted;
  } cases[] = {
      {Mode::Shared, Mode::Shared, true},
      {Mode::Shared, Mode::Exclusive, false},
      {Mode::Exclusive, Mode::Shared, false},
      {Mode::Exclusive, Mode::Exclusive, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.held == Mode::Shared ? "shared" : "exclusive") + " held, " +
                 (c.wanted == Mode::Shared ? "shared" : "exclusive") + " wanted");
    FolderLock first = FolderLock::Take(folder, c.held);
    // Only a writer makes a backup in progress.
    EXPECT_EQ(FolderLock::Held(folder), c.held == Mode::Exclusive);
    std::optional<FolderLock> second = FolderLock::TryTake(folder, c.wanted);
    EXPECT_EQ(second.has_value(), c.granted);
    // Take tries for about a second before it says so: once is enough here.
    if (!c.granted && c.held == Mode::Shared) {
      EXPECT_EQ(FailureMessage([&] { FolderLock::Take(folder, c.wanted); }),
                "Unable to lock \"" + folder + "\": another job is using it");
    }
    second.reset();
    first.Release();
    EXPECT_TRUE(FolderLock::TryTake(folder, c.wanted).has_value()) << "once given up";
    EXPECT_FALSE(FolderLock::Held(folder));
    EXPECT_EQ(ListTree(dir / "backup"), std::vector<std::string>{}) << "nothing left behind";
  }
  // Two readers leave one after the other: the second still holds it.
  FolderLock a = FolderLock::Take(folder, Mode::Shared);
  FolderLock b = FolderLock::Take(folder, Mode::Shared);
  a.Release();
  EXPECT_FALSE(FolderLock::TryTake(folder, Mode::Exclusive).has_value());
  EXPECT_TRUE(FolderLock::TryTake(folder, Mode::Shared).has_value());
  b.Release();
  EXPECT_TRUE(FolderLock::TryTake(folder, Mode::Exclusive).has_value());
  EXPECT_EQ(ListTree(dir / "backup"), std::vector<std::string>{});
}

// ---- pruning by record ---------------------------------------------------------

// A backup folder with a record as a backup of `source` on `host` writes it,
// in the given state.
struct Made {
  Made(std::string stamp_, maintenance::RecordState state_ = maintenance::RecordState::Complete,
       std::string host_ = {}, std::string source_ = {},
       maintenance::RecordKind kind_ = maintenance::RecordKind::Backup,
       std::string selection_ = "all")
      : stamp(std::move(stamp_)),
        state(state_),
        host(std::move(host_)),
        source(std::move(source_)),
        kind(kind_),
        selection(std::move(selection_)) {}
  std::string stamp;
  maintenance::RecordState state;
  std::string host;    // empty: this host
  std::string source;  // empty: the scene's source
  maintenance::RecordKind kind;
  std::string selection;
  std::string started = "2026-01-01T00:00:00Z";
};

struct RecordRoot : Root {
  std::string source = dir / "T0002" + platform::kPathSeparator;
  std::string identity;
  maintenance::BackupGroup Group(std::string selection = "all") const {
    return {platform::HostName(), identity, std::move(selection)};
  }

  explicit RecordRoot(const std::vector<Made>& backups) : Root({}) {
    testsupport::MakeDirs(dir / "T0002");
    identity = maintenance::SourceIdentity(source);
    for (const Made& made : backups) {
      WriteFile(root + Native("/" + made.stamp + "/user.ini"), made.stamp);
      maintenance::BackupRecord record;
      record.kind = made.kind;
      record.state = made.state;
      record.host = made.host.empty() ? platform::HostName() : made.host;
      record.source = made.source.empty() ? source : made.source;
      record.sourceIdentity = made.source.empty() ? identity : made.source;
      record.selection = made.selection;
      record.started = made.started;
      WriteFile(root + Native("/" + made.stamp + "/korvella-record.txt"),
                maintenance::RecordText(record));
    }
  }
};

// ---- the decision of the pruning, over records alone --------------------------------

struct DecideCase {
  const char* name;
  int keep;
  const char* justMade;
  std::vector<maintenance::PruneEntry> entries;  // newest first
  std::vector<std::string> verdicts;             // "stamp removed|kept: reason", in that order
};

maintenance::PruneEntry Entry(
    std::string stamp, maintenance::BackupState state = maintenance::BackupState::Complete,
    bool inGroup = true, bool future = false,
    maintenance::PruneEntry::Whole whole = maintenance::PruneEntry::Whole::Unchecked) {
  maintenance::PruneEntry entry;
  entry.stamp = std::move(stamp);
  entry.state = state;
  entry.inGroup = inGroup;
  entry.future = future;
  entry.whole = whole;
  if (whole == maintenance::PruneEntry::Whole::No) entry.notWhole = "\"user.ini\" is missing";
  return entry;
}

// What goes and what stays, with the reasons: the same answer for every
// caller, from the records alone.
TEST(DecidePrune, KeepsTheNewestWholeCompleteBackupsOfTheGroupAndNeverANewerOne) {
  using State = maintenance::BackupState;
  using Whole = maintenance::PruneEntry::Whole;
  const DecideCase cases[] = {
      // Two runs at once: the older one (…39) prunes after the newer one
      // (…40) completed. The newer backup is never its to remove.
      {"OlderRunNeverRemovesANewerBackup",
       1,
       "20270104125739",
       {Entry("20270104125740"), Entry("20270104125739"), Entry("20270103000000")},
       {"20270104125740 kept: newer than the backup just made",
        "20270104125739 kept: the backup just made",
        "20270103000000 removed: complete, beyond the newest 1"}},
      // Backups of another computer with later stamps are not of the group.
      {"AnotherHostsLaterBackupsAreNotCounted",
       1,
       "20270104125740",
       {Entry("20290101000000", State::Complete, false), Entry("20270104125740"),
        Entry("20270104125739")},
       {"20290101000000 kept: not a backup of this group",
        "20270104125740 kept: the backup just made",
        "20270104125739 removed: complete, beyond the newest 1"}},
      // A start more than a day ahead of the clock holds no place.
      {"AStampInTheFutureIsNotCountedAndNeverRemoved",
       2,
       "20260101000000",
       {Entry("20990101000000", State::Complete, true, true), Entry("20260101000000"),
        Entry("20210101000000"), Entry("20200101000000")},
       {"20990101000000 kept: its time lies in the future",
        "20260101000000 kept: the backup just made",
        "20210101000000 kept: complete, one of the newest 2",
        "20200101000000 removed: complete, beyond the newest 2"}},
      // A record that says complete over files that are gone is not counted:
      // the intact older one is kept in its place.
      {"ACompleteRecordOverMissingFilesIsNotCounted",
       2,
       "20260105000000",
       {Entry("20260105000000"), Entry("20260104000000", State::Complete, true, false, Whole::No),
        Entry("20260103000000", State::Complete, true, false, Whole::Yes),
        Entry("20260102000000", State::Complete, true, false, Whole::No)},
       {"20260105000000 kept: the backup just made",
        "20260104000000 kept: complete by its record, but \"user.ini\" is missing, newer than "
        "the oldest complete backup kept",
        "20260103000000 kept: complete, one of the newest 2",
        "20260102000000 removed: complete by its record, but \"user.ini\" is missing, older "
        "than the oldest complete backup kept"}},
      // What is not complete goes only when older than the oldest complete
      // one kept; one in progress never.
      {"WhatIsNotCompleteGoesOnlyBelowTheOldestKept",
       2,
       "20260110000000",
       {Entry("20260110000000"), Entry("20260109000000", State::Failed),
        Entry("20260108000000", State::InProgress), Entry("20260107000000"),
        Entry("20260106000000", State::Stopped), Entry("20260105000000", State::Incomplete),
        Entry("20260104000000", State::InProgress)},
       {"20260110000000 kept: the backup just made",
        "20260109000000 kept: failed, newer than the oldest complete backup kept",
        "20260108000000 kept: in progress", "20260107000000 kept: complete, one of the newest 2",
        "20260106000000 removed: stopped, older than the oldest complete backup kept",
        "20260105000000 removed: incomplete, older than the oldest complete backup kept",
        "20260104000000 kept: in progress"}},
      // A removal that an earlier pruning began is finished, whatever its group;
      // folders without a record of ours stay.
      {"AFolderMarkedAsBeingRemovedGoes",
       3,
       "20260110000000",
       {Entry("20260110000000"), Entry("20260109000000", State::BeingRemoved, false),
        Entry("20260108000000", State::NoRecord, false),
        Entry("20260107000000", State::Unknown, false)},
       {"20260110000000 kept: the backup just made",
        "20260109000000 removed: being removed, by a pruning that did not finish",
        "20260108000000 kept: not a backup of this group",
        "20260107000000 kept: not a backup of this group"}},
  };
  for (const DecideCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> verdicts;
    for (const maintenance::PruneVerdict& v :
         maintenance::DecidePrune(c.entries, c.keep, c.justMade))
      verdicts.push_back(v.stamp + (v.remove ? " removed: " : " kept: ") + v.reason);
    EXPECT_EQ(verdicts, c.verdicts);
  }
}

struct PruneCase {
  int keep;
  // Each entry is a 14-character stamp, a space and the reason. The test cuts it at position 14,
  // so a stamp of another length would break the comparison.
  std::vector<std::string> removed;  // with their reasons, oldest first
};

class PruneByRecord : public ::testing::TestWithParam<PruneCase> {};

constexpr const char* kNew = "20260120000000";  // the backup just made

// The complete backups that count are 0101, 0103, 0112 and 0120. Keeping 2 leaves 0112 and 0120,
// so the failed, stopped and incomplete ones of 0102, 0104 and 0105 are older than 0112 and go.
// Keeping 3 moves that limit back to 0103, so only 0101 and 0102 go, and 0104 and 0105 stay.
INSTANTIATE_TEST_SUITE_P(
    Keep, PruneByRecord,
    ::testing::Values(
        PruneCase{1,
                  {"20260101000000 complete, beyond the newest 1",
                   "20260102000000 failed, older than the oldest complete backup kept",
                   "20260103000000 complete, beyond the newest 1",
                   "20260104000000 stopped, older than the oldest complete backup kept",
                   "20260105000000 incomplete, older than the oldest complete backup kept",
                   "20260112000000 complete, beyond the newest 1"}},
        PruneCase{2,
                  {"20260101000000 complete, beyond the newest 2",
                   "20260102000000 failed, older than the oldest complete backup kept",
                   "20260103000000 complete, beyond the newest 2",
                   "20260104000000 stopped, older than the oldest complete backup kept",
                   "20260105000000 incomplete, older than the oldest complete backup kept"}},
        PruneCase{3,
                  {"20260101000000 complete, beyond the newest 3",
                   "20260102000000 failed, older than the oldest complete backup kept"}},
        // Fewer complete ones than asked for: none goes, nor anything older.
        PruneCase{5, {}}),
    [](const auto& info) { return "keep" + std::to_string(info.param.keep); });

// Only complete backups of this source and host count, the new one first;
// what is not complete goes only when older than the oldest complete one
// kept; a backup in progress, one of another source or host, a safety copy
// and a folder without a readable record are never touched.
TEST_P(PruneByRecord, CountsOnlyCompleteBackupsOfTheSameSource) {
  using State = maintenance::RecordState;
  RecordRoot r({{"20260101000000"},
                {"20260102000000", State::Failed},
                {"20260103000000"},
                {"20260104000000", State::Stopped},
                {"20260105000000", State::InProgress},  // nobody holds it: its writer died
                {"20260106000000", State::InProgress},  // held below: running
                {"20260107000000", State::Complete, "", Native("/other/T0002/")},
                {"20260108000000", State::Complete, "another-host"},
                {"20260109000000", State::Complete, "", "", maintenance::RecordKind::SafetyCopy},
                // A backup of category 12 alone never counts against backups of all.
                {"20260109120000", State::Complete, "", "", maintenance::RecordKind::Backup, "12"},
                {"20260112000000"},
                {kNew}});
  WriteFile(r.root + Native("/20260110000000/user.ini"), "an older version's backup");
  WriteFile(r.root + Native("/20260111000000/korvella-record.txt"), "not a record of ours\n");
  const std::vector<std::string> lookAlikes = r.AddLookAlikes();
  platform::FolderLock running = platform::FolderLock::Take(r.Prefix("20260106000000"));

  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "real run");
    const std::vector<std::string> before = r.Names();
    std::vector<std::string> heard;
    const maintenance::PruneResult result = maintenance::PruneBackups(
        r.root, GetParam().keep, r.Prefix(kNew), r.Group(),
        [&](const maintenance::PruneNote& note) {
          EXPECT_EQ(note.kind, maintenance::PruneNote::Kind::Removed);
          heard.push_back(note.folder + " " + note.reason);
        },
        dryRun);
    std::vector<std::string> expected, removed;
    for (const std::string& line : GetParam().removed) {
      expected.push_back(r.Prefix(line.substr(0, 14)) + line.substr(14));
      removed.push_back(r.Prefix(line.substr(0, 14)));
    }
    EXPECT_EQ(heard, expected);
    EXPECT_EQ(result.removed, removed);
    EXPECT_EQ(result.withoutRecord, 2u) << "20260110000000 and 20260111000000";
    std::vector<std::string> left = before;
    if (!dryRun)
      for (const std::string& line : GetParam().removed)
        left.erase(std::find(left.begin(), left.end(), line.substr(0, 14)));
    EXPECT_EQ(r.Names(), left);
  }
  EXPECT_EQ(ReadFile(r.dir / "outside/20000101000001/user.ini"), "a stamped folder elsewhere");
}

// What each note of a pruning says, "kind folder-stamp: reason".
std::vector<std::string> PruneNotes(const RecordRoot& r, int keep, const std::string& justMade,
                                    maintenance::PruneResult* result = nullptr,
                                    const std::string& selection = "all") {
  std::vector<std::string> notes;
  const maintenance::PruneResult pruned = maintenance::PruneBackups(
      r.root, keep, r.Prefix(justMade), r.Group(selection),
      [&](const maintenance::PruneNote& note) {
        using Kind = maintenance::PruneNote::Kind;
        const char* kind = note.kind == Kind::Removed      ? "removed "
                           : note.kind == Kind::NotCounted ? "not counted "
                           : note.kind == Kind::Kept       ? "kept "
                           : note.kind == Kind::Failed     ? "failed "
                                                           : "refused ";
        notes.push_back(kind + note.folder.substr(r.root.size() + 1, 14) + ": " + note.reason);
      });
  if (result != nullptr) *result = pruned;
  return notes;
}

// A start more than a day after the clock holds no place and is never
// removed; a folder an earlier pruning marked is listed so, never counted,
// and the next pruning finishes it, whatever its group.
TEST(PruneByRecord, AFutureStartIsNamedAndAMarkedFolderIsFinished) {
  using State = maintenance::RecordState;
  Made future("20990101000000");
  future.started = "2099-01-01T00:00:00Z";
  RecordRoot r({future,
                {"20260120000000"},
                {"20260119000000", State::BeingRemoved, "another-host"},
                {"20210101000000"},
                {"20200101000000"}});
  std::filesystem::remove(testsupport::ToPath(r.root + Native("/20260119000000/user.ini")));
  std::vector<std::string> states;
  for (const maintenance::BackupInfo& b : maintenance::ListBackups(r.root))
    states.push_back(b.stamp + " " + std::string(maintenance::StateWord(b.state)));
  EXPECT_EQ(states[2], "20260119000000 being removed");

  EXPECT_EQ(PruneNotes(r, 2, "20260120000000"),
            (std::vector<std::string>{
                "not counted 20990101000000: its time lies in the future",
                "removed 20200101000000: complete, beyond the newest 2",
                "removed 20260119000000: being removed, by a pruning that did not finish"}));
  EXPECT_EQ(r.Names(),
            (std::vector<std::string>{"20210101000000", "20260120000000", "20990101000000"}));
}

// A backup whose record says complete over files that are gone is not
// counted: the intact older one stays in its place.
TEST(PruneByRecord, ACompleteRecordOverMissingFilesDoesNotCount) {
  RecordRoot r({});
  WriteFile(r.dir / "T0002/user.ini", "settings");
  WriteFile(r.dir / "T0002/blocknew/zxg.blk", "watch list");
  for (const char* stamp : {"20260101000000", "20260102000000", "20260103000000", kNew})
    maintenance::Backup(r.source, r.Prefix(stamp), Chosen({6, 12}), [](const std::string&) {});
  std::filesystem::remove(testsupport::ToPath(r.root + Native("/20260103000000/user.ini")));
  WriteFile(r.root + Native("/20260102000000/blocknew/zxg.blk"), "same size!");  // no hashing
  EXPECT_EQ(PruneNotes(r, 2, kNew, nullptr, "6,12"),
            (std::vector<std::string>{
                "not counted 20260103000000: its record lists files it no longer holds: "
                "\"user.ini\" is missing",
                "removed 20260101000000: complete, beyond the newest 2"}));
  EXPECT_EQ(r.Names(), (std::vector<std::string>{"20260102000000", "20260103000000", kNew}));
}

TEST(PruneByRecord, ALinkInsideABackupGoesAsALink) {
  RecordRoot r({{"20251231235959"}, {"20261224230000"}});
  WriteFile(r.dir / "client/T0002/blocknew/zxg.blk", "the user's own");
  platform::testing::FolderLink link(r.dir / "client/T0002",
                                     r.root + Native("/20251231235959/linked"));
  if (!link.Made()) GTEST_SKIP() << link.WhyNot();
  maintenance::PruneResult result;
  const std::vector<std::string> notes = PruneNotes(r, 1, "20261224230000", &result);
  EXPECT_EQ(ReadFile(r.dir / "client/T0002/blocknew/zxg.blk"), "the user's own");
  if (platform::kPathSeparator == '/') {
    EXPECT_EQ(result.failed, 0u);
  }
  if (result.failed == 0) {
    EXPECT_EQ(r.Names(), (std::vector<std::string>{"20261224230000"}));
  } else {  // where the link itself cannot be addressed (Wine), that backup stays marked
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].rfind("failed 20251231235959: Unable to delete", 0), 0u) << notes[0];
    EXPECT_NE(notes[0].find(Native("20251231235959/linked")), std::string::npos) << notes[0];
    EXPECT_EQ(maintenance::ReadRecord(r.Prefix("20251231235959")).record.state,
              maintenance::RecordState::BeingRemoved);
  }
}

// ---- the record of a backup ---------------------------------------------------

// What a backup writes into its record, and what list and verify read back.
TEST(Record, ABackupRecordsEveryFileItWroteWithTheHashOfTheCopy) {
  TempDir dir;
  jobtest::WriteFullTree(dir, "T0002");
  const std::string source = dir / "T0002" + platform::kPathSeparator;
  const std::string backup = dir / "backup" + platform::kPathSeparator;
  maintenance::Backup(source, backup, Chosen({4, 6, 11, 12}), [](const std::string&) {});

  const maintenance::RecordReading reading = maintenance::ReadRecord(backup);
  ASSERT_EQ(reading.status, maintenance::RecordStatus::Read) << reading.problem;
  const maintenance::BackupRecord& record = reading.record;
  EXPECT_EQ(record.state, maintenance::RecordState::Complete);
  EXPECT_EQ(record.kind, maintenance::RecordKind::Backup);
  EXPECT_EQ(record.source, source);
  EXPECT_EQ(record.sourceIdentity, maintenance::SourceIdentity(source));
  EXPECT_EQ(record.host, platform::HostName());
  EXPECT_EQ(record.categories, Chosen({4, 6, 11, 12}));
  EXPECT_FALSE(record.earlierFiles);
  EXPECT_FALSE(record.ended.empty());
  std::vector<std::string> paths;
  for (const maintenance::RecordedFile& file : record.files) {
    paths.push_back(file.path);
    const std::string bytes = ReadFile(backup + Native(file.path));
    EXPECT_EQ(file.size, bytes.size()) << file.path;
    EXPECT_EQ(file.sha256, platform::Sha256(bytes)) << file.path;
    // The time is the copy's, as its file system keeps it.
    EXPECT_EQ(file.modified, platform::DigestFile(backup + Native(file.path)).modified)
        << file.path;
  }
  // Every file the backup wrote, '/' between names, in path order; the record's own files not.
  std::vector<std::string> copied;
  for (const std::string& entry : testsupport::ListBackup(backup))
    if (entry.back() != '/') copied.push_back(entry);
  EXPECT_EQ(paths, copied);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "blocknew/sub/inner.dat"), paths.end());

  // A merge into it: the files written again get their new hashes, the others stay listed.
  WriteFile(dir / "T0002/user.ini", "changed since");
  maintenance::Backup(source, backup, Chosen({12}), [](const std::string&) {});
  const maintenance::RecordReading merged = maintenance::ReadRecord(backup);
  ASSERT_EQ(merged.status, maintenance::RecordStatus::Read);
  EXPECT_EQ(merged.record.files.size(), record.files.size());
  for (const maintenance::RecordedFile& file : merged.record.files)
    if (file.path == "user.ini") {
      EXPECT_EQ(file.sha256, platform::Sha256("changed since"));
    }
  EXPECT_FALSE(merged.record.earlierFiles);

  // A merge into an older version's backup says the folder held files before.
  WriteFile(dir / "old/user.ini", "an older version's");
  maintenance::Backup(source, dir / "old", Chosen({12}), [](const std::string&) {});
  EXPECT_TRUE(maintenance::ReadRecord(dir / "old").record.earlierFiles);

  // A backup never takes a record found in its source, and a restore never
  // puts one into T0002.
  testsupport::MakeDirs(dir / "T0002b");
  WriteFile(dir / "T0002b/korvella-record.txt", "someone's");
  WriteFile(dir / "T0002b/user.ini", "u");
  maintenance::Backup(dir / "T0002b/", dir / "fromb", Chosen({12}), [](const std::string&) {});
  EXPECT_EQ(maintenance::ReadRecord(dir / "fromb").record.files.size(), 1u);
  testsupport::MakeDirs(dir / "back");
  jobtest::Recorder recorder;
  maintenance::Restore(backup, dir / "back", Chosen({4, 6, 11, 12}), recorder);
  EXPECT_FALSE(Exists(dir / "back/korvella-record.txt"));
  EXPECT_FALSE(Exists(dir / "back/korvella-record.sha256"));
}

// The record's categories are those copied whole: a backup of 1, 7 and 12
// that fails at 7 (its folder is missing) lists 1; its selection is what
// the user gave. A record temporary a killed job left at the top of the
// folder goes with the next job into it, though that job copies nothing
// there itself (category 6 only).
TEST(Record, ListsTheCategoriesCopiedWholeAndTheSelectionAsGiven) {
  TempDir dir;
  WriteFile(dir / "T0002/scheme.dat", "colours");
  WriteFile(dir / "T0002/user.ini", "settings");
  WriteFile(dir / "T0002/blocknew/zxg.blk", "watch list");
  const std::string source = dir / "T0002" + platform::kPathSeparator;
  jobtest::Recorder quiet;
  EXPECT_NE(FailureMessage([&] {
              maintenance::Backup(source, dir / "failed/", Chosen({1, 7, 12}), quiet);
            }),
            "");
  maintenance::RecordReading failed = maintenance::ReadRecord(dir / "failed");
  ASSERT_EQ(failed.status, maintenance::RecordStatus::Read) << failed.problem;
  EXPECT_EQ(failed.record.state, maintenance::RecordState::Failed);
  EXPECT_EQ(failed.record.categories, Chosen({1}));
  EXPECT_EQ(failed.record.selection, "1,7,12");

  maintenance::JobOptions all;
  all.selection = maintenance::SelectionText(Chosen({1, 6, 12}), true);
  maintenance::Backup(source, dir / "complete/", Chosen({1, 6, 12}), quiet, all);
  const maintenance::RecordReading complete = maintenance::ReadRecordHeader(dir / "complete");
  EXPECT_EQ(complete.record.categories, Chosen({1, 6, 12}));
  EXPECT_EQ(complete.record.selection, "all");
  EXPECT_EQ(complete.record.fileCount, 3u);
  EXPECT_EQ(complete.record.totalBytes, 7u + 8 + 10);
  EXPECT_EQ(complete.record.copiedBytes, 7u + 8 + 10);

  const std::string leftover = dir / "complete/.kv-1234-0123456789abcdef-0.tmp";
  WriteFile(leftover, "korvella-datatool backup record\nformat: 2\n");
  maintenance::Backup(source, dir / "complete/", Chosen({6}), quiet);
  EXPECT_FALSE(Exists(leftover));
  // The merge keeps what the earlier backup copied whole.
  EXPECT_EQ(maintenance::ReadRecord(dir / "complete").record.categories, Chosen({1, 6, 12}));
}

// Every field of format 2 reads back as written: the selection, the totals,
// the base, and each file's stored line (none for a copy of which nothing
// more is known); a failure's long text is cut so that its line stays
// within bounds. ReadRecordHeader stops at the first file line.
TEST(Record, Format2ReadsBackEveryFieldItWrites) {
  BackupRecord record;
  record.state = maintenance::RecordState::Failed;
  record.failure = std::string(100000, 'f');
  record.selection = "1,7,12";
  record.categories = Chosen({1});
  record.base = "/media/stick/root/20270103020000/";
  record.copiedBytes = 3;
  RecordedFile cloned, linked, copied;
  cloned.path = "blocknew/a.blk";
  cloned.size = 5;
  cloned.how = maintenance::StoredHow::Cloned;
  cloned.copyIdentity = "2049:131";
  cloned.source = {true, 5, 1767225600000000001, 1767225600000000002, "2049:77"};
  linked.path = "scheme.dat";
  linked.size = 7;
  linked.how = maintenance::StoredHow::Linked;
  linked.source = {true, 7, -3, std::nullopt, ""};
  copied.path = "user.ini";
  copied.size = 3;
  record.files = {cloned, linked, copied};
  const std::string text = maintenance::RecordText(record);
  EXPECT_NE(text.find("\nstored: cloned 2049:131 5 1767225600000000001 1767225600000000002 "
                      "2049:77\nfile: "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nstored: linked - 7 -3 - -\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("stored: copied"), std::string::npos) << "nothing to say of the copy";

  const maintenance::RecordReading reading = maintenance::ParseRecord(text);
  ASSERT_EQ(reading.status, maintenance::RecordStatus::Read) << reading.problem;
  const BackupRecord& r = reading.record;
  EXPECT_EQ(r.format, maintenance::kRecordFormat);
  EXPECT_EQ(r.failure.substr(0, 1000), std::string(1000, 'f'));
  EXPECT_LT(r.failure.size(), maintenance::kLongestRecordLine);
  EXPECT_EQ(r.selection, "1,7,12");
  EXPECT_EQ(r.base, record.base);
  EXPECT_EQ(r.fileCount, 3u);
  EXPECT_EQ(r.totalBytes, 15u);
  EXPECT_EQ(r.copiedBytes, 3u);
  ASSERT_EQ(r.files.size(), 3u);
  EXPECT_EQ(r.files[0].how, maintenance::StoredHow::Cloned);
  EXPECT_EQ(r.files[0].copyIdentity, "2049:131");
  EXPECT_TRUE(r.files[0].source.known);
  EXPECT_EQ(r.files[0].source.modified, 1767225600000000001);
  EXPECT_EQ(r.files[0].source.changed, 1767225600000000002);
  EXPECT_EQ(r.files[0].source.identity, "2049:77");
  EXPECT_EQ(r.files[1].how, maintenance::StoredHow::Linked);
  EXPECT_EQ(r.files[1].copyIdentity, "");
  EXPECT_EQ(r.files[1].source.modified, -3);
  EXPECT_EQ(r.files[1].source.changed, std::nullopt);
  EXPECT_EQ(r.files[2].how, maintenance::StoredHow::Copied);
  EXPECT_FALSE(r.files[2].source.known);

  // Lines a reader of format 2 does not know are passed over in a newer
  // record, and refused in one of its own format.
  std::string newer = text;
  newer.replace(newer.find("format: 2"), 9, "format: 3");
  newer.replace(newer.find("end\n"), 4, "stored2: x\nend\n");
  EXPECT_EQ(maintenance::ParseRecord(newer).status, maintenance::RecordStatus::Read);
  std::string own = text;
  own.replace(own.find("end\n"), 4, "stored2: x\nend\n");
  EXPECT_NE(maintenance::ParseRecord(own).problem.find("an unknown key \"stored2\""),
            std::string::npos);

  TempDir dir;
  WriteFile(dir / "bak/korvella-record.txt",
            text.substr(0, text.find("\nfile: ") + 1) + "file: x\nnot a line of ours");
  const maintenance::RecordReading header = maintenance::ReadRecordHeader(dir / "bak");
  EXPECT_EQ(header.status, maintenance::RecordStatus::Read) << header.problem;
  EXPECT_EQ(header.record.fileCount, 3u);
  EXPECT_TRUE(header.record.files.empty());
  EXPECT_EQ(maintenance::ReadRecord(dir / "bak").status, maintenance::RecordStatus::Unknown);
}

// A record of many files is made into text a piece at a time on several
// threads: every line comes once, in order, as one file alone would give it.
TEST(Record, ManyFilesAreWrittenInOrderWithEveryNameEscaped) {
  BackupRecord record;
  record.state = maintenance::RecordState::Complete;
  for (int i = 0; i < 40000; ++i) {
    RecordedFile file;
    char name[32];
    std::snprintf(name, sizeof name, "extdata/f%06d.dat", i);
    file.path = name;
    // Names to escape on both sides of where a piece would end.
    if (i % 4096 == 4095 || i % 4096 == 0) file.path += i % 2 == 0 ? "\t\xFFx" : "\nx";
    file.size = static_cast<std::uint64_t>(i);
    file.sha256[0] = static_cast<unsigned char>(i);
    file.sha256[31] = static_cast<unsigned char>(i >> 8);
    record.files.push_back(file);
  }
  const maintenance::RecordReading reading =
      maintenance::ParseRecord(maintenance::RecordText(record));
  ASSERT_EQ(reading.status, maintenance::RecordStatus::Read) << reading.problem;
  ASSERT_EQ(reading.record.files.size(), record.files.size());
  const std::string hashes = maintenance::HashesText(record.files);
  std::size_t line = 0;
  for (std::size_t i = 0; i < record.files.size(); ++i) {
    const RecordedFile& written = record.files[i];
    EXPECT_EQ(reading.record.files[i].path, written.path);
    EXPECT_EQ(reading.record.files[i].size, written.size);
    EXPECT_EQ(reading.record.files[i].sha256, written.sha256);
    const std::size_t end = hashes.find('\n', line);
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(hashes.substr(line, end + 1 - line), maintenance::HashesText({written}))
        << "line " << i;
    line = end + 1;
  }
  EXPECT_EQ(line, hashes.size());
}

// The record saying complete is written before the closing sync and named
// only after it; a job that then ends otherwise says so, with the
// categories it had before, and leaves nothing of the prepared record.
TEST(Record, APreparedEndIsNamedOnlyWhenTheJobEndsAsPrepared) {
  for (const auto end : {maintenance::RecordState::Complete, maintenance::RecordState::Failed}) {
    TempDir dir;
    const std::string folder = dir.Prefix();
    {
      maintenance::RecordWriter writer(folder,
                                       {maintenance::RecordKind::Backup, "/src/", Chosen({1, 7})});
      writer.CategoryDone(1);
      writer.Prepare(maintenance::RecordState::Complete);
      EXPECT_EQ(maintenance::ReadRecord(folder).record.state, maintenance::RecordState::InProgress)
          << "named before the job ended";
      writer.Finish(end, "the sync failed");
    }
    const maintenance::RecordReading reading = maintenance::ReadRecord(folder);
    ASSERT_EQ(reading.status, maintenance::RecordStatus::Read) << reading.problem;
    EXPECT_EQ(reading.record.state, end);
    EXPECT_EQ(reading.record.categories,
              end == maintenance::RecordState::Complete ? Chosen({1, 7}) : Chosen({1}));
    EXPECT_EQ(reading.record.failure,
              end == maintenance::RecordState::Failed ? "the sync failed" : "");
    for (const std::string& name : ListTree(dir.Path()))
      EXPECT_FALSE(platform::IsTemporaryName(name)) << name << " left behind";
  }
}

// A raw control character anywhere in a line makes the record unknown; any
// other byte is only text. Each byte is tried at each place of a word of
// eight, as the reader looks at eight bytes at a time.
TEST(Record, ARawControlCharacterAnywhereInALineIsRefused) {
  BackupRecord record;
  record.state = maintenance::RecordState::Complete;
  record.host = "host-name-of-some-length";
  const std::string text = maintenance::RecordText(record);
  const std::size_t line = text.find("host: ") + 6;
  for (int byte = 0; byte < 256; ++byte) {
    const bool control = byte < 0x20 || byte == 0x7F;
    if (byte == '\n') continue;  // a line break of its own, refused otherwise
    for (std::size_t offset = 0; offset < 16; ++offset) {
      std::string forged = text;
      forged[line + offset] = static_cast<char>(byte);
      const maintenance::RecordReading reading = maintenance::ParseRecord(forged);
      const bool refused = reading.problem.find("a control character") != std::string::npos;
      EXPECT_EQ(refused, control) << "byte " << byte << " at " << offset << ": " << reading.problem;
    }
  }
}

// Each record that cannot be taken at its word is listed as what it is,
// and never as complete.
TEST(Record, ListShowsEachBackupsStateAndAnUnreadableOneHidesNothing) {
  using State = maintenance::RecordState;
  // The last two differ only in the lock taken below: 0105 is held and reads as "in progress",
  // 0104 is not held and reads as "incomplete".
  RecordRoot r({{"20260101000000"},
                {"20260102000000", State::Failed},
                {"20260103000000", State::Stopped},
                {"20260104000000", State::InProgress},
                {"20260105000000", State::InProgress}});
  WriteFile(r.root + Native("/20260106000000/user.ini"), "no record");
  // Starts like a genuine record but breaks off after the format, as a record cut short would. It
  // has to be listed as unknown, with the missing end given as the problem.
  WriteFile(r.root + Native("/20260107000000/korvella-record.txt"),
            "korvella-datatool backup "
            "record\nformat: 1\n");
  maintenance::BackupRecord newer;
  newer.format = 7;
  std::string text = maintenance::RecordText(newer);
  // A new record's state is in progress, and "state: in progress" is 18 characters long, so
  // exactly that text is exchanged for a state word this program does not know. Should the wording
  // in RecordText change, find returns npos and replace throws.
  text.replace(text.find("state: in progress"), 18, "state: mirrored");
  WriteFile(r.root + Native("/20260108000000/korvella-record.txt"), text);
  platform::FolderLock running = platform::FolderLock::Take(r.Prefix("20260105000000"));

  const std::vector<maintenance::BackupInfo> list = maintenance::ListBackups(r.root);
  std::vector<std::string> states;
  for (const maintenance::BackupInfo& backup : list)
    states.push_back(backup.stamp + " " + std::string(maintenance::StateWord(backup.state)));
  EXPECT_EQ(states,
            (std::vector<std::string>{"20260108000000 unknown", "20260107000000 unknown",
                                      "20260106000000 no record", "20260105000000 in progress",
                                      "20260104000000 incomplete", "20260103000000 stopped",
                                      "20260102000000 failed", "20260101000000 complete"}));
  // The list runs from newest to oldest, so index 1 is 20260107000000, the record that breaks off.
  EXPECT_NE(list[1].problem.find("the record has no end"), std::string::npos) << list[1].problem;
}

// ---- verify ----------------------------------------------------------------------

using Lines = std::vector<std::pair<std::string, std::string>>;

// Gathers the differences in the order Verify reports them, and on each call also checks that the
// number it returns equals the number of reports.
Lines VerifyLines(const std::string& backup, const std::string& source,
                  const maintenance::CategorySet& chosen) {
  Lines lines;
  const std::size_t count =
      maintenance::Verify(backup, source, chosen, [&](Difference d, const std::string& path) {
        lines.emplace_back(std::string(maintenance::DifferenceWord(d)), path);
      });
  EXPECT_EQ(count, lines.size());
  return lines;
}

TEST(Verify, FindsAChangedByteAndARemovedFileWithinTheChosenCategories) {
  TempDir dir;
  jobtest::WriteFullTree(dir, "T0002");
  // Lies in the source but in no category, so even a backup of all categories leaves it out, and
  // the first comparison must not call it missing.
  WriteFile(dir / "T0002/gs_bak/old.gs", "not taken by the backup");
  const std::string source = dir / "T0002";
  const std::string backup = dir / "backup";
  maintenance::Backup(source + platform::kPathSeparator, backup + platform::kPathSeparator,
                      maintenance::CategorySet().set(), [](const std::string&) {});
  const maintenance::CategorySet all = maintenance::CategorySet().set();
  EXPECT_EQ(VerifyLines(backup, source, all), Lines{});

  WriteFile(dir / "backup/blocknew/sub/inner.dat", "innar");  // one byte changed
  std::filesystem::remove(testsupport::ToPath(dir / "backup/user.ini"));
  std::filesystem::remove(testsupport::ToPath(dir / "backup/PriGS.dat"));
  WriteFile(dir / "backup/extra.cos", "only in the backup");
  WriteFile(dir / "backup/pad/new.sp", "only in the backup");
  // A folder that is gone altogether is reported once, as "tpool/" with its separator, and not
  // once for each file it held.
  std::filesystem::remove_all(testsupport::ToPath(dir / "backup/tpool"));
  WriteFile(dir / "T0002/sub/deep2.cos", "not directly in the folder: not category 11");

  // The order follows the categories, not the paths: extra.cos of category 11 and user.ini of
  // category 12 come after the folders. Paths use the platform's separator here, unlike the
  // findings of VerifyRecord.
  EXPECT_EQ(VerifyLines(backup, source, all), (Lines{
                                                  {"missing", "PriGS.dat"},
                                                  {"differs", Native("blocknew/sub/inner.dat")},
                                                  {"extra", Native("pad/new.sp")},
                                                  {"missing", Native("tpool/")},
                                                  {"extra", "extra.cos"},
                                                  {"missing", "user.ini"},
                                              }));
  EXPECT_EQ(VerifyLines(backup, source, Chosen({1, 2, 3, 5, 8, 10, 13})), Lines{});
  // The backup is given with its trailing separator this time and without it above; both forms
  // have to work.
  EXPECT_EQ(VerifyLines(backup + platform::kPathSeparator, source, Chosen({12})),
            (Lines{{"missing", "user.ini"}}));

  const std::string message =
      FailureMessage([&] { maintenance::Verify(dir / "none", source, all, nullptr); });
  EXPECT_EQ(message.rfind("Unable to read directory \"" + (dir / "none") + "\": ", 0), 0u)
      << message;
}

}  // namespace

namespace {

using Findings = std::vector<std::pair<std::string, std::string>>;

// Runs VerifyRecord over all categories unless told otherwise and returns the findings in the
// order reported. When VerifyRecord throws, check is left unwritten and the error reaches the
// caller, which the last part of the test uses through FailureMessage.
Findings RecordFindings(const std::string& backup, maintenance::RecordCheck* check = nullptr,
                        maintenance::CategorySet chosen = maintenance::CategorySet().set()) {
  Findings findings;
  const maintenance::RecordCheck result = maintenance::VerifyRecord(
      backup, chosen, [&](maintenance::RecordFinding finding, const std::string& path) {
        findings.emplace_back(std::string(maintenance::FindingWord(finding)), path);
      });
  if (check != nullptr) *check = result;
  return findings;
}

// A backup checked against its own record: a flipped byte (on a stick), a
// removed file, an extra file; the record's hashes checked by sha256sum.
TEST(VerifyRecord, FindsAFlippedByteAndARemovedFile_AnExtraFileIsNoFailure) {
  TempDir dir;
  jobtest::WriteFullTree(dir, "T0002");
  WriteFile(dir / "T0002/extdata/big.dat", std::string(300000, 'x'));
  const std::string backup = dir / "backup" + platform::kPathSeparator;
  maintenance::Backup(dir / "T0002/", backup, maintenance::CategorySet().set(),
                      [](const std::string&) {});
  maintenance::RecordCheck check;
  EXPECT_EQ(RecordFindings(backup, &check), Findings{});
  EXPECT_EQ(check.state, maintenance::BackupState::Complete);

  // Runs only where the shell finds sha256sum; elsewhere this part is passed over and the rest of
  // the test still counts.
  if (platform::kPathSeparator == '/' && std::system("command -v sha256sum >/dev/null") == 0) {
    // The command changes into the backup first because the paths in the list are relative to it.
    // Warnings go to a file outside the backup, where they cannot turn up as an extra file in the
    // next check, and --strict makes a badly formed line fail the command.
    const std::string command = "cd '" + backup +
                                "' && sha256sum --strict -c korvella-record.sha256 >/dev/null 2>" +
                                (dir / "warnings");
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(ReadFile(dir / "warnings"), "") << "sha256sum passes with no warning";
  }

  std::string flipped = std::string(300000, 'x');
  // Flips the lowest bit of one byte, turning 'x' (0x78) into 'y' (0x79). The size stays at
  // 300000, so only the hash can show the damage.
  flipped[123456] ^= 0x01;
  WriteFile(backup + Native("extdata/big.dat"), flipped);
  std::filesystem::remove(testsupport::ToPath(backup + "user.ini"));
  WriteFile(backup + Native("pad/later.sp"), "put there later");
  // Files from the record come first, in path order, and extra ones after them: pad/later.sp
  // stands last although it sorts before user.ini.
  EXPECT_EQ(RecordFindings(backup, &check), (Findings{{"damaged", "extdata/big.dat"},
                                                      {"missing", "user.ini"},
                                                      {"extra", "pad/later.sp"}}));
  // Damaged and missing files are counted apart from extra ones, so a caller can treat the first
  // two as failures and let an extra file pass.
  EXPECT_EQ(check.damaged + check.missing, 2u);
  EXPECT_EQ(check.extra, 1u);
  EXPECT_EQ(RecordFindings(backup, nullptr, Chosen({7})), (Findings{{"extra", "pad/later.sp"}}));
  EXPECT_EQ(RecordFindings(backup, nullptr, Chosen({1, 2})), Findings{});

  // Without a record, or with one that cannot be read, nothing is taken as whole.
  testsupport::MakeDirs(dir / "plain");
  // A folder without a record is an error and not an empty list of findings, which would read as a
  // sound backup. The message shows the folder with a separator although it was given without one.
  EXPECT_EQ(FailureMessage([&] { RecordFindings(dir / "plain"); }),
            "Unable to verify \"" + (dir / "plain") + platform::kPathSeparator +
                "\": the folder holds no backup record");
  // The first line is right but the format is not a number. The error differs from the one for no
  // record at all, so the two cases can be told apart.
  WriteFile(dir / "broken/korvella-record.txt", "korvella-datatool backup record\nformat: x\n");
  const std::string broken = FailureMessage([&] { RecordFindings(dir / "broken"); });
  EXPECT_NE(broken.find("its record cannot be read"), std::string::npos) << broken;
}

}  // namespace

namespace {

// ---- forged records -----------------------------------------------------------

// Three backups of one T0002 folder in a root, made by the program: an old
// one, the one a case forges, and the new one. What the case did to the
// middle one shows in list, verify, a restore of "all" from it, and a
// --keep 2 after the new one: the old one goes only when the forged one
// counts.
struct ForgedScene {
  static constexpr const char* kOld = "20260101000000";
  static constexpr const char* kForged = "20260102000000";
  static constexpr const char* kNew = "20260103000000";
  TempDir dir;
  std::string source = dir / "T0002" + platform::kPathSeparator;
  std::string root = dir / "root";
  std::string forged = Prefix(kForged);

  ForgedScene() {
    WriteFile(dir / "T0002/user.ini", "settings");
    WriteFile(dir / "T0002/blocknew/zxg.blk", "watch list");
    for (const char* stamp : {kOld, kForged, kNew})
      maintenance::Backup(source, Prefix(stamp), Chosen({6, 12}), [](const std::string&) {});
    // A file outside every backup, which a record must never lead to.
    WriteFile(dir / "out/secret", "not the backup's");
  }
  std::string Prefix(const std::string& stamp) const {
    return root + platform::kPathSeparator + stamp + platform::kPathSeparator;
  }
  std::string Record() const { return forged + std::string(maintenance::kRecordName); }
  std::string Hashes() const { return forged + std::string(maintenance::kRecordHashesName); }
  // Rewrites the forged backup's record with `change` applied (the totals
  // follow its files).
  void Edit(const std::function<void(BackupRecord&)>& change) const {
    maintenance::RecordReading reading = maintenance::ReadRecord(forged);
    ASSERT_EQ(reading.status, maintenance::RecordStatus::Read) << reading.problem;
    change(reading.record);
    WriteFile(Record(), maintenance::RecordText(reading.record));
  }
  // Replaces `from` with `to` in the record's text.
  void Replace(const std::string& from, const std::string& to) const {
    std::string text = ReadFile(Record());
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    WriteFile(Record(), text.replace(at, from.size(), to));
  }
};

// A file line the record lists, for a file of `bytes` at `path`.
RecordedFile Listed(const std::string& path, const std::string& bytes) {
  RecordedFile file;
  file.path = path;
  file.size = bytes.size();
  file.sha256 = platform::Sha256(bytes);
  return file;
}

void AddSorted(BackupRecord& record, RecordedFile file) {
  record.files.push_back(std::move(file));
  std::sort(record.files.begin(), record.files.end(),
            [](const RecordedFile& a, const RecordedFile& b) { return a.path < b.path; });
}

// What each reader makes of a forged record: the state list gives it with
// its totals, what verify finds (or its failure), a restore's failure ("" it
// restores), and whether --keep counts it.
TEST(ForgedRecord, IsBelievedOnlyWhenItIsWhole) {
  const bool windows = platform::kPathSeparator == '\\';
  struct Case {
    std::string name;
    std::function<void(const ForgedScene&)> forge;
    std::string list;     // "state files bytes", the totals of a record that was read
    std::string verify;   // the findings, or "fails: <part of the failure>"
    std::string restore;  // part of the failure; "" restores
    bool counted;
  };
  const std::vector<Case> cases = {
      {"as written", [](const ForgedScene&) {}, "complete 2 18", "", "", true},
      {"a path outside the backup",
       [](const ForgedScene& s) {
         s.Edit(
             [](BackupRecord& r) { AddSorted(r, Listed("../../out/secret", "not the backup's")); });
       },
       "complete 3 34", "fails: path lies outside the backup", "path lies outside the backup",
       false},
      {"an absolute path",
       [](const ForgedScene& s) {
         s.Edit([&s](BackupRecord& r) {
           AddSorted(r, Listed(platform::PortablePath(s.dir / "out/secret"), "not the backup's"));
         });
       },
       "complete 3 34", "fails: path lies outside the backup", "path lies outside the backup",
       false},
      {"an empty name in a path",
       [](const ForgedScene& s) {
         s.Edit([](BackupRecord& r) { AddSorted(r, Listed("blocknew//zxg.blk", "watch list")); });
       },
       "complete 3 28", "fails: path lies outside the backup", "path lies outside the backup",
       false},
      // A separator on Windows; on Linux a name like any other, whose file is not there.
      {"a backslash path",
       [](const ForgedScene& s) {
         s.Edit([](BackupRecord& r) { AddSorted(r, Listed("..\\..\\out\\secret", "x")); });
       },
       "complete 3 19",
       windows ? "fails: path lies outside the backup"
               : "missing ..\\..\\out\\secret, unmatched ..\\..\\out\\secret",
       // On Linux the record is whole but lists a file that is not there:
       // --keep does not count it either.
       windows ? "path lies outside the backup" : "", false},
      {"files out of path order",
       [](const ForgedScene& s) {
         s.Edit([](BackupRecord& r) { std::swap(r.files[0], r.files[1]); });
       },
       "complete 2 18", "fails: out of path order", "out of path order", false},
      {"header totals that are not its files'",
       [](const ForgedScene& s) { s.Replace("bytes: 18\n", "bytes: 17\n"); }, "complete 2 17",
       "fails: the totals of its header are not those of its file lines",
       "the totals of its header", false},
      {"a key given twice",
       [](const ForgedScene& s) {
         s.Replace("state: complete\n", "state: failed\nstate: complete\n");
       },
       "unknown", "fails: \"state\" given twice", "\"state\" given twice", false},
      {"a line longer than any path",
       [](const ForgedScene& s) { s.Replace("host: ", "host: " + std::string(300 << 10, 'h')); },
       "unknown", "fails: a line longer than 256 KiB", "a line longer than 256 KiB", false},
      // A hole of 3 GB after the header: list reads the header, every other
      // reader stops at the line it cannot end, none holds it.
      {"a hole after a header with its totals",
       [](const ForgedScene& s) {
         s.Replace("end\n", "");
         std::filesystem::resize_file(testsupport::ToPath(s.Record()), std::uintmax_t{3} << 30);
       },
       "complete 2 18", "fails: a line longer than 256 KiB", "a line longer than 256 KiB", false},
      {"a hole after a header without its totals",
       [](const ForgedScene& s) {
         s.Replace("format: 2\n", "format: 1\n");
         s.Replace("bytes: 18\ncopied bytes: 18\n", "");
         s.Replace("end\n", "");
         std::filesystem::resize_file(testsupport::ToPath(s.Record()), std::uintmax_t{3} << 30);
       },
       "unknown", "fails: a line longer than 256 KiB", "a line longer than 256 KiB", false},
      {"a record of format 1",
       [](const ForgedScene& s) {
         // Its values escaped as the record escapes them: a Windows path's backslashes.
         const auto escaped = [](std::string text) {
           for (std::size_t at = 0; (at = text.find('\\', at)) != std::string::npos; at += 2)
             text.insert(at, 1, '\\');
           return text;
         };
         WriteFile(s.Record(),
                   "korvella-datatool backup record\nformat: 1\nkind: backup\nstate: complete\n"
                   "program: korvella-datatool-cli\nversion: 0.9.0.0\nhost: " +
                       platform::HostName() + "\nsource: " + escaped(s.source) +
                       "\nsource identity: " + escaped(maintenance::SourceIdentity(s.source)) +
                       "\ncategories: 6,12\nstarted: 2026-01-02T00:00:00Z\n"
                       "ended: 2026-01-02T00:00:01Z\nearlier files: no\nfiles: 2\n"
                       "file: " +
                       maintenance::HexDigest(platform::Sha256("watch list")) +
                       " 10 1767225600000000000 blocknew/zxg.blk\n"
                       "file: " +
                       maintenance::HexDigest(platform::Sha256("settings")) +
                       " 8 1767225600000000000 user.ini\nend\n");
       },
       "complete 2 18", "", "", true},
      {"a record of no category this version knows",
       [](const ForgedScene& s) {
         WriteFile(s.forged + Native("newcat/x.dat"), "x");
         s.Edit([](BackupRecord& r) {
           r.categories.reset();
           r.files = {Listed("newcat/x.dat", "x")};
         });
         WriteFile(s.Hashes(), maintenance::HashesText({Listed("newcat/x.dat", "x")}));
       },
       "complete 1 1", "extra blocknew/zxg.blk, extra user.ini",
       "the folder holds no backup of categories 01, 02", true},
      {"a hashes file that disagrees",
       [](const ForgedScene& s) {
         WriteFile(s.Hashes(), maintenance::HashesText({Listed("blocknew/zxg.blk", "watch list"),
                                                        Listed("pad/other.sp", "o"),
                                                        Listed("user.ini", "changed")}));
       },
       "complete 2 18", "unmatched pad/other.sp, unmatched user.ini", "", true},
      {"no hashes file",
       [](const ForgedScene& s) { std::filesystem::remove(testsupport::ToPath(s.Hashes())); },
       "complete 2 18", "missing korvella-record.sha256", "", true},
      // Opened without blocking, and refused: nothing waits for a writer.
      {"a FIFO in the record's place",
       [](const ForgedScene& s) {
         std::filesystem::remove(testsupport::ToPath(s.Record()));
         ASSERT_EQ(std::system(("mkfifo '" + s.Record() + "'").c_str()), 0);
       },
       "unreadable", "fails: its record cannot be read: Unable to read", "Not a regular file",
       false},
      {"a hashes file without its record",
       [](const ForgedScene& s) { std::filesystem::remove(testsupport::ToPath(s.Record())); },
       "no record", "fails: the folder holds no backup record",
       "its record is missing: the folder holds \"korvella-record.sha256\" without "
       "\"korvella-record.txt\"",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (windows && c.name.find("FIFO") != std::string::npos) continue;  // none made from here
    ForgedScene s;
    c.forge(s);

    std::string listed;
    for (const maintenance::BackupInfo& backup : maintenance::ListBackups(s.root))
      if (backup.stamp == ForgedScene::kForged)
        listed = std::string(maintenance::StateWord(backup.state)) +
                 (backup.hasRecord
                      ? " " + std::to_string(backup.files) + " " + std::to_string(backup.bytes)
                      : "");
    EXPECT_EQ(listed, c.list);

    std::string verified;
    try {
      maintenance::VerifyRecord(s.forged, maintenance::CategorySet().set(),
                                [&](maintenance::RecordFinding finding, const std::string& path) {
                                  verified += (verified.empty() ? "" : ", ") +
                                              std::string(maintenance::FindingWord(finding)) + " " +
                                              path;
                                });
    } catch (const std::exception& e) {
      verified = "fails: " + platform::ErrorBoxText(e);
    }
    if (c.verify.starts_with("fails: ")) {
      EXPECT_NE(verified.find(c.verify.substr(7)), std::string::npos) << verified;
      EXPECT_EQ(verified.rfind("fails: Unable to verify \"" + s.forged + "\": ", 0), 0u)
          << verified;
    } else {
      EXPECT_EQ(verified, c.verify);
    }

    testsupport::MakeDirs(s.dir / "back");
    maintenance::RestoreOptions all;
    all.all = true;
    all.safetyCopy = false;
    jobtest::Recorder heard;
    const std::string restored = FailureMessage([&] {
      maintenance::Restore(s.forged, s.dir / "back", maintenance::CategorySet().set(), heard, {},
                           all);
    });
    if (c.restore.empty()) {
      EXPECT_EQ(restored, "");
      EXPECT_EQ(ReadFile(s.dir / "back/user.ini"), "settings");
    } else {
      EXPECT_NE(restored.find(c.restore), std::string::npos) << restored;
      EXPECT_EQ(restored.rfind("Unable to restore from \"" + s.forged + "\": ", 0), 0u) << restored;
      EXPECT_TRUE(ListTree(s.dir / "back").empty()) << "nothing restored";
    }

    maintenance::PruneBackups(s.root, 2, s.Prefix(ForgedScene::kNew),
                              {platform::HostName(), maintenance::SourceIdentity(s.source), "6,12"},
                              nullptr);
    EXPECT_EQ(Exists(s.Prefix(ForgedScene::kOld)), !c.counted);
    EXPECT_TRUE(Exists(s.forged)) << "a forged record never has its folder removed";
  }
}

}  // namespace
