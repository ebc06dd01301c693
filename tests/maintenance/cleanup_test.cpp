/*
 * Runs maintenance::Cleanup on temporary folder trees and checks what is deleted, what survives
 * and what the status line and error box would say. The tests build a tree, run the job through
 * RunCleanup or directly, then compare the outcome with the files on disk. Status texts serve as a
 * progress record: a category's text comes after that category is finished and kDone after the
 * whole job, so a failure with an empty status means the first chosen category did not complete.
 * Files deleted before a failure are not brought back.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "job_fixture.h"
#include "platform/testing/faults.h"

namespace {

namespace fs = std::filesystem;
using jobtest::Chosen;
using jobtest::CleanupMessage;
using jobtest::RunJob;
using testsupport::Exists;
using testsupport::ListTree;
using testsupport::TempDir;
using testsupport::WriteFile;

class Cleanup : public testsupport::WithCopyThreads {
 protected:
  // RunJob turns an exception into run.failure, so tests compare failures as text. When Cleanup
  // throws, the assignment to *result is skipped and the caller's variable keeps its earlier
  // value.
  jobtest::Run RunCleanup(const std::string& d, maintenance::CategorySet chosen,
                          maintenance::CleanupResult* result = nullptr) {
    return RunJob([&](auto& sink) {
      jobtest::StatusListener listener(sink);
      auto r = maintenance::Cleanup(d, chosen, listener, {.copyThreads = Threads()});
      if (result) *result = r;
    });
  }
};
KV_INSTANTIATE_WITH_COPY_THREADS(Cleanup);

// An owning string, because a string_view does not convert implicitly to the std::string elements
// of the expected lists.
const std::string kDone(jobtest::kCleanupDoneText);

TEST_P(Cleanup, NothingChosenDeletesNothing) {
  TempDir dir;
  jobtest::WriteFullTree(dir, "T0002");
  const auto before = ListTree(dir / "T0002");
  // An empty set is a valid job, not an error: no category text appears, but the closing text
  // still does.
  auto run = RunCleanup(dir / "T0002/", {});
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, std::vector<std::string>{kDone});
  EXPECT_EQ(ListTree(dir / "T0002"), before);
}

TEST_P(Cleanup, EveryCategoryRemovesOnlyItsFiles) {
  TempDir dir;
  jobtest::WriteFullTree(dir, "T0002");
  // Category 4 needs a gs_bak folder and fails without one, so a run of all categories must create
  // it first. old.gs is to go; older.gs, one level down, is to stay.
  WriteFile(dir / "T0002/gs_bak/old.gs", "g");
  WriteFile(dir / "T0002/gs_bak/sub/older.gs", "g");
  WriteFile(dir / "T0002/other.dat", "not a category");
  // The .cos pattern ignores case, so this file is deleted, while x.cos.bak stays because the
  // extension has to end the name.
  WriteFile(dir / "T0002/UPPER.COS", "c");
  WriteFile(dir / "T0002/x.cos.bak", "c");
  maintenance::CategorySet all;
  all.set();
  auto run = RunCleanup(dir / "T0002/", all);
  ASSERT_EQ(run.failure, "");
  // Picks the cleanup column of the text table: 13 category texts in number order, then kDone, 14
  // entries in all.
  EXPECT_EQ(run.status, jobtest::AllTexts(&jobtest::CategoryTexts::cleanup, kDone));
  // Folders stay, and so does everything in their sub-folders.
  // clang-format off
  const std::vector<std::string> left = {
      "blocknew/", "blocknew/sub/", "blocknew/sub/inner.dat", "dlls/", "dlls/sub/",
      "dlls/sub/inner.dat", "extdata/", "extdata/sub/", "extdata/sub/inner.dat",
      "gs_bak/", "gs_bak/sub/", "gs_bak/sub/older.gs", "other.dat", "pad/", "pad/sub/",
      "pad/sub/inner.dat", "sub/", "sub/deep.cos", "tpool/", "tpool/sub/",
      "tpool/sub/inner.dat", "x.cos.bak"};
  // clang-format on
  EXPECT_EQ(ListTree(dir / "T0002"), left);
}

TEST_P(Cleanup, FormulasWithoutBackupFolderFailAfterTheirSixFiles) {
  TempDir dir;
  jobtest::WriteFullTree(dir, "T0002");
  // Category 4 deletes its single files first and then looks into gs_bak, which is missing here.
  // The exception ends the job, so category 5 never starts.
  auto run = RunCleanup(dir / "T0002/", Chosen({4, 5}));
  EXPECT_EQ(run.failure, "The specified path was not found.");
  EXPECT_TRUE(run.status.empty());
  EXPECT_FALSE(Exists(dir / "T0002/PriCS.dat"));
  EXPECT_FALSE(Exists(dir / "T0002/PriPack_def.dat"));
  EXPECT_TRUE(Exists(dir / "T0002/gridtab.dat")) << "category 05 is not reached";
}

TEST_P(Cleanup, MissingSchemeFailsBeforeAnythingIsDeleted) {
  TempDir dir;
  // There is no scheme.dat, which category 1 requires. Categories run in number order, so category
  // 2 never gets to delete this file.
  WriteFile(dir / "T0002/kvlline.dat", "k");
  auto run = RunCleanup(dir / "T0002/", Chosen({1, 2}));
  // System error 2 means "file not found" on both Windows and POSIX; its wording differs between
  // systems, so the expected text is built at run time.
  EXPECT_EQ(run.failure, platform::WithFullStop(platform::SystemErrorText(2)));
  EXPECT_TRUE(run.status.empty());
  EXPECT_TRUE(Exists(dir / "T0002/kvlline.dat"));
}

// A folder that is not there has nothing to clean: otherwise its single
// files are skipped as missing, or every category is skipped, and the
// cleanup is reported done. It fails before any category, with or without
// skipping what is missing; a glued prefix names its folder part.
TEST_P(Cleanup, AFolderThatIsNotThereFailsBeforeAnyCategory) {
  TempDir dir;
  const std::string absent = dir / "absent" + platform::kPathSeparator;
  const std::string failure = "Unable to clean \"" + absent + "\": the folder does not exist.";
  maintenance::CategorySet all;
  all.set();
  struct Case {
    std::string dest;
    maintenance::CategorySet chosen;
    bool skipMissing;
  };
  // The last case is a glued prefix: "absent/T0002" names no folder, so its folder part "absent/"
  // is what gets checked, and the message equals that of the other cases.
  const Case cases[] = {
      {absent, all, false},
      {absent, all, true},
      {absent, Chosen({2}), false},
      {absent, Chosen({11}), false},
      {absent + "T0002", Chosen({2, 12}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dest + (c.skipMissing ? " skipping" : ""));
    jobtest::Recorder recorder;
    try {
      // Called directly rather than through RunCleanup, since the case sets skipMissing and the
      // Recorder also has to hear skipped categories.
      maintenance::Cleanup(c.dest, c.chosen, recorder,
                           {.skipMissing = c.skipMissing, .copyThreads = Threads()});
      ADD_FAILURE() << "cleaned a folder that is not there";
    } catch (const platform::Failure& e) {
      EXPECT_EQ(platform::ErrorBoxText(e), failure);
    }
    EXPECT_TRUE(recorder.status.empty());
    EXPECT_TRUE(recorder.skipped.empty());
  }
  EXPECT_FALSE(Exists(dir / "absent"));
  // The folder's path rules come first, with their own messages.
  EXPECT_EQ(RunCleanup(dir / "bad|name/", Chosen({2})).failure, "Invalid characters in path.");
}

TEST_P(Cleanup, MissingSingleFilesAreNoFailure) {
  TempDir dir;
  testsupport::MakeDirs(dir / "T0002");
  // These categories consist of named single files, and a missing one counts as already clean,
  // unlike the scheme file of category 1.
  auto run = RunCleanup(dir / "T0002/", Chosen({2, 3, 5, 12, 13}));
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status.front(), "提示：画线工具数据清理完成！");
  EXPECT_EQ(run.status.back(), kDone);
}

TEST_P(Cleanup, MissingCategoryFolderOrPrefixFolderFails) {
  TempDir dir;
  testsupport::MakeDirs(dir / "T0002");
  // One category per run, because the first failure ends a job and would hide whether the later
  // ones fail too.
  for (int n : {6, 7, 8, 9, 10}) {
    auto run = RunCleanup(dir / "T0002/", Chosen({n}));
    EXPECT_EQ(run.failure, "The specified path was not found.") << n;
  }
}

// A prefix that names no folder is glued to the names; one that names a
// folder is that folder (prefix_test.cpp).
TEST_P(Cleanup, GluedPrefix) {
  TempDir dir;
  WriteFile(dir / "T0002/mykvlline.dat", "glued");
  WriteFile(dir / "T0002/kvlline.dat", "k");
  WriteFile(dir / "T0002/scheme.dat", "s");
  const std::string glued = dir / "T0002/my";  // no folder of that name
  auto run = RunCleanup(glued, Chosen({2}));
  EXPECT_EQ(run.failure, "");
  EXPECT_FALSE(Exists(dir / "T0002/mykvlline.dat")) << "deleted as T0002/mykvlline.dat";
  EXPECT_TRUE(Exists(dir / "T0002/kvlline.dat"));
  // Category 1 looks for "T0002/myscheme.dat", so the scheme.dat beside it does not help and must
  // survive.
  EXPECT_EQ(RunCleanup(glued, Chosen({1})).failure,
            platform::WithFullStop(platform::SystemErrorText(2)));
  EXPECT_EQ(RunCleanup(glued, Chosen({6})).failure, "The specified path was not found.");
  EXPECT_EQ(RunCleanup(glued, Chosen({11})).failure, "The specified path was not found.")
      << "the listing looks into T0002/my";
  EXPECT_TRUE(Exists(dir / "T0002/scheme.dat"));
}

TEST_P(Cleanup, EmptyPrefixIsRefusedAndTheCurrentFolderLeftAlone) {
  TempDir dir;
  jobtest::WriteFullTree(dir, "cwd");
  const auto before = ListTree(dir / "cwd");
  testsupport::CurrentDir cwd(dir / "cwd");
  // Starts as Done so that Refused can only have come from the call's return value. A refusal is
  // no exception: failure stays empty, and so does the status.
  maintenance::CleanupResult result = maintenance::CleanupResult::Done;
  maintenance::CategorySet all;
  all.set();
  auto run = RunCleanup("", all, &result);
  EXPECT_EQ(result, maintenance::CleanupResult::Refused);
  EXPECT_EQ(run.failure, "");
  EXPECT_TRUE(run.status.empty());
  EXPECT_EQ(ListTree(dir / "cwd"), before);
}

TEST_P(Cleanup, LinksGoButNeverWhatTheyPointTo) {
  TempDir dir;
  WriteFile(dir / "outside/precious.dat", "keep");
  WriteFile(dir / "outside/dir/inner.dat", "keep");
  testsupport::MakeDirs(dir / "T0002/blocknew");
  std::error_code e1, e2, e3;
  fs::create_symlink(testsupport::ToPath(dir / "outside/precious.dat"),
                     testsupport::ToPath(dir / "T0002/kvlline.dat"), e1);
  fs::create_symlink(testsupport::ToPath(dir / "outside/precious.dat"),
                     testsupport::ToPath(dir / "T0002/blocknew/l.blk"), e2);
  fs::create_directory_symlink(testsupport::ToPath(dir / "outside/dir"),
                               testsupport::ToPath(dir / "T0002/blocknew/ld"), e3);
  // Links may need rights the user lacks, so a failed creation skips the test. Reading through ld
  // also proves that the folder link really resolves.
  if (e1 || e2 || e3 || !Exists(dir / "T0002/blocknew/ld/inner.dat"))
    GTEST_SKIP() << "cannot make links here";

  auto run = RunCleanup(dir / "T0002/", Chosen({2, 6}));
  EXPECT_EQ(run.failure, "");
  EXPECT_FALSE(Exists(dir / "T0002/kvlline.dat"));
  EXPECT_FALSE(Exists(dir / "T0002/blocknew/l.blk"));
  EXPECT_TRUE(Exists(dir / "T0002/blocknew/ld")) << "a link to a folder is a folder: not listed";
  EXPECT_EQ(ListTree(dir / "outside"),
            (std::vector<std::string>{"dir/", "dir/inner.dat", "precious.dat"}));
}

// A category folder that is a link is followed: its files are where the
// client reads them. What lies below it, and the link itself, stay.
TEST_P(Cleanup, ACategoryFolderThatIsALinkIsFollowed) {
  TempDir dir;
  WriteFile(dir / "pools/mine/a.tpl", "a");
  WriteFile(dir / "pools/mine/b.tpl", "b");
  WriteFile(dir / "pools/mine/sub/c.tpl", "c");
  testsupport::MakeDirs(dir / "T0002");
  platform::testing::FolderLink tpool(dir / "pools/mine", dir / "T0002/tpool");
  if (!tpool.Made()) GTEST_SKIP() << tpool.WhyNot();
  auto run = RunCleanup(dir / "T0002/", Chosen({9}));
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(run.status, (std::vector<std::string>{CleanupMessage(9), kDone}));
  // Only the files directly in the linked folder go, a.tpl and b.tpl; sub/c.tpl shows that the
  // cleanup does not descend.
  EXPECT_EQ(ListTree(dir / "pools"),
            (std::vector<std::string>{"mine/", "mine/sub/", "mine/sub/c.tpl"}));
  EXPECT_TRUE(testsupport::IsDirectory(dir / "T0002/tpool")) << "the link stays";
}

TEST_P(Cleanup, FileThatCannotBeDeletedFailsNamingIt) {
  TempDir dir;
  // Creates a folder called kvlline.dat, which cannot be deleted as a file. Unlike a missing file,
  // this stops the job before category 3.
  WriteFile(dir / "T0002/kvlline.dat/inside", "a folder in the file's place");
  auto run = RunCleanup(dir / "T0002/", Chosen({2, 3}));
  // rfind with position 0 is a starts-with test; the system's reason after the colon varies and is
  // left unchecked.
  EXPECT_EQ(run.failure.rfind("Unable to delete \"" + (dir / "T0002/kvlline.dat") + "\": ", 0), 0u)
      << run.failure;
  EXPECT_TRUE(run.status.empty()) << "the category is not reported cleaned";
  EXPECT_TRUE(Exists(dir / "T0002/kvlline.dat/inside"));
}

}  // namespace
