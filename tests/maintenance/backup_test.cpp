#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/testing/faults.h"

#include "job_fixture.h"
#include "support/failure_message.h"

namespace {

using jobtest::BackupMessage;
using jobtest::Chosen;
using jobtest::RunJob;
using testsupport::Exists;
using testsupport::ListBackup;
using testsupport::ListTree;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

class Backup : public testsupport::WithCopyThreads {
 protected:
  jobtest::Run RunBackup(const std::string& s, const std::string& t,
                         maintenance::CategorySet chosen) {
    return RunJob([&](auto& sink) {
      jobtest::StatusListener listener(sink);
      maintenance::Backup(s, t, chosen, listener, Options());
    });
  }
  maintenance::JobOptions Options() const { return {.copyThreads = Threads()}; }
};
KV_INSTANTIATE_WITH_COPY_THREADS(Backup);

const std::string kDone(jobtest::kBackupDoneText);

TEST_P(Backup, NothingChosenCreatesTheTargetAndReportsDone) {
  TempDir dir;
  auto run = RunBackup(dir.Prefix(), dir / "bak/20260101000000" + platform::kPathSeparator, {});
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, std::vector<std::string>{kDone});
  EXPECT_TRUE(testsupport::IsDirectory(dir / "bak/20260101000000"));
}

TEST_P(Backup, EveryCategoryTakesItsNamesAndNothingElse) {
  TempDir dir;
  jobtest::WriteFullTree(dir, "T0002");
  WriteFile(dir / "T0002/gs_bak/kept-out.dat", "not part of the backup");
  WriteFile(dir / "T0002/other.dat", "not a category");
  const auto sourceBefore = ListTree(dir / "T0002");
  maintenance::CategorySet all;
  all.set();
  auto run = RunBackup(dir / "T0002/", dir / "bak/", all);
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.status, jobtest::AllTexts(&jobtest::CategoryTexts::backup, kDone));
  // clang-format off
  const std::vector<std::string> copied = {
      "PriCS.dat", "PriDefault.dat", "PriGS.dat", "PriLoc.dat", "PriPack.dat",
      "PriPack_def.dat", "blocknew/", "blocknew/sub/", "blocknew/sub/inner.dat",
      "blocknew/top.dat", "dlls/", "dlls/sub/", "dlls/sub/inner.dat", "dlls/top.dat",
      "extdata/", "extdata/sub/", "extdata/sub/inner.dat", "extdata/top.dat",
      "fastxginfo.dat", "gridtab.dat", "kvlline.dat", "mark.dat", "one.cos", "pad/",
      "pad/sub/", "pad/sub/inner.dat", "pad/top.dat", "scheme.dat", "tpool/",
      "tpool/sub/", "tpool/sub/inner.dat", "tpool/top.dat", "user.ini"};
  // clang-format on
  EXPECT_EQ(ListBackup(dir / "bak"), copied);
  EXPECT_EQ(ReadFile(dir / "bak/PriGS.dat"), "PriGS.dat");
  EXPECT_EQ(ListTree(dir / "T0002"), sourceBefore) << "the source is left as it was";
}

TEST_P(Backup, MissingSingleFilesAreSkipped) {
  TempDir dir;
  WriteFile(dir / "T0002/PriGS.dat", "gs");
  auto run = RunBackup(dir / "T0002/", dir / "bak/", Chosen({2, 4, 12}));
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, (std::vector<std::string>{BackupMessage(2), BackupMessage(4),
                                                  BackupMessage(12), kDone}));
  EXPECT_EQ(ListBackup(dir / "bak"), std::vector<std::string>{"PriGS.dat"});
}

TEST_P(Backup, MissingFolderStopsAtItsCategory) {
  TempDir dir;
  WriteFile(dir / "T0002/gridtab.dat", "g");
  WriteFile(dir / "T0002/user.ini", "u");
  auto run = RunBackup(dir / "T0002/", dir / "bak/", Chosen({5, 6, 12}));
  EXPECT_EQ(run.failure, "The specified path was not found.");
  EXPECT_EQ(run.status, std::vector<std::string>{BackupMessage(5)});
  EXPECT_EQ(ListBackup(dir / "bak"), std::vector<std::string>{"gridtab.dat"})
      << "the categories after the failing one are not backed up";
}

// A folder claimed for the backup goes again only when no category was said
// done: an empty category folder said done keeps it, with a record that
// says how the backup ended. A target inside a category's own folder is
// refused before anything is made or written there.
TEST_P(Backup, WhatWasSaidDoneStaysAndNothingIsWrittenIntoTheSource) {
  TempDir dir;
  testsupport::MakeDirs(dir / "T0002/blocknew");  // empty; pad is missing
  testsupport::MakeDirs(dir / "root");
  const std::string t =
      maintenance::ClaimBackupTarget(maintenance::TargetPrefix(dir / "root"), false);
  auto run = RunJob([&](auto& sink) {
    jobtest::StatusListener listener(sink);
    maintenance::JobOptions options = Options();
    options.claimedTarget = true;
    maintenance::Backup(dir / "T0002/", t, Chosen({6, 7}), listener, options);
  });
  EXPECT_EQ(run.failure, "The specified path was not found.");
  EXPECT_EQ(run.status, std::vector<std::string>{BackupMessage(6)});
  ASSERT_TRUE(platform::DirectoryExists(t)) << "category 06 was said done";
  EXPECT_EQ(maintenance::ReadRecord(t).record.state, maintenance::RecordState::Failed);

  WriteFile(dir / "T0002/blocknew/zxg.blk", "watch list");
  const std::string inside = dir / "T0002/blocknew/sub/";
  auto refused = RunBackup(dir / "T0002/", inside, Chosen({6}));
  EXPECT_EQ(refused.failure, "The destination directory is inside the source directory.");
  EXPECT_EQ(ListTree(dir / "T0002"), (std::vector<std::string>{"blocknew/", "blocknew/zxg.blk"}))
      << "no folder and no record in the user's source";
}

TEST_P(Backup, SourceEqualToTarget) {
  TempDir dir;
  WriteFile(dir / "T0002/scheme.dat", "scheme");
  WriteFile(dir / "T0002/pad/p.pad", "p");
  auto run = RunBackup(dir / "T0002/", dir / "T0002/", Chosen({1, 7}));
  EXPECT_EQ(run.failure, "The source directory is the same as the destination directory.");
  EXPECT_EQ(run.status, std::vector<std::string>{BackupMessage(1)});
  EXPECT_EQ(ReadFile(dir / "T0002/scheme.dat"), "scheme");
}

TEST_P(Backup, EmptyOrUncreatableTargetStopsBeforeAnyCategory) {
  TempDir dir;
  WriteFile(dir / "T0002/scheme.dat", "s");
  auto run = RunBackup(dir / "T0002/", "", Chosen({1}));
  EXPECT_EQ(run.failure, "Unable to create directory.");
  EXPECT_TRUE(run.status.empty());

  WriteFile(dir / "in-the-way", "a file where a folder should go");
  const std::string target = dir / "in-the-way/bak" + platform::kPathSeparator;
  run = RunBackup(dir / "T0002/", target, Chosen({1}));
  EXPECT_EQ(run.failure.rfind("Unable to create directory \"" + target + "\": ", 0), 0u)
      << run.failure;
  EXPECT_TRUE(run.status.empty());
}

// A source folder that is not there fails at once, before the target is
// made: otherwise every single file is skipped as missing and the backup is
// reported done into an empty stamped folder.
TEST_P(Backup, MissingSourceFolderFailsBeforeTheTargetIsMade) {
  TempDir dir;
  const std::string missingFolder = dir / "nonexistent" + platform::kPathSeparator;
  const int notFound = platform::kPathSeparator == '\\' ? 3 : 2;  // ERROR_PATH_NOT_FOUND, ENOENT
  const std::string expected = "Unable to read directory \"" + missingFolder +
                               "\": " + platform::WithFullStop(platform::SystemErrorText(notFound));
  const std::string target = dir / "bak" + platform::kPathSeparator;
  for (const std::string& source : {missingFolder, missingFolder + "T0002"}) {
    SCOPED_TRACE(source);
    auto run = RunBackup(source, target, Chosen({1, 2, 12}));
    EXPECT_EQ(run.failure, expected) << "a glued prefix names its folder part";
    EXPECT_TRUE(run.status.empty());
    EXPECT_FALSE(Exists(dir / "bak")) << "nothing is created";
  }
  // The folder's path rules come first, with their own messages.
  auto run = RunBackup(dir / "bad|name" + platform::kPathSeparator, target, Chosen({1}));
  EXPECT_EQ(run.failure, "Invalid characters in path.");
  EXPECT_FALSE(Exists(dir / "bak"));
}

// A backup of single files and the pattern from a folder that holds none of
// them (a folder that is no T0002, a typo whose parent exists) would copy
// nothing and say done: it fails before the target is made. A source that
// holds one of them, and a chosen category folder that is missing, keep
// their rules.
TEST_P(Backup, ASourceHoldingNoneOfTheChosenFilesFailsBeforeTheTargetIsMade) {
  TempDir dir;
  WriteFile(dir / "Users/notes.txt", "no T0002");
  WriteFile(dir / "Users/sub/a.cos", "not directly inside");
  WriteFile(dir / "T0002/user.ini", "u");
  const std::string users = dir / "Users" + platform::kPathSeparator;
  const auto none = [](const std::string& source, const std::string& categories) {
    return "Unable to back up from \"" + source + "\": the folder holds none of " + categories +
           ".";
  };
  struct Case {
    std::string source;
    std::initializer_list<int> chosen;
    bool skipMissing;
    std::string failure;  // empty: done
    bool targetMade;
  };
  const Case cases[] = {
      {dir / "Users", {1, 12}, false, none(users, "categories 01 and 12"), false},
      {dir / "T0002x", {1, 12}, false, none(dir / "T0002x", "categories 01 and 12"), false},
      {dir / "Users", {4, 11, 13}, false, none(users, "categories 04, 11 and 13"), false},
      {dir / "Users", {6, 12}, true, none(users, "categories 06 and 12"), false},
      // The category folder's own failure, once the target is there.
      {dir / "Users", {6, 12}, false, "The specified path was not found.", true},
      {dir / "T0002", {1, 11, 12}, false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + (c.skipMissing ? " skipping" : ""));
    const std::string target = dir / "bak" + platform::kPathSeparator;
    jobtest::Recorder recorder;
    std::string failure;
    try {
      maintenance::JobOptions options = Options();
      options.skipMissing = c.skipMissing;
      maintenance::Backup(c.source, target, Chosen(c.chosen), recorder, options);
    } catch (const std::exception& e) {
      failure = platform::ErrorBoxText(e);
    }
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(testsupport::IsDirectory(dir / "bak"), c.targetMade);
    if (c.failure.empty()) {
      EXPECT_EQ(recorder.status.back(), kDone);
    }
    if (!c.targetMade) {
      EXPECT_TRUE(recorder.status.empty());
    }
    EXPECT_EQ(recorder.skipped.size(), c.skipMissing ? c.chosen.size() : 0u);
    platform::testing::RemoveTree(dir / "bak");
  }
}

TEST_P(Backup, LeftoversOfAKilledCopyAreRemovedFromTheTargetFolder) {
  TempDir dir;
  WriteFile(dir / "T0002/user.ini", "u");
  WriteFile(dir / "bak/.kv-41-2.tmp", "a killed copy's");
  WriteFile(dir / "bak/notes.txt", "the user's own");
  auto run = RunBackup(dir / "T0002/", dir / "bak/", Chosen({12}));
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(ListBackup(dir / "bak"), (std::vector<std::string>{"notes.txt", "user.ini"}));
}

// A prefix that names no folder is glued to the names; one that names a
// folder is that folder (prefix_test.cpp).

// Lists the paths a job names, apart: the files it copied and the partial
// copies it removed.
class FilesAndLeftovers final : public maintenance::JobListener {
 public:
  void Status(const std::string&) override {}
  void FileDone(const std::string& path, std::uint64_t) override {
    std::lock_guard lock(mutex_);
    files.push_back(path);
  }
  void LeftoverRemoved(const std::string& path) override { leftovers.push_back(path); }
  std::vector<std::string> files, leftovers;

 private:
  std::mutex mutex_;
};

// The file names of `paths`, in their order.
std::vector<std::string> Names(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const std::string& path : paths) names.push_back(platform::ExtractFileName(path));
  return names;
}

// Only the exact forms of the temporary files are leftovers: a user's file
// named like one is data, copied and never removed, in a backup, a merge
// into an earlier backup and a restore (the backup the other way round);
// the leftovers are removed read-only or not, each reported on its own and
// never as a file copied; a dry run reports them and removes nothing.
TEST_P(Backup, OnlyTheExactFormsOfTemporaryFilesAreLeftovers) {
  const std::vector<std::string> users = {".kv-notes.tmp", ".kv-12-ab.tmp", ".kv-1-2.tmp.bak",
                                          ".kv-12-0123456789abcdeF-3.tmp"};
  const std::vector<std::string> ours = {".kv-41-2.tmp", ".kv-7-0123456789abcdef-15.tmp"};
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "dry run" : "real run");
    TempDir dir;
    for (const std::string& name : users) {
      WriteFile(dir / ("T0002/blocknew/" + name), "the user's, in the source");
      WriteFile(dir / ("bak/blocknew/" + name), "the user's, in the backup");
    }
    for (const std::string& name : ours) {
      WriteFile(dir / ("T0002/blocknew/" + name), "a killed copy's, in the source");
      WriteFile(dir / ("bak/blocknew/" + name), "a killed copy's, in the backup");
      platform::testing::SetReadOnly(dir / ("bak/blocknew/" + name), true);
    }
    FilesAndLeftovers heard;
    maintenance::Backup(dir / "T0002/", dir / "bak/", Chosen({6}), heard,
                        {.dryRun = dryRun, .copyThreads = Threads()});
    std::vector<std::string> files = Names(heard.files), leftovers = Names(heard.leftovers);
    std::sort(files.begin(), files.end());
    std::sort(leftovers.begin(), leftovers.end());
    std::vector<std::string> sortedUsers = users;
    std::sort(sortedUsers.begin(), sortedUsers.end());
    EXPECT_EQ(files, sortedUsers) << "the user's files are copied, ours never";
    EXPECT_EQ(leftovers, ours);
    for (const std::string& name : users)
      EXPECT_EQ(ReadFile(dir / ("bak/blocknew/" + name)),
                dryRun ? "the user's, in the backup" : "the user's, in the source");
    for (const std::string& name : ours) {
      EXPECT_EQ(Exists(dir / ("bak/blocknew/" + name)), dryRun) << name;
      EXPECT_TRUE(Exists(dir / ("T0002/blocknew/" + name))) << "the source is left as it is";
    }
    if (dryRun) continue;

    // The restore: the backup copied back into the T0002 folder.
    FilesAndLeftovers restored;
    maintenance::Backup(dir / "bak/", dir / "T0002/", Chosen({6}), restored, Options());
    EXPECT_EQ(Names(restored.leftovers), ours);
    for (const std::string& name : users)
      EXPECT_EQ(ReadFile(dir / ("T0002/blocknew/" + name)), "the user's, in the source");
    for (const std::string& name : ours) EXPECT_FALSE(Exists(dir / ("T0002/blocknew/" + name)));
  }
}

// A job names what it copied and the partial copies it removed by the
// prefixes it was given, relative ones too: inside a category's folder as at
// the top of the target.
TEST_P(Backup, NamesPathsByThePrefixesItWasGiven) {
  TempDir dir;
  WriteFile(dir / "T0002/blocknew/a.blk", "a");
  WriteFile(dir / "T0002/user.ini", "u");
  WriteFile(dir / "bak/.kv-1-2.tmp", "a killed copy's");
  WriteFile(dir / "bak/blocknew/.kv-3-4.tmp", "a killed copy's");
  testsupport::CurrentDir cwd(dir.Path());
  const std::string sep(1, platform::kPathSeparator);
  FilesAndLeftovers heard;
  maintenance::Backup("T0002" + sep, "bak" + sep, Chosen({6, 12}), heard, Options());
  EXPECT_EQ(heard.files, (std::vector<std::string>{"T0002" + sep + "blocknew" + sep + "a.blk",
                                                   "T0002" + sep + "user.ini"}));
  EXPECT_EQ(heard.leftovers,
            (std::vector<std::string>{"bak" + sep + "blocknew" + sep + ".kv-3-4.tmp",
                                      "bak" + sep + ".kv-1-2.tmp"}));
}

// Takes the source away when the first category's message comes, as a
// stick pulled out leaves its mount point behind: an empty folder of the
// same name.
class PullOutAtFirstStatus final : public maintenance::JobListener {
 public:
  explicit PullOutAtFirstStatus(std::string source) : source_(std::move(source)) {}
  void Status(const std::string& text) override {
    status.push_back(text);
    if (status.size() != 1) return;
    // Moved aside rather than removed: a file system may give a new folder
    // the number of one just removed.
    std::filesystem::rename(testsupport::ToPath(source_), testsupport::ToPath(source_ + "-gone"));
    testsupport::MakeDirs(source_);
  }
  std::vector<std::string> status;

 private:
  const std::string source_;
};

// A source that goes away during the backup fails it, naming the source
// folder, before the next category and before the closing message: the
// files it no longer finds are not skipped as missing.
TEST_P(Backup, ASourceThatGoesAwayFailsTheBackupNamingIt) {
  const struct {
    maintenance::CategorySet chosen;
    std::vector<std::string> status;
  } cases[] = {
      {Chosen({6, 12}), {BackupMessage(6)}},
      {Chosen({12}), {BackupMessage(12)}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    WriteFile(dir / "T0002/blocknew/a.blk", "a");
    WriteFile(dir / "T0002/user.ini", "u");
    PullOutAtFirstStatus listener(dir / "T0002");
    const std::string failure = testsupport::FailureMessage(
        [&] { maintenance::Backup(dir / "T0002/", dir / "bak/", c.chosen, listener, Options()); });
    EXPECT_EQ(failure, platform::FailureText(platform::kOpReadDirectory, dir / "T0002/",
                                             platform::kMsgFolderWentAway));
    EXPECT_EQ(listener.status, c.status) << "nothing more is reported done";
  }
}

// A stop belongs to the job it was handed to: a job whose stop is requested
// starts nothing and raises Interrupted with the reason given; another job
// in the same process, with a stop of its own or none, runs to its end.
TEST_P(Backup, AStopBelongsToItsJob) {
  TempDir dir;
  WriteFile(dir / "T0002/blocknew/a.blk", "a");
  WriteFile(dir / "T0002/user.ini", "u");
  for (const auto reason : {platform::StopReason::Interrupt, platform::StopReason::OutputClosed}) {
    platform::StopToken stopped;
    stopped.Request(reason);
    stopped.Request(platform::StopReason::Interrupt);  // the first reason stays
    FilesAndLeftovers heard;
    std::optional<platform::StopReason> raised;
    try {
      maintenance::Backup(dir / "T0002/", dir / "stopped/", Chosen({6, 12}), heard,
                          {.stop = &stopped, .copyThreads = Threads()});
    } catch (const platform::Interrupted& e) {
      raised = e.Reason();
    }
    EXPECT_EQ(raised, reason);
    EXPECT_TRUE(heard.files.empty());
    EXPECT_EQ(ListBackup(dir / "stopped"), std::vector<std::string>{});
    EXPECT_EQ(maintenance::ReadRecord(dir / "stopped").record.state,
              maintenance::RecordState::Stopped)
        << "a typed target keeps its record of the stop";

    const platform::StopToken own;
    auto run = RunJob([&](auto& sink) {
      jobtest::StatusListener listener(sink);
      maintenance::Backup(dir / "T0002/", dir / "bak/", Chosen({6, 12}), listener,
                          {.stop = &own, .copyThreads = Threads()});
    });
    EXPECT_EQ(run.failure, "");
    EXPECT_EQ(run.status.back(), kDone);
    EXPECT_EQ(RunBackup(dir / "T0002/", dir / "bak/", Chosen({12})).failure, "");
  }
}

TEST_P(Backup, GluedSourcePrefix) {
  TempDir dir;
  WriteFile(dir / "T0002/myscheme.dat", "glued");
  WriteFile(dir / "T0002/scheme.dat", "not this one");
  WriteFile(dir / "T0002/blocknew/b", "b");
  const std::string glued = dir / "T0002/my";  // no folder of that name
  auto run = RunBackup(glued, dir / "bak/", Chosen({1}));
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(ListBackup(dir / "bak"), std::vector<std::string>{"scheme.dat"});
  EXPECT_EQ(ReadFile(dir / "bak/scheme.dat"), "glued") << "looked up as T0002/myscheme.dat";

  run = RunBackup(glued, dir / "bak/", Chosen({6}));
  EXPECT_EQ(run.failure, "The specified path was not found.") << "looks for T0002/myblocknew";
}

TEST_P(Backup, SchemeFilesOfASourceTypedWithForwardSlashes) {
  TempDir dir;
  WriteFile(dir / "T0002/a.cos", "a");
  std::string forward = dir.Path() + "/T0002/";
  std::replace(forward.begin(), forward.end(), '\\', '/');
  auto run = RunBackup(forward, dir / "bak/", Chosen({11}));
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(ListBackup(dir / "bak"), std::vector<std::string>{"a.cos"})
      << "taken under its own name";
}

TEST_P(Backup, EmptySourceUsesTheCurrentFolder) {
  TempDir dir;
  WriteFile(dir / "work/scheme.dat", "from cwd");
  WriteFile(dir / "work/pad/x", "x");
  testsupport::CurrentDir cwd(dir / "work");
  auto run = RunBackup("", dir / "bak/", Chosen({1, 7}));
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(ListBackup(dir / "bak"), (std::vector<std::string>{"pad/", "pad/x", "scheme.dat"}));
  run = RunBackup("", dir / "bak/", Chosen({11}));
  EXPECT_EQ(run.failure, "Invalid characters in path.") << "the listing refuses an empty folder";
}

TEST_P(Backup, CopyFailureStopsTheBackupNamingTheFile) {
  TempDir dir;
  testsupport::MakeDirs(dir / "T0002/user.ini");  // a folder where the file should be
  WriteFile(dir / "T0002/mark.dat", "m");
  auto run = RunBackup(dir / "T0002/", dir / "bak/", Chosen({3, 12, 13}));
  EXPECT_EQ(run.failure.rfind("Unable to copy \"" + (dir / "T0002/user.ini") + "\": ", 0), 0u)
      << run.failure;
  EXPECT_EQ(run.status, std::vector<std::string>{BackupMessage(3)});
}

TEST_P(Backup, RunningTwiceReplacesFilesAndMergesFolders) {
  TempDir dir;
  WriteFile(dir / "T0002/user.ini", "v1");
  WriteFile(dir / "T0002/tpool/a", "a");
  RunBackup(dir / "T0002/", dir / "bak/", Chosen({9, 12}));
  WriteFile(dir / "T0002/user.ini", "v2");
  WriteFile(dir / "T0002/tpool/b", "b");
  auto run = RunBackup(dir / "T0002/", dir / "bak/", Chosen({9, 12}));
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(ReadFile(dir / "bak/user.ini"), "v2");
  EXPECT_EQ(ListTree(dir / "bak/tpool"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace

namespace {

// Files of a T0002 folder that the hook between two chunks of any copy
// changes each time it runs (a later modification time, as a writer that
// comes back would give it): every copy of them changes.
class ChangingFiles {
 public:
  ChangingFiles(std::vector<std::string> paths, std::size_t chunk)
      : paths_(std::move(paths)),
        start_(std::filesystem::last_write_time(testsupport::ToPath(paths_.front()))),
        hook_(chunk, [this] {
          std::lock_guard lock(mutex_);
          ++changes_;
          for (const std::string& path : paths_)
            std::filesystem::last_write_time(testsupport::ToPath(path),
                                             start_ + std::chrono::seconds(changes_));
        }) {}

 private:
  const std::vector<std::string> paths_;
  const std::filesystem::file_time_type start_;
  std::mutex mutex_;
  int changes_ = 0;
  const platform::testing::BetweenChunks hook_;
};

}  // namespace

// Files that change during every copy of them are copied as they came, the
// backup goes on with the rest and then fails naming each of them, without
// its closing text.
TEST_P(Backup, FilesChangingWhileTheyAreCopiedFailTheBackupAtItsEnd) {
  constexpr std::size_t kChunk = 64 * 1024;
  TempDir dir;
  WriteFile(dir / "T0002/extdata/a.dat", std::string(4 * kChunk, 'a'));
  WriteFile(dir / "T0002/extdata/still.dat", "still");
  WriteFile(dir / "T0002/extdata/z.dat", std::string(3 * kChunk, 'z'));
  WriteFile(dir / "T0002/user.ini", "u");
  jobtest::Recorder recorder;
  std::string failure;
  {
    const ChangingFiles changing({dir / "T0002/extdata/a.dat", dir / "T0002/extdata/z.dat"},
                                 kChunk);
    try {
      maintenance::Backup(dir / "T0002/", dir / "bak/", Chosen({10, 12}), recorder, Options());
    } catch (const std::exception& e) {
      failure = platform::ErrorBoxText(e);
    }
  }
  EXPECT_EQ(failure, "Unable to copy \"" + (dir / "T0002/extdata/a.dat") + "\" and \"" +
                         (dir / "T0002/extdata/z.dat") +
                         "\": the files changed while they were copied.");
  EXPECT_EQ(recorder.status, (std::vector<std::string>{BackupMessage(10), BackupMessage(12)}))
      << "the job went on, and did not say it was done";
  EXPECT_EQ(ReadFile(dir / "bak/extdata/still.dat"), "still");
  EXPECT_EQ(ReadFile(dir / "bak/user.ini"), "u");
  EXPECT_EQ(ReadFile(dir / "bak/extdata/a.dat").size(), 4 * kChunk) << "the last copy is kept";
  EXPECT_EQ(recorder.Files().size(), 4u);
}

// The bytes of one large file reach the listener's progress while it is
// copied: the copy is held between its second and third chunks (the hook
// runs before a chunk read is counted) until a progress report has come
// that counts part of the file and none of it as done.
TEST_P(Backup, ProgressCountsTheBytesOfAFileWhileItIsCopied) {
  constexpr std::size_t kChunk = 256 * 1024;
  constexpr std::uint64_t kSize = 8 * kChunk;
  TempDir dir;
  WriteFile(dir / "T0002/extdata/big.dat", std::string(kSize, 'b'));

  class Watcher final : public maintenance::JobListener {
   public:
    void Status(const std::string&) override {}
    bool WantsIdle() const override { return true; }
    void Progress(int number, std::uint64_t files, std::uint64_t bytes) override {
      std::lock_guard lock(mutex);
      if (number == 10 && files == 0 && bytes > 0 && bytes < kSize) {
        within = bytes;
        heard.notify_all();
      }
    }
    std::mutex mutex;
    std::condition_variable heard;
    std::uint64_t within = 0;  // bytes of a report that counted part of the file
  } watcher;

  int calls = 0;
  {
    const platform::testing::BetweenChunks hook(kChunk, [&] {
      if (++calls != 2) return;
      std::unique_lock lock(watcher.mutex);
      // A guard against a job that never reports, not a measure of time.
      watcher.heard.wait_for(lock, std::chrono::minutes(2), [&] { return watcher.within > 0; });
    });
    maintenance::Backup(dir / "T0002/", dir / "bak/", Chosen({10}), watcher, Options());
  }
  EXPECT_EQ(calls, 8);
  EXPECT_EQ(watcher.within, kChunk) << "the first chunk, and no more, while the copy was held";
  EXPECT_EQ(ReadFile(dir / "bak/extdata/big.dat").size(), kSize);
}
