// The restore, which checks every chosen category in the backup before it
// writes anything; skipping what is missing when asked, in every job; and
// counts of files that are of work really done.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "job_fixture.h"

namespace {

using jobtest::BackupMessage;
using jobtest::Chosen;
using jobtest::Recorder;
using testsupport::ListBackup;
using testsupport::ListTree;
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

TEST_P(Restore, ChecksEveryChosenCategoryBeforeWriting) {
  struct Case {
    std::string name;
    std::vector<std::string> backupFiles;  // relative to the backup folder
    maintenance::CategorySet chosen;
    bool skipMissing;
    std::string failure;                // "%B" stands for the backup's prefix
    std::vector<std::string> restored;  // what the T0002 folder holds afterwards
    std::vector<std::pair<int, std::string>> skipped;
  };
  const std::vector<Case> cases = {
      {"empty folder",
       {},
       Chosen({1, 2, 12}),
       false,
       "Unable to restore from \"%B\": the folder holds no backup of categories 01, 02 and 12.",
       {"keep.txt"},
       {}},
      {"not a backup",
       {"notes.txt", "photos/a.jpg"},
       Chosen({1, 6, 12}),
       false,
       "Unable to restore category 06 from \"%Bblocknew\": the backup holds no such folder.",
       {"keep.txt"},
       {}},
      {"partial, a folder missing",
       {"user.ini", "blocknew/b.blk"},
       Chosen({6, 7, 12}),
       false,
       "Unable to restore category 07 from \"%Bpad\": the backup holds no such folder.",
       {"keep.txt"},
       {}},
      {"partial, single files missing",
       {"PriGS.dat", "user.ini", "blocknew/b.blk"},
       Chosen({2, 4, 6, 12}),
       false,
       "",
       {"PriGS.dat", "blocknew/", "blocknew/b.blk", "keep.txt", "user.ini"},
       {}},
      {"partial, skipping what is missing",
       {"user.ini", "blocknew/b.blk"},
       Chosen({2, 6, 7, 12}),
       true,
       "",
       {"blocknew/", "blocknew/b.blk", "keep.txt", "user.ini"},
       {{2, "%Bkvlline.dat"}, {7, "%Bpad"}}},
      {"empty folder, skipping what is missing",
       {},
       Chosen({6, 12}),
       true,
       "Unable to restore from \"%B\": the folder holds no backup of categories 06 and 12.",
       {"keep.txt"},
       {}},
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
    const Heard heard = Hear([&](Recorder& r) {
      maintenance::Restore(dir / "bak", dir / "T0002", c.chosen, r, options);
    });
    EXPECT_EQ(heard.failure, expand(c.failure));
    EXPECT_EQ(ListTree(dir / "T0002"), c.restored);
    std::vector<std::pair<int, std::string>> skipped;
    for (const auto& [number, path] : c.skipped) skipped.emplace_back(number, expand(path));
    EXPECT_EQ(heard.skipped, skipped);
    if (c.failure.empty()) {
      EXPECT_EQ(heard.status.back(), kDone);
      EXPECT_EQ(heard.status.size(), c.chosen.count() - c.skipped.size() + 1)
          << "a skipped category writes no status text";
    } else {
      EXPECT_TRUE(heard.status.empty()) << "nothing was restored";
    }
  }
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
