// A dry run fails where the real run fails, for every reason it can see
// without writing, with the same message, and writes nothing: a file where
// the copy needs a folder, a folder where it needs a file, a target that
// names a file, a source file another program holds. (Unreadable files and
// unwritable targets, which need another user or a mount, are in
// tests/faults.)

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "job_fixture.h"
#include "platform/testing/faults.h"

namespace {

using jobtest::Chosen;
using jobtest::RunJob;
using testsupport::ListTree;
using testsupport::MakeDirs;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kSep(1, platform::kPathSeparator);

class DryRun : public testsupport::WithCopyThreads {};
KV_INSTANTIATE_WITH_COPY_THREADS(DryRun);

struct Conflict {
  std::string name;
  std::function<void(const TempDir&)> make;  // the source T0002/ and the target bak/
  maintenance::CategorySet chosen;
  std::string failure;  // how the failure begins; "%D" stands for the test's folder
  std::string target = "bak";
};

TEST_P(DryRun, FailsAsTheRealRunFails) {
  const std::vector<Conflict> cases = {
      {"a file where the category's folder goes",
       [](const TempDir& d) {
         WriteFile(d / "T0002/blocknew/b.blk", "b");
         WriteFile(d / "bak/blocknew", "a file");
       },
       Chosen({6}), "Unable to create directory \"%D" + kSep + "bak" + kSep + "blocknew\": "},
      {"a file where a folder inside the tree goes",
       [](const TempDir& d) {
         WriteFile(d / "T0002/blocknew/sub/x.blk", "x");
         WriteFile(d / "bak/blocknew/sub", "a file");
       },
       Chosen({6}),
       "Unable to create directory \"%D" + kSep + "bak" + kSep + "blocknew" + kSep + "sub\": "},
      {"a folder where a single file goes",
       [](const TempDir& d) {
         WriteFile(d / "T0002/user.ini", "u");
         MakeDirs(d / "bak/user.ini");
       },
       Chosen({12}), "Unable to write \"%D" + kSep + "bak" + kSep + "user.ini\": "},
      {"a folder where a file of the tree goes",
       [](const TempDir& d) {
         WriteFile(d / "T0002/blocknew/b.blk", "b");
         MakeDirs(d / "bak/blocknew/b.blk");
       },
       Chosen({6}), "Unable to write \"%D" + kSep + "bak" + kSep + "blocknew" + kSep + "b.blk\": "},
      {"a target that names a file",
       [](const TempDir& d) {
         WriteFile(d / "T0002/user.ini", "u");
         WriteFile(d / "bak.txt", "a file");
       },
       Chosen({12}),
       "Unable to create directory \"%D" + kSep + "bak.txt" + kSep + "\": ", "bak.txt"},
  };
  for (const Conflict& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.make(dir);
    std::string failure = c.failure;
    failure.replace(failure.find("%D"), 2, dir.Path());
    const auto before = ListTree(dir.Path());
    maintenance::JobOptions dry;
    dry.dryRun = true;
    jobtest::Recorder heard;
    std::string dryFailure;
    try {
      maintenance::Backup(dir / "T0002", dir / c.target, c.chosen, heard, dry);
    } catch (const std::exception& e) {
      dryFailure = platform::ErrorBoxText(e);
    }
    EXPECT_EQ(dryFailure.rfind(failure, 0), 0u) << dryFailure;
    EXPECT_EQ(ListTree(dir.Path()), before) << "the dry run wrote nothing";
    EXPECT_TRUE(heard.status.empty());

    const auto real = RunJob(
        [&](auto& sink) { maintenance::Backup(dir / "T0002", dir / c.target, c.chosen, sink); });
    EXPECT_EQ(real.failure, dryFailure) << "the real run fails the same way";
  }
}

// A source file that another program holds without sharing cannot be opened
// for reading: the dry run opens it (and closes it) as the copy would.
TEST_P(DryRun, ASourceFileThatCannotBeOpenedFailsIt) {
  TempDir dir;
  WriteFile(dir / "T0002/user.ini", "u");
  platform::testing::LockedFile lock(dir / "T0002/user.ini");
  if (!lock.Held()) GTEST_SKIP() << lock.WhyNot();
  maintenance::JobOptions dry;
  dry.dryRun = true;
  jobtest::Recorder heard;
  std::string dryFailure;
  try {
    maintenance::Backup(dir / "T0002", dir / "bak", Chosen({12}), heard, dry);
  } catch (const std::exception& e) {
    dryFailure = platform::ErrorBoxText(e);
  }
  const std::string expected = "Unable to copy \"" + dir / "T0002/user.ini" + "\": ";
  EXPECT_EQ(dryFailure.rfind(expected, 0), 0u) << dryFailure;
  EXPECT_TRUE(heard.Files().empty());
  const auto real = RunJob(
      [&](auto& sink) { maintenance::Backup(dir / "T0002", dir / "bak", Chosen({12}), sink); });
  EXPECT_EQ(real.failure, dryFailure);
}

}  // namespace
