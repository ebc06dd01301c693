// The restore, which checks every chosen category in the backup before it
// writes anything; skipping what is missing when asked, in every job; and
// counts of files that are of work really done.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "job_fixture.h"
#include "maintenance/record.h"
#include "platform/testing/faults.h"

namespace {

using jobtest::BackupMessage;
using jobtest::Chosen;
using jobtest::Recorder;
using testsupport::ListBackup;
using testsupport::ListTree;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kSep(1, platform::kPathSeparator);
const std::string kDone(maintenance::kBackupDone);

// What a job heard and raised.
struct Heard {
  std::vector<std::string> status;
  std::vector<std::pair<int, std::string>> skipped;
  std::vector<std::string> files;
  std::string failure;
};

Heard Hear(const std::function<void(Recorder&)>& job) {
  Recorder recorder;
  Heard heard;
  try {
    job(recorder);
  } catch (const std::exception& e) {
    heard.failure = platform::ErrorBoxText(e);
  }
  heard.status = recorder.status;
  heard.skipped = recorder.skipped;
  heard.files = recorder.Files();
  return heard;
}

class Restore : public testsupport::WithCopyThreads {};
KV_INSTANTIATE_WITH_COPY_THREADS(Restore);

// Every kind of category: a folder, single files and *.cos files. A
// chosen category the backup does not hold fails the restore before
// anything is written, naming it, unless asked to skip what is missing; a
// backup that holds none of them is said to; "all" without a record means
// the categories that are there.
TEST_P(Restore, ChecksEveryChosenCategoryBeforeWriting) {
  struct Case {
    std::string name;
    std::vector<std::string> backupFiles;  // relative to the backup folder
    maintenance::CategorySet chosen;
    bool all;  // chosen as "all"
    bool skipMissing;
    std::string failure;                // "%B" stands for the backup's prefix
    std::vector<std::string> restored;  // what the T0002 folder holds afterwards
    std::vector<std::pair<int, std::string>> skipped;
    std::size_t categories;  // the categories that said they were restored
  };
  const std::vector<Case> cases = {
      {"empty folder",
       {},
       Chosen({1, 2, 12}),
       false,
       false,
       "Unable to restore from \"%B\": the folder holds no backup of categories 01, 02 and 12.",
       {"keep.txt"},
       {},
       0},
      {"not a backup",
       {"notes.txt", "photos/a.jpg"},
       Chosen({6, 12}),
       false,
       false,
       "Unable to restore from \"%B\": the folder holds no backup of categories 06 and 12.",
       {"keep.txt"},
       {},
       0},
      {"a folder missing",
       {"user.ini", "blocknew/b.blk"},
       Chosen({6, 7, 12}),
       false,
       false,
       "Unable to restore category 07 from \"%Bpad\": the backup holds no such folder.",
       {"keep.txt"},
       {},
       0},
      {"a category of one file missing",
       {"PriGS.dat", "user.ini", "blocknew/b.blk"},
       Chosen({2, 4, 6, 12}),
       false,
       false,
       "Unable to restore category 02 from \"%Bkvlline.dat\": the backup holds no such file.",
       {"keep.txt"},
       {},
       0},
      {"a category of six files missing",
       {"user.ini"},
       Chosen({4, 12}),
       false,
       false,
       "Unable to restore category 04 from \"%B\": the backup holds none of its files.",
       {"keep.txt"},
       {},
       0},
      {"no *.cos file",
       {"user.ini", "notes.cos.txt"},
       Chosen({11, 12}),
       false,
       false,
       "Unable to restore category 11 from \"%B\": the backup holds no file of *.cos.",
       {"keep.txt"},
       {},
       0},
      {"some files of a category missing",
       {"PriGS.dat", "user.ini", "blocknew/b.blk"},
       Chosen({4, 6, 12}),
       false,
       false,
       "",
       {"PriGS.dat", "blocknew/", "blocknew/b.blk", "keep.txt", "user.ini"},
       {},
       3},
      {"skipping what is missing",
       {"user.ini", "blocknew/b.blk"},
       Chosen({2, 6, 7, 11, 12}),
       false,
       true,
       "",
       {"blocknew/", "blocknew/b.blk", "keep.txt", "user.ini"},
       {{2, "%Bkvlline.dat"}, {7, "%Bpad"}, {11, "%B"}},
       2},
      {"all, without a record: the categories there",
       {"user.ini", "blocknew/b.blk", "a.cos"},
       maintenance::CategorySet().set(),
       true,
       false,
       "",
       {"a.cos", "blocknew/", "blocknew/b.blk", "keep.txt", "user.ini"},
       {},
       3},
      {"all of an empty folder",
       {},
       maintenance::CategorySet().set(),
       true,
       false,
       "Unable to restore from \"%B\": the folder holds no backup of categories 01, 02, 03, 04, "
       "05, 06, 07, 08, 09, 10, 11, 12 and 13.",
       {"keep.txt"},
       {},
       0},
      {"empty folder, skipping what is missing",
       {},
       Chosen({6, 12}),
       false,
       true,
       "Unable to restore from \"%B\": the folder holds no backup of categories 06 and 12.",
       {"keep.txt"},
       {{6, "%Bblocknew"}, {12, "%Buser.ini"}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testsupport::MakeDirs(dir / "bak");
    for (const std::string& file : c.backupFiles) WriteFile(dir / ("bak/" + file), file);
    WriteFile(dir / "T0002/keep.txt", "k");
    const std::string b = dir / "bak" + kSep;
    auto expand = [&b](std::string text) {
      if (const auto at = text.find("%B"); at != std::string::npos) text.replace(at, 2, b);
      return text;
    };
    maintenance::JobOptions options;
    options.skipMissing = c.skipMissing;
    maintenance::RestoreOptions restore;
    restore.all = c.all;
    restore.safetyCopy = false;
    const Heard heard = Hear([&](Recorder& r) {
      maintenance::Restore(dir / "bak", dir / "T0002", c.chosen, r, options, restore);
    });
    EXPECT_EQ(heard.failure, expand(c.failure));
    EXPECT_EQ(ListTree(dir / "T0002"), c.restored);
    std::vector<std::pair<int, std::string>> skipped;
    for (const auto& [number, path] : c.skipped) skipped.emplace_back(number, expand(path));
    EXPECT_EQ(heard.skipped, skipped);
    if (c.failure.empty()) {
      ASSERT_FALSE(heard.status.empty());
      EXPECT_EQ(heard.status.back(), kDone);
      EXPECT_EQ(heard.status.size(), c.categories + 1)
          << "only a category restored writes its status text";
    } else {
      EXPECT_TRUE(heard.status.empty()) << "nothing was restored";
    }
  }
}

// Only what differs is written: a file of the same size and bytes is left
// alone and keeps its time; one of the same size and other bytes, or of
// another size, is replaced; one not there is new. A dry run says the same.
TEST_P(Restore, WritesOnlyTheFilesThatDiffer) {
  TempDir dir;
  WriteFile(dir / "bak/user.ini", "settings");
  WriteFile(dir / "bak/blocknew/same.blk", "same");
  WriteFile(dir / "bak/blocknew/flipped.blk", "abcd");
  WriteFile(dir / "bak/blocknew/shorter.blk", "long");
  WriteFile(dir / "bak/blocknew/sub/new.blk", "new");
  WriteFile(dir / "T0002/user.ini", "settings");
  WriteFile(dir / "T0002/blocknew/same.blk", "same");
  WriteFile(dir / "T0002/blocknew/flipped.blk", "abce");
  WriteFile(dir / "T0002/blocknew/shorter.blk", "lon");
  // Whole seconds, which every file system keeps (Windows keeps 100 ns).
  const auto old = std::chrono::floor<std::chrono::seconds>(
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
  for (const char* rel :
       {"T0002/user.ini", "T0002/blocknew/same.blk", "T0002/blocknew/flipped.blk"})
    std::filesystem::last_write_time(testsupport::ToPath(dir / rel), old);
  const std::string t = dir / "T0002" + kSep;
  const std::vector<std::string> changes = {
      "new " + t + "blocknew" + kSep + "sub" + kSep + "new.blk",
      "replace " + t + "blocknew" + kSep + "flipped.blk",
      "replace " + t + "blocknew" + kSep + "shorter.blk",
      "same " + t + "blocknew" + kSep + "same.blk",
      "same " + t + "user.ini",
  };
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "real run");
    maintenance::JobOptions options;
    options.dryRun = dryRun;
    maintenance::RestoreOptions restore;
    restore.safetyCopy = false;
    Recorder r;
    maintenance::Restore(dir / "bak", dir / "T0002", Chosen({6, 12}), r, options, restore);
    EXPECT_EQ(r.Changes(), changes);
    EXPECT_EQ(r.Files().size(), 3u) << "FileDone hears of the files copied only";
  }
  EXPECT_EQ(ReadFile(dir / "T0002/blocknew/flipped.blk"), "abcd");
  EXPECT_EQ(ReadFile(dir / "T0002/blocknew/shorter.blk"), "long");
  EXPECT_EQ(ReadFile(dir / "T0002/blocknew/sub/new.blk"), "new");
  EXPECT_EQ(std::filesystem::last_write_time(testsupport::ToPath(dir / "T0002/user.ini")), old);
  EXPECT_EQ(std::filesystem::last_write_time(testsupport::ToPath(dir / "T0002/blocknew/same.blk")),
            old);
  EXPECT_NE(
      std::filesystem::last_write_time(testsupport::ToPath(dir / "T0002/blocknew/flipped.blk")),
      old);
}

// With a record, a file it lists is compared with the target by the
// record's SHA-256: a target of the same size and time but other bytes (as
// FAT's 2-second times and time-keeping tools make) is replaced, one of the
// same bytes at another time stays and keeps its time. A file the record
// does not list is compared by its bytes. The dry run says the same.
TEST_P(Restore, ARecordedFileIsComparedByItsHash) {
  TempDir dir;
  WriteFile(dir / "src/user.ini", "settings");
  WriteFile(dir / "src/blocknew/same.blk", "same");
  WriteFile(dir / "src/blocknew/flipped.blk", "abcd");
  WriteFile(dir / "src/blocknew/shorter.blk", "long");
  WriteFile(dir / "src/blocknew/sub/new.blk", "new");
  Recorder quiet;
  maintenance::Backup(dir / "src", dir / "bak", Chosen({6, 12}), quiet);
  // Put into the backup after it was made: its record does not list them.
  WriteFile(dir / "bak/blocknew/late-same.blk", "late");
  WriteFile(dir / "bak/blocknew/late-other.blk", "late");
  WriteFile(dir / "T0002/user.ini", "settings");
  WriteFile(dir / "T0002/blocknew/same.blk", "same");
  WriteFile(dir / "T0002/blocknew/flipped.blk", "abce");
  WriteFile(dir / "T0002/blocknew/shorter.blk", "lon");
  WriteFile(dir / "T0002/blocknew/late-same.blk", "late");
  WriteFile(dir / "T0002/blocknew/late-other.blk", "laTe");
  const auto old = std::chrono::floor<std::chrono::seconds>(
      std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
  for (const char* rel : {"T0002/user.ini", "T0002/blocknew/same.blk"})
    std::filesystem::last_write_time(testsupport::ToPath(dir / rel), old);
  // The same size and time as the backup's copy, other bytes.
  std::filesystem::last_write_time(
      testsupport::ToPath(dir / "T0002/blocknew/flipped.blk"),
      std::filesystem::last_write_time(testsupport::ToPath(dir / "bak/blocknew/flipped.blk")));
  const std::string t = dir / "T0002" + kSep;
  const std::string blocknew = t + "blocknew" + kSep;
  const std::vector<std::string> changes = {
      "new " + blocknew + "sub" + kSep + "new.blk",
      "replace " + blocknew + "flipped.blk",
      "replace " + blocknew + "late-other.blk",
      "replace " + blocknew + "shorter.blk",
      "same " + blocknew + "late-same.blk",
      "same " + blocknew + "same.blk",
      "same " + t + "user.ini",
  };
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "real run");
    maintenance::JobOptions options;
    options.dryRun = dryRun;
    maintenance::RestoreOptions restore;
    restore.safetyCopy = false;
    Recorder r;
    maintenance::Restore(dir / "bak", dir / "T0002", Chosen({6, 12}), r, options, restore);
    EXPECT_EQ(r.Changes(), changes);
    EXPECT_EQ(r.Files().size(), 4u) << "FileDone hears of the files copied only";
  }
  EXPECT_EQ(ReadFile(dir / "T0002/blocknew/flipped.blk"), "abcd");
  EXPECT_EQ(ReadFile(dir / "T0002/blocknew/shorter.blk"), "long");
  EXPECT_EQ(ReadFile(dir / "T0002/blocknew/late-other.blk"), "late");
  EXPECT_EQ(ReadFile(dir / "T0002/blocknew/sub/new.blk"), "new");
  EXPECT_EQ(std::filesystem::last_write_time(testsupport::ToPath(dir / "T0002/user.ini")), old);
  EXPECT_EQ(std::filesystem::last_write_time(testsupport::ToPath(dir / "T0002/blocknew/same.blk")),
            old);
}

// ---- the backup checked against its record -------------------------------------

// A backup of categories 02, 06 and 12 made by the program, so with its
// record, and a T0002 folder whose files differ from it.
struct RecordedBackup {
  explicit RecordedBackup(const TempDir& dir) : b(dir / "bak" + kSep), t(dir / "T0002" + kSep) {
    WriteFile(dir / "src/kvlline.dat", "lines");
    WriteFile(dir / "src/user.ini", "settings");
    WriteFile(dir / "src/blocknew/a.blk", "abcdef");
    WriteFile(dir / "src/blocknew/sub/b.blk", "b");
    Recorder quiet;
    maintenance::Backup(dir / "src", dir / "bak", Chosen({2, 6, 12}), quiet);
    WriteFile(dir / "T0002/user.ini", "older settings");
    WriteFile(dir / "T0002/blocknew/a.blk", "abcdef");
  }
  // Rewrites the record with `change` applied.
  void EditRecord(const std::function<void(maintenance::BackupRecord&)>& change) const {
    maintenance::RecordReading reading = maintenance::ReadRecord(b);
    ASSERT_EQ(reading.status, maintenance::RecordStatus::Read) << reading.problem;
    change(reading.record);
    WriteFile(b + std::string(maintenance::kRecordName), maintenance::RecordText(reading.record));
  }
  std::string b, t;
};

// What a restore with the record does: a complete backup is restored; a
// damaged or missing copy, or a record that is not complete, refuses it
// before anything is written (and no safety copy is left); --force
// restores what is there, saying so; a file the record does not list is
// restored and named; a folder without a record is restored with a warning.
TEST_P(Restore, ChecksTheBackupAgainstItsRecord) {
  struct Case {
    std::string name;
    std::function<void(const RecordedBackup&)> change;
    bool force;
    std::string failure;  // "%B": the backup's prefix
    std::vector<std::string> warnings;
  };
  const std::vector<Case> cases = {
      {"complete", [](const RecordedBackup&) {}, false, "", {}},
      {"one byte flipped",
       [](const RecordedBackup& r) { WriteFile(r.b + "blocknew" + kSep + "a.blk", "abcdeg"); },
       false,
       "Unable to restore \"%Bblocknew" + kSep +
           "a.blk\": the copy is damaged: its size or SHA-256 is not the one the backup's "
           "record gives.",
       {}},
      {"one byte flipped, forced",
       [](const RecordedBackup& r) { WriteFile(r.b + "blocknew" + kSep + "a.blk", "abcdeg"); },
       true,
       "Unable to restore \"%Bblocknew" + kSep +
           "a.blk\": the copy is damaged: its size or SHA-256 is not the one the backup's "
           "record gives.",
       {}},
      {"a copy removed",
       [](const RecordedBackup& r) {
         std::filesystem::remove(testsupport::ToPath(r.b + "user.ini"));
       },
       false,
       "Unable to restore \"%Buser.ini\": the copy is missing, though the backup's record lists "
       "it.",
       {}},
      {"failed",
       [](const RecordedBackup& r) {
         r.EditRecord([](maintenance::BackupRecord& record) {
           record.state = maintenance::RecordState::Failed;
           record.failure = "Unable to write \"x\": No space left on device.";
         });
       },
       false,
       "Unable to restore from \"%B\": the backup failed: Unable to write \"x\": No space left on "
       "device.",
       {}},
      {"failed, forced",
       [](const RecordedBackup& r) {
         r.EditRecord([](maintenance::BackupRecord& record) {
           record.state = maintenance::RecordState::Failed;
           record.failure = "disk full";
         });
       },
       true,
       "",
       {"restoring from \"%B\" although the backup failed: disk full; only the files its record "
        "lists are checked"}},
      {"stopped",
       [](const RecordedBackup& r) {
         r.EditRecord([](maintenance::BackupRecord& record) {
           record.state = maintenance::RecordState::Stopped;
         });
       },
       false,
       "Unable to restore from \"%B\": the backup was stopped.",
       {}},
      {"in progress, its writer gone",
       [](const RecordedBackup& r) {
         r.EditRecord([](maintenance::BackupRecord& record) {
           record.state = maintenance::RecordState::InProgress;
           record.files.clear();
         });
       },
       false,
       "Unable to restore from \"%B\": the backup is incomplete.",
       {}},
      {"a file the record does not list",
       [](const RecordedBackup& r) { WriteFile(r.b + "blocknew" + kSep + "late.blk", "late"); },
       false,
       "",
       {"unchecked: \"%Bblocknew" + kSep + "late.blk\" (the backup's record does not list it)"}},
      {"no record",
       [](const RecordedBackup& r) {
         for (std::string_view name : {maintenance::kRecordName, maintenance::kRecordHashesName})
           std::filesystem::remove(testsupport::ToPath(r.b + std::string(name)));
       },
       false,
       "",
       {"the backup \"%B\" has no record: its files could not be checked"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const RecordedBackup backup(dir);
    c.change(backup);
    testsupport::MakeDirs(dir / "safe");
    const auto before = testsupport::ListTree(dir / "T0002");
    const std::string userIni = ReadFile(dir / "T0002/user.ini");
    auto expand = [&](std::string text) {
      for (std::size_t at; (at = text.find("%B")) != std::string::npos;)
        text.replace(at, 2, backup.b);
      return text;
    };
    maintenance::RestoreOptions restore;
    restore.force = c.force;
    restore.safetyInto = dir / "safe";
    Recorder r;
    std::string failure;
    try {
      maintenance::Restore(backup.b, backup.t, Chosen({2, 6, 12}), r, {}, restore);
    } catch (const std::exception& e) {
      failure = platform::ErrorBoxText(e);
    }
    EXPECT_EQ(failure, expand(c.failure));
    std::vector<std::string> warnings;
    for (const std::string& w : c.warnings) warnings.push_back(expand(w));
    EXPECT_EQ(r.warnings, warnings);
    if (!c.failure.empty()) {
      EXPECT_TRUE(r.status.empty());
      EXPECT_EQ(ListTree(dir / "T0002"), before) << "nothing was written";
      EXPECT_EQ(ReadFile(dir / "T0002/user.ini"), userIni);
      EXPECT_EQ(ListTree(dir / "safe"), std::vector<std::string>{}) << "no safety copy is left";
      continue;
    }
    EXPECT_EQ(r.status.back(), kDone);
    EXPECT_EQ(ReadFile(dir / "T0002/user.ini"), "settings");
    EXPECT_EQ(ReadFile(dir / "T0002/kvlline.dat"), "lines");
    EXPECT_EQ(ReadFile(dir / "T0002/blocknew/sub/b.blk"), "b");
    EXPECT_FALSE(testsupport::Exists(dir / ("T0002/" + std::string(maintenance::kRecordName))))
        << "the record is the backup's, never the user's";
  }
}

// "all" of a backup with a record is the categories it lists: one of them
// that the backup holds nothing of (the source had none of its files) is
// named as skipped, and a category that it does not list is not looked for.
TEST_P(Restore, AllMeansTheCategoriesTheRecordLists) {
  TempDir dir;
  const RecordedBackup backup(dir);
  std::filesystem::remove(testsupport::ToPath(backup.b + "kvlline.dat"));
  backup.EditRecord([](maintenance::BackupRecord& record) {
    std::erase_if(record.files, [](const auto& file) { return file.path == "kvlline.dat"; });
  });
  WriteFile(backup.b + "scheme.dat", "not in the record's categories");
  maintenance::RestoreOptions restore;
  restore.all = true;
  restore.safetyCopy = false;
  Recorder r;
  maintenance::Restore(backup.b, backup.t, maintenance::CategorySet().set(), r, {}, restore);
  EXPECT_EQ(r.skipped, (std::vector<std::pair<int, std::string>>{{2, backup.b + "kvlline.dat"}}));
  EXPECT_EQ(r.status, (std::vector<std::string>{BackupMessage(6), BackupMessage(12), kDone}));
  EXPECT_FALSE(testsupport::Exists(dir / "T0002/scheme.dat"));
}

// A backup still being written, held mid-job by its listener: its writer
// holds its lock, and the restore refuses it before writing anything, also
// when forced (files are being written under it).
TEST_P(Restore, ABackupInProgressIsRefused) {
  TempDir dir;
  WriteFile(dir / "src/user.ini", "settings");
  WriteFile(dir / "src/blocknew/a.blk", "a");
  WriteFile(dir / "src/blocknew/b.blk", "b");
  WriteFile(dir / "T0002/keep.txt", "k");
  class Holding final : public maintenance::JobListener {
   public:
    void Status(const std::string&) override {}
    void FileDone(const std::string&, std::uint64_t) override {
      std::unique_lock lock(mutex);
      if (!reached) {
        reached = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
      }
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false, released = false;
  } holding;
  std::exception_ptr backupFailure;
  std::thread backup([&] {
    try {
      maintenance::Backup(dir / "src", dir / "bak", Chosen({6, 12}), holding);
    } catch (...) {
      backupFailure = std::current_exception();
    }
  });
  {
    std::unique_lock lock(holding.mutex);
    holding.changed.wait(lock, [&] { return holding.reached; });
  }
  const std::string b = dir / "bak" + kSep;
  maintenance::RestoreOptions restore;
  restore.safetyCopy = false;
  Recorder refused;
  std::string failure;
  try {
    maintenance::Restore(b, dir / "T0002", Chosen({6}), refused, {}, restore);
  } catch (const std::exception& e) {
    failure = platform::ErrorBoxText(e);
  }
  EXPECT_EQ(failure, "Unable to restore from \"" + b + "\": another job is using it.");
  EXPECT_EQ(ListTree(dir / "T0002"), std::vector<std::string>{"keep.txt"});

  restore.force = true;
  Recorder forced;
  std::string forcedFailure;
  try {
    maintenance::Restore(b, dir / "T0002", Chosen({6}), forced, {}, restore);
  } catch (const std::exception& e) {
    forcedFailure = platform::ErrorBoxText(e);
  }
  EXPECT_EQ(forcedFailure, failure);
  EXPECT_EQ(ListTree(dir / "T0002"), std::vector<std::string>{"keep.txt"});
  {
    std::lock_guard lock(holding.mutex);
    holding.released = true;
  }
  holding.changed.notify_all();
  backup.join();
  EXPECT_FALSE(backupFailure);
}

// ---- the safety copy -----------------------------------------------------------

// The safety copy holds every file the restore replaced, as it was, with a
// record naming the backup and the files the restore added; restoring it
// gives every replaced file back byte for byte and names the added ones.
// None is made with safetyCopy off, nor when nothing is replaced.
TEST_P(Restore, TheSafetyCopyUndoesTheRestore) {
  struct Case {
    std::string name;
    bool safetyCopy;
    bool replaces;  // T0002 holds files the backup replaces
  };
  const std::vector<Case> cases = {
      {"a safety copy", true, true},
      {"no safety copy asked for", false, true},
      {"nothing replaced", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const RecordedBackup backup(dir);
    if (!c.replaces) std::filesystem::remove(testsupport::ToPath(dir / "T0002/user.ini"));
    const std::vector<std::string> files = {"blocknew/a.blk", "user.ini"};
    std::map<std::string, std::string> before;
    for (const std::string& rel : ListTree(dir / "T0002"))
      if (rel.back() != '/') before[rel] = ReadFile(dir / ("T0002/" + rel));
    testsupport::MakeDirs(dir / "safe");
    maintenance::RestoreOptions restore;
    restore.safetyCopy = c.safetyCopy;
    restore.safetyInto = dir / "safe";
    class Listener final : public maintenance::RestoreListener {
     public:
      void Status(const std::string&) override {}
      void SafetyCopyMade(const std::string& folder, const std::string& into) override {
        made.emplace_back(folder, into);
      }
      void AddedBefore(const std::string& path) override { added.push_back(path); }
      std::vector<std::pair<std::string, std::string>> made;
      std::vector<std::string> added;
    } listener;
    maintenance::Restore(backup.b, backup.t, Chosen({2, 6, 12}), listener, {}, restore);
    EXPECT_EQ(ReadFile(dir / "T0002/user.ini"), "settings");
    if (!c.safetyCopy || !c.replaces) {
      EXPECT_TRUE(listener.made.empty());
      EXPECT_EQ(ListTree(dir / "safe"), std::vector<std::string>{});
      continue;
    }
    ASSERT_EQ(listener.made.size(), 1u);
    const std::string safety = listener.made[0].first;
    EXPECT_EQ(listener.made[0].second, backup.t);
    EXPECT_EQ(ListTree(dir / "safe").size(), 1u + testsupport::ListTree(safety).size());
    EXPECT_EQ(testsupport::ListBackup(safety), (std::vector<std::string>{"user.ini"}))
        << "only what was replaced";
    const maintenance::RecordReading reading = maintenance::ReadRecord(safety);
    ASSERT_EQ(reading.status, maintenance::RecordStatus::Read) << reading.problem;
    EXPECT_EQ(reading.record.kind, maintenance::RecordKind::SafetyCopy);
    EXPECT_EQ(reading.record.state, maintenance::RecordState::Complete);
    EXPECT_EQ(reading.record.restoredFrom, backup.b);
    EXPECT_EQ(reading.record.added,
              (std::vector<std::string>{"blocknew/sub/b.blk", "kvlline.dat"}));

    // Undone: the safety copy put back, all of what it holds.
    maintenance::RestoreOptions undo;
    undo.all = true;
    undo.safetyCopy = false;
    maintenance::Restore(safety, backup.t, maintenance::CategorySet().set(), listener, {}, undo);
    for (const auto& [rel, contents] : before)
      EXPECT_EQ(ReadFile(dir / ("T0002/" + rel)), contents) << rel;
    EXPECT_EQ(listener.added,
              (std::vector<std::string>{backup.t + "blocknew" + kSep + "sub" + kSep + "b.blk",
                                        backup.t + "kvlline.dat"}))
        << "what the restore added is named, to be removed by hand";
  }
}

// The safety copy's files are on their disk before its record says it is
// complete, and that before the restore replaces anything: on Windows, whose
// back end leaves the rest to the system, each of its files is flushed.
TEST_P(Restore, TheSafetyCopysFilesAreFlushedBeforeItsRecordSaysComplete) {
  const platform::testing::WatchedFlushes flushes;
  if (!flushes.Active()) GTEST_SKIP() << flushes.WhyNot();
  TempDir dir;
  const RecordedBackup backup(dir);
  WriteFile(dir / "T0002/blocknew/a.blk", "older");
  testsupport::MakeDirs(dir / "safe");
  maintenance::RestoreOptions restore;
  restore.safetyInto = dir / "safe";
  class Listener final : public maintenance::RestoreListener {
   public:
    void Status(const std::string&) override {}
    void SafetyCopyMade(const std::string& folder, const std::string&) override { safety = folder; }
    std::string safety;
  } listener;
  maintenance::Restore(backup.b, backup.t, Chosen({6, 12}), listener, {}, restore);
  ASSERT_NE(listener.safety, "");
  const int record = flushes.LastFlushOf(listener.safety + std::string(maintenance::kRecordName));
  EXPECT_GE(record, 0) << "the record is flushed";
  const std::vector<std::string> kept = ListBackup(listener.safety);
  EXPECT_EQ(kept, (std::vector<std::string>{"blocknew/", "blocknew/a.blk", "user.ini"}));
  for (const std::string& file : kept) {
    if (file.back() == '/') continue;
    std::string native = file;
    std::replace(native.begin(), native.end(), '/', platform::kPathSeparator);
    const int flushed = flushes.LastFlushOf(listener.safety + native);
    EXPECT_GE(flushed, 0) << file << " is flushed";
    EXPECT_LT(flushed, record) << file << " is flushed before the record says complete";
  }
}

// A restore that fails part way, after the safety copy was made, leaves the
// safety copy whole: what it replaced can be put back.
TEST_P(Restore, AFailurePartWayLeavesTheSafetyCopy) {
  TempDir dir;
  const RecordedBackup backup(dir);
  WriteFile(dir / "T0002/blocknew/a.blk", "older");
  testsupport::MakeDirs(dir / "safe");
  maintenance::RestoreOptions restore;
  restore.safetyInto = dir / "safe";
  // Once the safety copy is made, a folder takes the place of a file the
  // restore is about to replace, which the copy then cannot write.
  class Breaking final : public maintenance::RestoreListener {
   public:
    explicit Breaking(std::string file) : file_(std::move(file)) {}
    void Status(const std::string&) override {}
    void SafetyCopyMade(const std::string& folder, const std::string&) override {
      safety = folder;
      std::filesystem::remove(testsupport::ToPath(file_));
      WriteFile(file_ + kSep + "inside", "x");
    }
    std::string safety;

   private:
    std::string file_;
  } breaking(dir / "T0002/blocknew/a.blk");
  EXPECT_THROW(maintenance::Restore(backup.b, backup.t, Chosen({6, 12}), breaking, {}, restore),
               platform::Failure);
  ASSERT_NE(breaking.safety, "");
  EXPECT_EQ(ReadFile(breaking.safety + "blocknew" + kSep + "a.blk"), "older");
  EXPECT_EQ(ReadFile(breaking.safety + "user.ini"), "older settings");
  EXPECT_EQ(maintenance::ReadRecord(breaking.safety).record.state,
            maintenance::RecordState::Complete);
}

TEST_P(Restore, IntoAFolderThatIsNotThereFails) {
  TempDir dir;
  WriteFile(dir / "bak/user.ini", "u");
  const Heard heard =
      Hear([&](Recorder& r) { maintenance::Restore(dir / "bak", dir / "T0002", Chosen({12}), r); });
  EXPECT_EQ(heard.failure,
            "Unable to restore into \"" + dir / "T0002" + kSep + "\": the folder does not exist.");
  EXPECT_FALSE(testsupport::Exists(dir / "T0002"));
}

// Skipping what is missing, in the backup and the cleanup: each category
// that is not there is named with its path, and nothing of it is done; a
// backup of nothing fails before the target is made.
TEST_P(Restore, SkippingWhatIsMissingInTheBackupAndTheCleanup) {
  TempDir dir;
  WriteFile(dir / "T0002/user.ini", "u");
  WriteFile(dir / "T0002/kvlline.dat", "k");
  const std::string s = dir / "T0002" + kSep;
  maintenance::JobOptions skip;
  skip.skipMissing = true;

  Heard heard = Hear([&](Recorder& r) {
    maintenance::Backup(dir / "T0002", dir / "bak", Chosen({6, 12}), r, skip);
  });
  EXPECT_EQ(heard.failure, "");
  EXPECT_EQ(heard.skipped, (std::vector<std::pair<int, std::string>>{{6, s + "blocknew"}}));
  EXPECT_EQ(heard.status, (std::vector<std::string>{BackupMessage(12), kDone}));
  EXPECT_EQ(ListBackup(dir / "bak"), std::vector<std::string>{"user.ini"});

  heard = Hear([&](Recorder& r) {
    maintenance::Backup(dir / "T0002", dir / "bak2", Chosen({6, 11}), r, skip);
  });
  EXPECT_EQ(heard.failure,
            "Unable to back up from \"" + s + "\": the folder holds none of categories 06 and 11.");
  EXPECT_FALSE(testsupport::Exists(dir / "bak2"));

  heard = Hear([&](Recorder& r) {
    maintenance::Cleanup(dir / "T0002", Chosen({1, 2, 4, 6}), r, skip);
  });
  EXPECT_EQ(heard.failure, "") << "scheme.dat and blocknew are skipped, not failures";
  EXPECT_EQ(heard.skipped, (std::vector<std::pair<int, std::string>>{
                               {1, s + "scheme.dat"}, {4, s}, {6, s + "blocknew"}}));
  EXPECT_EQ(heard.status, (std::vector<std::string>{jobtest::CleanupMessage(2),
                                                    std::string(maintenance::kCleanupDone)}));
  EXPECT_EQ(ListTree(dir / "T0002"), std::vector<std::string>{"user.ini"});
}

// A cleanup counts and lists only the files it deleted, in a dry run as in
// the real one: the lenient delete of a file that is not there is no delete.
TEST_P(Restore, CleanupCountsOnlyTheFilesReallyDeleted) {
  TempDir dir;
  WriteFile(dir / "T0002/PriGS.dat", "g");
  WriteFile(dir / "T0002/PriLoc.dat", "l");
  WriteFile(dir / "T0002/gs_bak/old.dat", "o");
  const std::string s = dir / "T0002" + kSep;
  const std::vector<std::string> existed = {s + "PriGS.dat", s + "PriLoc.dat",
                                            s + "gs_bak" + kSep + "old.dat"};
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "real run");
    maintenance::JobOptions options;
    options.dryRun = dryRun;
    const Heard heard = Hear([&](Recorder& r) {
      maintenance::Cleanup(dir / "T0002", Chosen({2, 3, 4, 13}), r, options);
    });
    EXPECT_EQ(heard.failure, "");
    EXPECT_EQ(heard.files, existed);
  }
  EXPECT_EQ(ListTree(dir / "T0002"), std::vector<std::string>{"gs_bak/"});
}

}  // namespace
