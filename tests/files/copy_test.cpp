#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "platform/common/native.h"
#include "platform/common/path_rules.h"
#include "platform/files.h"
#include "platform/record_files.h"
#include "platform/testing/faults.h"
#include "support/copy_threads.h"
#include "support/failure_message.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ListTree;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const bool kWindows = platform::kPathSeparator == '\\';

using testsupport::FailureMessage;

class SingleFileCopy : public testsupport::WithCopyThreads {};
class TreeCopy : public testsupport::WithCopyThreads {};
KV_INSTANTIATE_WITH_COPY_THREADS(SingleFileCopy);
KV_INSTANTIATE_WITH_COPY_THREADS(TreeCopy);

TEST_P(SingleFileCopy, ReplacesTargetAndKeepsTimes) {
  TempDir dir;
  WriteFile(dir / "src.dat", "new contents");
  WriteFile(dir / "dst.dat", "old and longer contents");
  auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(testsupport::ToPath(dir / "src.dat"), stamp);

  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  if (!kWindows) fs::permissions(testsupport::ToPath(dir / "src.dat"), mode);

  EXPECT_EQ(platform::CopySingleFile(dir / "src.dat", dir / "dst.dat").outcome,
            platform::CopyOutcome::Copied);
  EXPECT_EQ(ReadFile(dir / "dst.dat"), "new contents");
  if (!kWindows) {
    EXPECT_EQ(fs::status(testsupport::ToPath(dir / "dst.dat")).permissions(), mode);
  }
  // A new target gets the source's mode too.
  EXPECT_EQ(platform::CopySingleFile(dir / "src.dat", dir / "new.dat").outcome,
            platform::CopyOutcome::Copied);
  if (!kWindows) {
    EXPECT_EQ(fs::status(testsupport::ToPath(dir / "new.dat")).permissions(), mode);
  }
  auto copied = fs::last_write_time(testsupport::ToPath(dir / "dst.dat"));
  EXPECT_LT(std::chrono::abs(copied - stamp), std::chrono::seconds(2));
  EXPECT_EQ(ListTree(dir.Path()), (std::vector<std::string>{"dst.dat", "new.dat", "src.dat"}))
      << "no temporary file is left beside the target";
}

// A file system that keeps no mode bits (exFAT, FAT, many FUSE file
// systems) refuses fchmod; that is no failure, whatever else is.
TEST_P(SingleFileCopy, ModesTheFileSystemRefusesAreNoFailure) {
  const struct {
    int error;
    bool copied;
  } cases[] = {{EPERM, true}, {ENOSYS, true}, {EOPNOTSUPP, true}, {EIO, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::SystemErrorText(c.error));
    TempDir dir;
    WriteFile(dir / "src.dat", "contents");
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(testsupport::ToPath(dir / "src.dat"), stamp);
    // Group and others may write: more than the umask lets a new file have,
    // so the copy must set its mode.
    fs::permissions(testsupport::ToPath(dir / "src.dat"),
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write |
                        fs::perms::others_write);
    std::string message;
    {
      platform::testing::RefusedModeChanges refused(c.error);
      if (!refused.Active()) GTEST_SKIP() << refused.WhyNot();
      message = FailureMessage([&] { platform::CopySingleFile(dir / "src.dat", dir / "dst.dat"); });
    }
    if (c.copied) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(ReadFile(dir / "dst.dat"), "contents");
      EXPECT_LT(std::chrono::abs(fs::last_write_time(testsupport::ToPath(dir / "dst.dat")) - stamp),
                std::chrono::seconds(2));
      EXPECT_EQ(ListTree(dir.Path()), (std::vector<std::string>{"dst.dat", "src.dat"}));
    } else {
      EXPECT_EQ(message, platform::FailureText(platform::kOpWrite, dir / "dst.dat",
                                               platform::SystemErrorText(c.error)));
      EXPECT_EQ(ListTree(dir.Path()), std::vector<std::string>{"src.dat"})
          << "neither the copy nor a temporary file";
    }
  }
}

TEST_P(SingleFileCopy, MissingSourceAndSameFileAreNoFailure) {
  TempDir dir;
  EXPECT_EQ(platform::CopySingleFile(dir / "missing.dat", dir / "t.dat").outcome,
            platform::CopyOutcome::SourceMissing);
  EXPECT_EQ(platform::CopySingleFile(dir / "missing-folder/x.dat", dir / "t.dat").outcome,
            platform::CopyOutcome::SourceMissing);
  EXPECT_FALSE(testsupport::Exists(dir / "t.dat"));

  WriteFile(dir / "same.dat", "keep me");
  EXPECT_EQ(platform::CopySingleFile(dir / "same.dat", dir / "same.dat").outcome,
            platform::CopyOutcome::SameFile);
  EXPECT_EQ(ReadFile(dir / "same.dat"), "keep me");
}

TEST_P(SingleFileCopy, FolderAsSourceOrMissingTargetFolderFailsNamingThePath) {
  TempDir dir;
  testsupport::MakeDirs(dir / "scheme.dat");
  std::string message =
      FailureMessage([&] { platform::CopySingleFile(dir / "scheme.dat", dir / "t.dat"); });
  const std::string path = dir / "scheme.dat";
  EXPECT_NE(message.find('"' + path + '"'), std::string::npos) << message;

  WriteFile(dir / "user.ini", "x");
  message =
      FailureMessage([&] { platform::CopySingleFile(dir / "user.ini", dir / "nowhere/user.ini"); });
  EXPECT_NE(message, "");
  EXPECT_NE(message.find("user.ini"), std::string::npos) << message;
}

TEST_P(SingleFileCopy, SpecialFileFailsInsteadOfBlocking) {
  if (kWindows) GTEST_SKIP() << "no FIFOs on Windows";
  TempDir dir;
  ASSERT_EQ(std::system(("mkfifo '" + (dir / "pipe.dat") + "'").c_str()), 0);
  std::string message =
      FailureMessage([&] { platform::CopySingleFile(dir / "pipe.dat", dir / "t.dat"); });
  EXPECT_EQ(message, "Unable to copy \"" + (dir / "pipe.dat") + "\": Not a regular file");
  EXPECT_FALSE(testsupport::Exists(dir / "t.dat"));
}

TEST_P(TreeCopy, CopiesNestedFoldersAndHiddenFilesAndMerges) {
  TempDir dir;
  WriteFile(dir / "src/a.blk", "a");
  WriteFile(dir / "src/.hidden", "h");
  WriteFile(dir / "src/sub/deeper/b.blk", "b");
  testsupport::MakeDirs(dir / "src/empty");
  WriteFile(dir / "dst/a.blk", "stale");
  WriteFile(dir / "dst/only-in-target", "stays");

  platform::CopyDirectory(dir / "src", dir / "dst", Job());
  EXPECT_EQ(ListTree(dir / "dst"),
            (std::vector<std::string>{".hidden", "a.blk", "empty/", "only-in-target", "sub/",
                                      "sub/deeper/", "sub/deeper/b.blk"}));
  EXPECT_EQ(ReadFile(dir / "dst/a.blk"), "a");
  EXPECT_EQ(ReadFile(dir / "dst/sub/deeper/b.blk"), "b");
  EXPECT_EQ(ReadFile(dir / "dst/only-in-target"), "stays");
}

TEST_P(TreeCopy, ManyFilesAllArrive) {
  TempDir dir;
  for (int f = 0; f < 20; ++f)
    for (int i = 0; i < 30; ++i)
      WriteFile(dir / ("src/f" + std::to_string(f) + "/" + std::to_string(i)),
                std::to_string(f * i));
  platform::CopyDirectory(dir / "src", dir / "dst", Job());
  EXPECT_EQ(ListTree(dir / "dst"), ListTree(dir / "src"));
  EXPECT_EQ(ReadFile(dir / "dst/f19/29"), std::to_string(19 * 29));
}

TEST_P(TreeCopy, RefusesSameFolderAndDestinationInsideSource) {
  TempDir dir;
  WriteFile(dir / "src/a", "a");
  const char s = platform::kPathSeparator;
  EXPECT_EQ(FailureMessage([&] { platform::CopyDirectory(dir / "src", dir / "src", Job()); }),
            platform::kMsgSameDirectory);
  EXPECT_EQ(FailureMessage([&] {
              platform::CopyDirectory(dir / "src", dir.Path() + s + "." + s + "src" + s, Job());
            }),
            platform::kMsgSameDirectory);
  if (kWindows) {
    EXPECT_EQ(FailureMessage([&] { platform::CopyDirectory(dir / "src", dir / "SRC", Job()); }),
              platform::kMsgSameDirectory);
  }
  EXPECT_EQ(FailureMessage([&] { platform::CopyDirectory(dir / "src", dir / "src/inner", Job()); }),
            platform::kMsgDestinationInsideSource);
  // A sibling whose name merely starts with the source's is not inside it.
  EXPECT_EQ(FailureMessage([&] { platform::CopyDirectory(dir / "src", dir / "src2", Job()); }), "");
  EXPECT_EQ(ListTree(dir / "src"), std::vector<std::string>{"a"});
}

TEST_P(TreeCopy, FailingRulesCopyAndCreateNothing) {
  TempDir dir;
  EXPECT_EQ(FailureMessage([&] { platform::CopyDirectory(dir / "missing", dir / "dst", Job()); }),
            platform::kMsgPathNotFound);
  EXPECT_FALSE(testsupport::Exists(dir / "dst"));
}

TEST_P(TreeCopy, LinkLoopIsWalkedOnce) {
  TempDir dir;
  WriteFile(dir / "src/a", "a");
  std::error_code ec;
  fs::create_directory_symlink(testsupport::ToPath(dir / "src"),
                               testsupport::ToPath(dir / "src/loop"), ec);
  if (ec || !testsupport::IsDirectory(dir / "src/loop/loop"))
    GTEST_SKIP() << "cannot make a folder link here";
  platform::CopyDirectory(dir / "src", dir / "dst", Job());
  EXPECT_EQ(ListTree(dir / "dst"), (std::vector<std::string>{"a", "loop/"}))
      << "the link is followed once; its folder is not entered again";
}

TEST_P(TreeCopy, FirstFailureInWalkOrderIsRaised) {
  if (kWindows) GTEST_SKIP() << "no FIFOs on Windows; locked files are tested separately";
  TempDir dir;
  for (int i = 0; i < 200; ++i) WriteFile(dir / ("src/" + std::to_string(i)), "x");
  ASSERT_EQ(std::system(("mkfifo '" + (dir / "src/p1") + "' '" + (dir / "src/p2") + "'").c_str()),
            0);
  // The walk visits entries in the order the file system returns them.
  std::string first;
  for (const auto& entry : fs::directory_iterator(testsupport::ToPath(dir / "src"))) {
    std::string name = testsupport::FromPath(entry.path().filename());
    if (name == "p1" || name == "p2") {
      first = name;
      break;
    }
  }
  std::string message =
      FailureMessage([&] { platform::CopyDirectory(dir / "src", dir / "dst", Job()); });
  EXPECT_EQ(message, "Unable to copy \"" + (dir / ("src/" + first)) + "\": Not a regular file");
  EXPECT_FALSE(testsupport::Exists(dir / ("dst/" + first)));
  for (const std::string& name : ListTree(dir / "dst"))
    EXPECT_EQ(name.rfind(".kv-", 0), std::string::npos) << "temporary file left: " << name;
}

TEST_P(TreeCopy, EarliestFailureIsTheSameWhateverTheThreads) {
  if (kWindows) GTEST_SKIP() << "no FIFOs on Windows";
  // Two failures of different kinds: a copy (a FIFO) and one the walk meets
  // itself (a sub-folder whose place in the target is taken by a file).
  TempDir dir;
  for (int i = 0; i < 300; ++i) WriteFile(dir / ("src/" + std::to_string(i)), "x");
  ASSERT_EQ(std::system(("mkfifo '" + (dir / "src/p") + "'").c_str()), 0);
  WriteFile(dir / "src/d/inner", "i");
  WriteFile(dir / "dst/d", "a file where the folder goes");
  std::string first;
  for (const auto& entry : fs::directory_iterator(testsupport::ToPath(dir / "src"))) {
    std::string name = testsupport::FromPath(entry.path().filename());
    if (name == "p" || name == "d") {
      first = name;
      break;
    }
  }
  const std::string expected =
      first == "p" ? "Unable to copy \"" + (dir / "src/p") + "\": Not a regular file"
                   : "Unable to create directory \"" + (dir / "dst/d") + "\": Not a directory";
  EXPECT_EQ(FailureMessage([&] { platform::CopyDirectory(dir / "src", dir / "dst", Job()); }),
            expected);
}

TEST_P(TreeCopy, CopyFilesIntoTakesFileNamesAndSkipsMissing) {
  TempDir dir;
  WriteFile(dir / "s/a.cos", "a");
  WriteFile(dir / "s/b.cos", "b");
  testsupport::MakeDirs(dir / "t");
  platform::CopyFilesInto({dir / "s/a.cos", dir / "s/gone.cos", dir / "s/b.cos"},
                          dir.Prefix() + "t" + platform::kPathSeparator, Job());
  EXPECT_EQ(ListTree(dir / "t"), (std::vector<std::string>{"a.cos", "b.cos"}));
}

// A link inside the source that leads into the copy being made would make
// the walk copy the copy into itself, level after level.
TEST_P(TreeCopy, ALinkToTheCopyBeingMadeIsNotEntered) {
  TempDir dir;
  WriteFile(dir / "src/extdata/a/f.dat", "f");
  // Into a part of the copy that a backup before this one made...
  testsupport::MakeDirs(dir / "dst/extdata/a");
  platform::testing::FolderLink merged(dir / "dst/extdata/a", dir / "src/extdata/a/l");
  if (!merged.Made()) GTEST_SKIP() << merged.WhyNot();
  EXPECT_EQ(FailureMessage(
                [&] { platform::CopyDirectory(dir / "src/extdata", dir / "dst/extdata", Job()); }),
            "");
  EXPECT_EQ(ListTree(dir / "dst"),
            (std::vector<std::string>{"extdata/", "extdata/a/", "extdata/a/f.dat"}));

  // ...and into a part that this copy makes (the link dangles until then).
  if (kWindows) return;  // Wine shows a dangling link as no folder at all
  TempDir fresh;
  WriteFile(fresh / "src/extdata/a/f.dat", "f");
  fs::create_directory_symlink(testsupport::ToPath(fresh / "dst/extdata/a"),
                               testsupport::ToPath(fresh / "src/extdata/a/l"));
  EXPECT_EQ(FailureMessage([&] {
              platform::CopyDirectory(fresh / "src/extdata", fresh / "dst/extdata", Job());
            }),
            "");
  EXPECT_EQ(ListTree(fresh / "dst"),
            (std::vector<std::string>{"extdata/", "extdata/a/", "extdata/a/f.dat"}));
}

// Removes folders at the walk's second poll: after the top folder has been
// read, before the first folder inside it is.
class RemoveAtSecondPoll : public testsupport::ThreadedJob {
 public:
  RemoveAtSecondPoll(unsigned threads, std::vector<std::string> folders)
      : ThreadedJob(threads), folders_(std::move(folders)) {}
  void Poll() override {
    if (++polls_ != 2) return;
    for (const std::string& folder : folders_) fs::remove_all(testsupport::ToPath(folder));
  }

 private:
  std::vector<std::string> folders_;
  int polls_ = 0;
};

TEST_P(TreeCopy, AFolderThatDisappearsDuringTheWalkIsSkippedLikeAFile) {
  TempDir dir;
  WriteFile(dir / "src/a/x.dat", "x");
  WriteFile(dir / "src/b/sub/y.dat", "y");
  WriteFile(dir / "src/f.dat", "f");
  RemoveAtSecondPoll job(Threads(), {dir / "src/a", dir / "src/b"});
  EXPECT_EQ(FailureMessage([&] { platform::CopyDirectory(dir / "src", dir / "dst", &job); }), "");
  EXPECT_EQ(ListTree(dir / "dst"), std::vector<std::string>{"f.dat"})
      << "nothing of a folder that went, not even the folder";
}

// Removes one folder at the walk's n-th poll: before the n-th folder is read.
class RemoveAtPoll : public testsupport::ThreadedJob {
 public:
  RemoveAtPoll(unsigned threads, int poll, std::string folder)
      : ThreadedJob(threads), poll_(poll), folder_(std::move(folder)) {}
  void Poll() override {
    if (++polls_ == poll_) fs::remove_all(testsupport::ToPath(folder_));
  }

 private:
  const int poll_;
  const std::string folder_;
  int polls_ = 0;
};

// A folder that vanishes during the walk is skipped while the folder that
// held it is still there; when that one went too (a stick pulled out), or
// the top folder itself, the copy fails naming it. The walk reads
// extdata, a, b and c in turn, one poll before each.
TEST_P(TreeCopy, AFolderGoneWithItsParentFailsTheCopyNamingTheParent) {
  const struct {
    int poll;
    const char* removed;
    const char* gone;  // named by the failure; null for none
    std::vector<std::string> copied;
  } cases[] = {
      {3, "src/extdata/a/b", nullptr, {"extdata/", "extdata/a/"}},
      {3, "src/extdata/a", "src/extdata/a", {"extdata/", "extdata/a/"}},
      {2, "src", "src/extdata", {"extdata/"}},
      {1, "src", "src/extdata", {"extdata/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.removed) + " at poll " + std::to_string(c.poll));
    TempDir dir;
    testsupport::MakeDirs(dir / "src/extdata/a/b/c");
    RemoveAtPoll job(Threads(), c.poll, dir / c.removed);
    EXPECT_EQ(FailureMessage(
                  [&] { platform::CopyDirectory(dir / "src/extdata", dir / "dst/extdata", &job); }),
              c.gone == nullptr ? ""
                                : platform::FailureText(platform::kOpReadDirectory, dir / c.gone,
                                                        platform::kMsgFolderWentAway));
    EXPECT_EQ(ListTree(dir / "dst"), c.copied);
  }
}

// Two names in one source folder that differ only in case are one name on a
// target that ignores case (Windows, and Wine on any disk; exFAT, FAT and
// NTFS are in the Linux fault tests): the second fails the copy naming both,
// and the first stays as it was copied. Where case counts, both are copied.
// A copy that replaces an earlier backup's file of another case is no
// collision.
TEST_P(TreeCopy, NamesThatDifferOnlyInCaseFailWhereTheTargetIgnoresCase) {
  const bool ignoresCase = kWindows;
  const struct {
    const char* folder;  // in src/ and dst/
    const char* first;   // made as usual
    const char* twin;    // made beside it (empty: a folder)
    bool pattern;        // copied as a listing into a folder ("*.cos"), not as a tree
  } cases[] = {
      {"blocknew", "A.blk", "a.blk", false},
      {"extdata", "Sub/x.dat", "sub", false},
      {"T0002", "A.cos", "a.cos", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.twin);
    TempDir dir;
    const std::string from = dir / (std::string("src/") + c.folder);
    WriteFile(dir / (std::string("src/") + c.folder + "/" + c.first), "first");
    const bool twinIsFolder = std::string_view(c.twin).find('.') == std::string_view::npos;
    std::string why;
    if (!platform::testing::MakeHostEntry(from, c.twin, twinIsFolder, "twin", &why))
      GTEST_SKIP() << why;
    // The walk meets the names in the order the folder lists them.
    std::vector<std::string> order;
    for (const auto& entry : fs::directory_iterator(testsupport::ToPath(from)))
      order.push_back(testsupport::FromPath(entry.path().filename()));
    ASSERT_EQ(order.size(), 2u);
    const std::string to = dir / (std::string("dst/") + c.folder);
    if (c.pattern) testsupport::MakeDirs(to);
    const std::string message = FailureMessage([&] {
      if (c.pattern)
        platform::CopyFilesInto(platform::ListFiles(from, "*.cos"), to + platform::kPathSeparator,
                                Job());
      else
        platform::CopyDirectory(from, to, Job());
    });
    if (!ignoresCase) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(ListTree(to).size(), ListTree(from).size());
      continue;
    }
    const std::string first = from + platform::kPathSeparator + order[0];
    const std::string second = from + platform::kPathSeparator + order[1];
    EXPECT_EQ(message, platform::FailureText(platform::kOpCopy, second,
                                             "the target ignores case, and \"" + first +
                                                 "\" was copied there under the same name"));
    std::vector<std::string> written;
    for (const auto& entry : fs::directory_iterator(testsupport::ToPath(to)))
      written.push_back(testsupport::FromPath(entry.path().filename()));
    EXPECT_EQ(written, std::vector<std::string>{order[0]}) << "only the first is there";
    const std::string landed = to + platform::kPathSeparator + order[0];
    if (testsupport::IsDirectory(landed))
      EXPECT_EQ(ListTree(landed), ListTree(first)) << "the first folder as it was copied";
    else
      EXPECT_EQ(ReadFile(landed), ReadFile(first)) << "the first file as it was copied";
  }
}

TEST_P(TreeCopy, AMergeReplacesAnEarlierCopyWhoseNameDiffersInCase) {
  if (!kWindows) GTEST_SKIP() << "case counts on this file system";
  TempDir dir;
  WriteFile(dir / "src/blocknew/A.blk", "new");
  WriteFile(dir / "dst/blocknew/a.blk", "an earlier backup's");
  EXPECT_EQ(FailureMessage([&] {
              platform::CopyDirectory(dir / "src/blocknew", dir / "dst/blocknew", Job());
            }),
            "");
  EXPECT_EQ(ReadFile(dir / "dst/blocknew/a.blk"), "new");
  EXPECT_EQ(ListTree(dir / "dst/blocknew").size(), 1u);
}

TEST_P(TreeCopy, TemporaryFilesOfAKilledCopyNeitherSpreadNorStay) {
  TempDir dir;
  WriteFile(dir / "src/real.dat", "r");
  WriteFile(dir / "src/.kv-123-4.tmp", "a killed copy's, in a backup that is now a source");
  WriteFile(dir / "src/.kv-notes.txt", "the user's own");
  WriteFile(dir / "dst/old.dat", "o");
  WriteFile(dir / "dst/.kv-99-1.tmp", "a killed copy's");
  WriteFile(dir / "dst/sub/.kv-7-8.tmp", "a killed copy's");
  WriteFile(dir / "dst/sub/.kv-7-8.tmp.keep", "the user's own");
  WriteFile(dir / "src/sub/s.dat", "s");
  EXPECT_EQ(FailureMessage([&] { platform::CopyDirectory(dir / "src", dir / "dst", Job()); }), "");
  EXPECT_EQ(ListTree(dir / "dst"),
            (std::vector<std::string>{".kv-notes.txt", "old.dat", "real.dat", "sub/",
                                      "sub/.kv-7-8.tmp.keep", "sub/s.dat"}));
  EXPECT_TRUE(testsupport::Exists(dir / "src/.kv-123-4.tmp")) << "the source is left as it is";

  // The same for a list of files copied into a folder.
  WriteFile(dir / "list/.kv-5-6.tmp", "a killed copy's");
  platform::CopyFiles({{dir / "src/real.dat", dir / "list/real.dat"}}, Job());
  EXPECT_EQ(ListTree(dir / "list"), std::vector<std::string>{"real.dat"});
}

// Names as a file system that ignores case compares them.
TEST(CaseFolding, LowerCasesLettersOfEveryScriptAndKeepsTheRest) {
  const struct {
    const char* name;
    const char* folded;
  } cases[] = {
      {"A.blk", "a.blk"},
      {"\xC3\x84RGER.DAT", "\xC3\xA4rger.dat"},                          // Ä
      {"\xCE\xA3\xCE\x9F\xCE\xA6.cos", "\xCF\x83\xCE\xBF\xCF\x86.cos"},  // ΣΟΦ
      {"\xE8\x87\xAA\xE9\x80\x89.blk", "\xE8\x87\xAA\xE9\x80\x89.blk"},  // 自选: no case
      {"1-_ .x", "1-_ .x"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::native::FoldCase(c.name), c.folded) << c.name;
}

TEST(TemporaryNames, OneFormAndNothingElse) {
  const struct {
    const char* name;
    bool temporary;
  } cases[] = {
      {".kv-1234-0123456789abcdef-0.tmp", true},  // process, the run's digits, counter
      {".kv-32-ffffffffffffffff-123.tmp", true},
      {".kv-1234-0.tmp", true},  // the earlier form, digits only
      {".kv-1-2.tmp", true},
      {".kv-notes.tmp", false},
      {".kv-AbC9xy.tmp", false},
      {".kv--.tmp", false},
      {".kv-.tmp", false},
      {".kv-1-.tmp", false},
      {".kv--2.tmp", false},
      {".kv-1-2-3.tmp", false},
      {".kv-1-0123456789ABCDEF-0.tmp", false},
      {".kv-1-0123456789abcde-0.tmp", false},
      {".kv-1-0123456789abcdef0-0.tmp", false},
      {".kv-1-0123456789abcdef-.tmp", false},
      {".kv-x-0123456789abcdef-0.tmp", false},
      {"kv-1-2.tmp", false},
      {".kv-1-2.tmpx", false},
      {".kv-1 2.tmp", false},
      {".KV-1-2.tmp", false},
      {".kv-1-2.TMP", false},
      {"x.kv-1-2.tmp", false},
      {".kv-1-2.tmp.x", false},
      {".kv-notes.txt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::IsTemporaryName(c.name), c.temporary) << c.name;
  // The names the copies write take that form, each its own.
  const std::string first = platform::detail::TemporaryName();
  EXPECT_TRUE(platform::IsTemporaryName(first)) << first;
  EXPECT_NE(platform::detail::TemporaryName(), first);
}

TEST(FolderTest, ExistsAndCreate) {
  TempDir dir;
  WriteFile(dir / "file", "");
  EXPECT_TRUE(platform::DirectoryExists(dir.Path()));
  EXPECT_TRUE(platform::DirectoryExists(dir.Prefix()));
  EXPECT_FALSE(platform::DirectoryExists(dir / "file"));
  EXPECT_FALSE(platform::DirectoryExists(dir / "missing"));
  EXPECT_FALSE(platform::DirectoryExists(""));

  EXPECT_EQ(
      FailureMessage([&] { platform::ForceDirectories(dir / "a/b/c" + platform::kPathSeparator); }),
      "");
  EXPECT_TRUE(testsupport::IsDirectory(dir / "a/b/c"));
  const std::string blocked = dir / "file/sub";
  const std::string message = FailureMessage([&] { platform::ForceDirectories(blocked); });
  EXPECT_EQ(message.rfind(std::string(platform::kOpCreateDirectory) + " \"" + blocked + "\": ", 0),
            0u)
      << message;
  EXPECT_GT(message.size(), std::string(platform::kOpCreateDirectory).size() + blocked.size() + 5)
      << "the reason is given";
  EXPECT_EQ(FailureMessage([] { platform::ForceDirectories(""); }), platform::kOpCreateDirectory);
}

}  // namespace

// ---- a source that changes while it is copied --------------------------------------

// A source of 16 chunks that the hook between two chunks of its copy
// changes: on its first call only (truncated, or rewritten in place with
// the same size), or on every call. Each change gives the file a
// modification time of its own, later by a second each time, as a writer
// that comes back later would: the file systems' clocks are coarse, and two
// writes within one tick can leave the same time.
TEST(ChangingSource, ACopyIsOfOneVersionOrSaysItChanged) {
  constexpr std::size_t kChunk = 64 * 1024;
  const std::string original(16 * kChunk, 'a');
  const std::string truncated(100 * 1000, 't');
  const std::string rewritten(original.size(), 'b');
  enum class Change { None, TruncateOnce, RewriteOnce, Always };
  struct Case {
    const char* name;
    Change change;
    platform::CopyOutcome outcome;
    std::string copied;  // the target afterwards; empty: some whole attempt's copy
  };
  const Case cases[] = {
      {"unchanged", Change::None, platform::CopyOutcome::Copied, original},
      {"truncated once", Change::TruncateOnce, platform::CopyOutcome::Copied, truncated},
      {"rewritten once", Change::RewriteOnce, platform::CopyOutcome::Copied, rewritten},
      {"changing throughout", Change::Always, platform::CopyOutcome::Changed, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string source = dir / "x.dat";
    WriteFile(source, original);
    const auto start = fs::last_write_time(testsupport::ToPath(source));
    int calls = 0;
    int changes = 0;
    const auto change = [&](const std::string& contents) {
      WriteFile(source, contents);
      fs::last_write_time(testsupport::ToPath(source), start + std::chrono::seconds(++changes));
    };
    platform::CopyResult result{};
    {
      const platform::testing::BetweenChunks hook(kChunk, [&] {
        ++calls;
        if (c.change == Change::TruncateOnce && calls == 1) change(truncated);
        if (c.change == Change::RewriteOnce && calls == 1) change(rewritten);
        if (c.change == Change::Always) change(std::string(original.size(), 'c' + changes % 2));
      });
      result = platform::CopySingleFile(source, dir / "copy.dat");
    }
    EXPECT_EQ(result.outcome, c.outcome);
    const std::string copy = ReadFile(dir / "copy.dat");
    EXPECT_EQ(result.bytes, copy.size());
    if (!c.copied.empty()) {
      EXPECT_TRUE(copy == c.copied) << "the copy is of " << copy.size() << " bytes";
    } else {
      // Four attempts, each of 16 chunks, each chunk followed by a change.
      EXPECT_EQ(calls, 4 * 16);
      EXPECT_EQ(copy.size(), original.size());
    }
    EXPECT_GE(calls, 2) << "the hook ran between chunks";
    EXPECT_EQ(ListTree(dir.Path()), (std::vector<std::string>{"copy.dat", "x.dat"}))
        << "nothing left of the attempts";
  }
}

// Without a job to tell, a tree copy that met a file still changing copies
// the rest and then fails naming it.
TEST(ChangingSource, ATreeCopyWithoutAJobFailsNamingTheFileAtItsEnd) {
  constexpr std::size_t kChunk = 64 * 1024;
  TempDir dir;
  WriteFile(dir / "src/a.dat", std::string(4 * kChunk, 'a'));
  WriteFile(dir / "src/b.dat", "b");
  std::atomic<int> changes{0};  // the hook runs on each copy thread
  const auto start = fs::last_write_time(testsupport::ToPath(dir / "src/a.dat"));
  std::string message;
  {
    const platform::testing::BetweenChunks hook(kChunk, [&] {
      fs::last_write_time(testsupport::ToPath(dir / "src/a.dat"),
                          start + std::chrono::seconds(++changes));
    });
    message = FailureMessage([&] { platform::CopyDirectory(dir / "src", dir / "dst"); });
  }
  EXPECT_EQ(message,
            "Unable to copy \"" + (dir / "src/a.dat") + "\": the file changed while it was copied");
  EXPECT_EQ(ReadFile(dir / "dst/b.dat"), "b");
  EXPECT_EQ(ReadFile(dir / "dst/a.dat").size(), 4 * kChunk);
}

// ---- sparse files ----------------------------------------------------------------

namespace {

// The bytes a file takes on its disk, where the system says (POSIX); the
// Windows test programs run under Wine, which does not.
std::optional<std::uint64_t> AllocatedBytes(const std::string& path) {
#ifdef _WIN32
  (void)path;
  return std::nullopt;
#else
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;
#endif
}

// A job that keeps the digest of each copy, as a backup's record does.
class RecordingJob : public platform::FileJob {
 public:
  bool RecordsFiles() const override { return true; }
  void FileWritten(const std::string& target, const platform::CopyResult& result) override {
    std::lock_guard lock(mutex_);
    digests_.emplace(target, *result.digest);
  }
  std::optional<platform::FileDigest> DigestOf(const std::string& target) const {
    std::lock_guard lock(mutex_);
    const auto found = digests_.find(target);
    if (found == digests_.end()) return std::nullopt;
    return found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, platform::FileDigest> digests_;
};

// A copy large enough to be hashed while it is written (on another thread,
// where there is a core for it) gets the digest of all its bytes, however
// its size falls on the copy's chunks, and also where the copy gets far
// enough ahead of its hashing to wait for it.
TEST(LargeCopies, TheDigestIsOfEveryByteOfTheCopy) {
  for (const std::uint64_t size : {std::uint64_t{8} << 20, (std::uint64_t{21} << 20) + 12345,
                                   (std::uint64_t{100} << 20) + 7}) {
    SCOPED_TRACE(size);
    TempDir dir;
    std::string bytes(size, '\0');
    std::uint64_t x = size;
    for (char& c : bytes) {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      c = static_cast<char>(x >> 56);
    }
    WriteFile(dir / "src/big.dat", bytes);
    const platform::FileDigest original = platform::DigestFile(dir / "src/big.dat");
    RecordingJob job;
    platform::CopyDirectory(dir / "src", dir / "backup", &job);
    const std::optional<platform::FileDigest> recorded = job.DigestOf(dir / "backup/big.dat");
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->size, size);
    EXPECT_EQ(recorded->sha256, original.sha256);
    EXPECT_EQ(recorded->sha256, platform::Sha256(bytes));
  }
}

// A file of a little data and large holes is copied with its holes, where the
// file system keeps them, by the tree copy (a backup) and by the copy of one
// file (a restore, the safety copy): the copy holds the same bytes, and its
// digest is of those bytes, holes and all.
TEST(SparseFiles, ACopyKeepsTheHolesAndTheBytes) {
  // Under Wine the holes become zeros written: a smaller file will do.
  const std::uint64_t size = (kWindows ? std::uint64_t{64} : std::uint64_t{256}) << 20;
  constexpr std::uint64_t kData = 4096;
  const struct {
    const char* name;
    std::uint64_t dataAt;  // where the one range of data starts
  } cases[] = {
      {"data, then a hole", 0},
      {"a hole, data, a hole", size / 2 + 12345},
      {"a hole, then data at the end", size - kData},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string source = dir / "src/big.dat";
    WriteFile(source, "");
    {
      std::fstream file(testsupport::ToPath(source),
                        std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(c.dataAt));
      file << std::string(kData, 'd');
    }
    fs::resize_file(testsupport::ToPath(source), size);
    const platform::FileDigest original = platform::DigestFile(source);
    ASSERT_EQ(original.size, size);

    RecordingJob job;
    platform::CopyDirectory(dir / "src", dir / "backup", &job);
    const std::string copy = dir / "backup/big.dat";
    const std::optional<platform::FileDigest> recorded = job.DigestOf(copy);
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(recorded->size, size);
    EXPECT_EQ(recorded->sha256, original.sha256);

    EXPECT_EQ(platform::CopySingleFile(copy, dir / "restored.dat").outcome,
              platform::CopyOutcome::Copied);
    EXPECT_EQ(platform::DigestFile(dir / "restored.dat").sha256, original.sha256);

    // Where the source itself has its holes, so do the copies.
    const std::optional<std::uint64_t> sourceBytes = AllocatedBytes(source);
    ASSERT_TRUE(kWindows || (sourceBytes && *sourceBytes < size / 2))
        << "the test's folder keeps no holes";
    if (sourceBytes) {
      EXPECT_LE(AllocatedBytes(copy).value_or(size), *sourceBytes + 64 * 1024);
      EXPECT_LE(AllocatedBytes(dir / "restored.dat").value_or(size), *sourceBytes + 64 * 1024);
    }
  }
}

}  // namespace
