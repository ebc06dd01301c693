// The file operations behind the backups kept in a folder: removing a tree
// without following links, a folder's entries as they are themselves, and
// comparing files and trees by their bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/testing/faults.h"
#include "support/copy_threads.h"
#include "support/failure_message.h"
#include "support/temp_tree.h"

namespace {

using platform::Comparison;
using platform::Difference;
using testsupport::Exists;
using testsupport::FailureMessage;
using testsupport::ListTree;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// An ordinary constant tested with a plain if, so the branches for both systems are compiled
// everywhere and just one of them runs.
const bool kWindows = platform::kPathSeparator == '\\';

// A relative path as the comparison reports it: '/' in the test's text
// becomes the platform's separator.
std::string Native(std::string path) {
  // The path was passed by value, so rewriting it in place leaves the caller's text alone. Where
  // the separator is '/' already, this changes nothing.
  for (char& c : path)
    if (c == '/') c = platform::kPathSeparator;
  return path;
}

TEST(DeleteTree, RemovesReadOnlyFilesAndFoldersAndDeepPaths) {
  TempDir dir;
  WriteFile(dir / "b/top.dat", "top");
  WriteFile(dir / "b/sub/inner.dat", "inner");
  // On Windows the read-only attribute of a file blocks its deletion, so the deletion has to get
  // past it. On Linux the mode of the folder counts instead, which is why the folder is made
  // read-only further down.
  ASSERT_TRUE(platform::testing::SetReadOnly(dir / "b/sub/inner.dat", true));
  // Deeper than the classic 260 units of Windows.
  std::string deep = "b";
  // Each round adds a separator and a 30-letter name, 31 units: "b" plus 12 * 31 gives 373, past
  // the 300 checked below even before the temporary folder's own path is added. Each single name
  // stays far below the usual limit of 255.
  for (int i = 0; i < 12; ++i) deep += "/" + std::string(30, static_cast<char>('a' + i));
  WriteFile(dir / (deep + "/far.dat"), "far");
  ASSERT_GT((dir / deep).size(), 300u);
  if (!kWindows) {
    // On Linux an entry can be removed only from a folder that may be written, so inner.dat cannot
    // go until its folder's mode has been dealt with. This comes after the files are written,
    // because nothing could be created in the folder afterwards.
    ASSERT_TRUE(platform::testing::SetReadOnly(dir / "b/sub", true));
  }

  platform::DeleteTree(dir / "b");
  EXPECT_FALSE(Exists(dir / "b"));
  EXPECT_TRUE(ListTree(dir.Path()).empty());
  // Gone already: nothing to do, no failure.
  EXPECT_EQ(FailureMessage([&] { platform::DeleteTree(dir / "b"); }), "");
}

TEST(DeleteTree, RemovesALinkInsideAsALinkAndLeavesItsTarget) {
  TempDir dir;
  WriteFile(dir / "elsewhere/keep.dat", "keep");
  WriteFile(dir / "b/own.dat", "own");
  // Both ends must exist first: the files written above create the target folder and the folder
  // "b" that holds the link.
  platform::testing::FolderLink link(dir / "elsewhere", dir / "b/linked");
  if (!link.Made()) GTEST_SKIP() << link.WhyNot();

  // The message is caught rather than asserted at once, since either outcome is accepted on
  // Windows. An empty message means the call did not fail.
  const std::string failure = FailureMessage([&] { platform::DeleteTree(dir / "b"); });
  EXPECT_EQ(ReadFile(dir / "elsewhere/keep.dat"), "keep") << "the link's target is untouched";
  if (!kWindows) {
    EXPECT_EQ(failure, "");
  }
  if (failure.empty()) {
    EXPECT_FALSE(Exists(dir / "b"));
  } else {
    // Where the system offers no way to the link itself (Wine), nothing
    // goes, and the failure names the link.
    EXPECT_EQ(ReadFile(dir / "b/own.dat"), "own");
    // Searching backwards from position 0 can match only at the start, so this is a test for a
    // prefix. The text after the colon comes from the system and is left out of the comparison.
    EXPECT_EQ(failure.rfind("Unable to delete \"" + (dir / "b/linked") + "\": ", 0), 0u) << failure;
  }
  // Checked whichever branch ran: neither a success nor a refusal may have touched what the link
  // leads to.
  EXPECT_EQ(ListTree(dir / "elsewhere"), (std::vector<std::string>{"keep.dat"}));
}

TEST(DeleteTree, OfALinkRemovesTheLinkOnly) {
  TempDir dir;
  WriteFile(dir / "target/keep.dat", "keep");
  platform::testing::FolderLink link(dir / "target", dir / "link");
  if (!link.Made()) GTEST_SKIP() << link.WhyNot();
  // Here the link is the very path handed over, not an entry met on the way, so the check for
  // links has to cover the starting point too.
  const std::string failure = FailureMessage([&] { platform::DeleteTree(dir / "link"); });
  if (!kWindows) {
    EXPECT_EQ(failure, "");
  }
  if (failure.empty()) {
    EXPECT_FALSE(Exists(dir / "link"));
  }
  EXPECT_EQ(ReadFile(dir / "target/keep.dat"), "keep");
}

TEST(ReadDirectory, TellsLinksAndFoldersApart) {
  TempDir dir;
  WriteFile(dir / "f.dat", "f");
  testsupport::MakeDirs(dir / "folder");
  platform::testing::FolderLink link(dir / "folder", dir / "link");
  if (!link.Made()) GTEST_SKIP() << link.WhyNot();
  std::vector<platform::DirectoryEntry> entries = platform::ReadDirectory(dir.Path());
  // Sorting by name makes the indexes below independent of the order in which the system lists a
  // folder. "f.dat" precedes "folder" because '.' sorts before 'o'.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "f.dat");
  EXPECT_FALSE(entries[0].isDirectory || entries[0].isLink);
  EXPECT_EQ(entries[1].name, "folder");
  EXPECT_TRUE(entries[1].isDirectory && !entries[1].isLink);
  EXPECT_EQ(entries[2].name, "link");
  // A link to a folder carries both flags. Code that walks a tree must therefore look at isLink
  // before it descends; isDirectory alone would lead it through the link.
  EXPECT_TRUE(entries[2].isDirectory && entries[2].isLink);

  EXPECT_EQ(FailureMessage([&] {
              platform::ReadDirectory(dir / "none");
            }).rfind("Unable to read directory \"" + (dir / "none") + "\": ", 0),
            0u);
}

TEST(MeasureTree, CountsRegularFilesAndTheirBytesWithoutFollowingLinks) {
  TempDir dir;
  WriteFile(dir / "t/a.dat", "12345");
  WriteFile(dir / "t/sub/b.dat", "123");
  WriteFile(dir / "big/c.dat", std::string(1000, 'x'));
  // There is no skip when the link cannot be made, because the expected numbers are the same
  // without it.
  platform::testing::FolderLink link(dir / "big", dir / "t/sub/link");
  // a.dat and b.dat give 2 files and 5 + 3 = 8 bytes. Following the link would make it 3 files and
  // 1008 bytes.
  const platform::TreeSize size = platform::MeasureTree(dir / "t");
  EXPECT_EQ(size.files, 2u);
  EXPECT_EQ(size.bytes, 8u);
}

TEST(CompareFiles, ByBytesAndPresence) {
  TempDir dir;
  WriteFile(dir / "a", "same bytes");
  WriteFile(dir / "same", "same bytes");
  WriteFile(dir / "oneByte", "same bytez");
  WriteFile(dir / "longer", "same bytes!");
  WriteFile(dir / "empty1", "");
  WriteFile(dir / "empty2", "");
  // Both large files have the same length and differ in their very last byte, so neither the size
  // nor an early part of the contents can settle the answer.
  WriteFile(dir / "large1", std::string(3 << 20, 'q') + "end");
  WriteFile(dir / "large2", std::string(3 << 20, 'q') + "enD");
  testsupport::MakeDirs(dir / "folder");
  // A folder set against a file counts as a difference, not as a missing file. "none" and
  // "nothing" are never created.
  const struct {
    const char* first;
    const char* second;
    Comparison expected;
  } cases[] = {
      {"a", "same", Comparison::Same},          {"a", "a", Comparison::Same},
      {"empty1", "empty2", Comparison::Same},   {"a", "oneByte", Comparison::Differ},
      {"a", "longer", Comparison::Differ},      {"large1", "large2", Comparison::Differ},
      {"a", "folder", Comparison::Differ},      {"none", "a", Comparison::FirstMissing},
      {"a", "none", Comparison::SecondMissing}, {"none", "nothing", Comparison::BothMissing},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::CompareFiles(dir / c.first, dir / c.second), c.expected)
        << c.first << " with " << c.second;
}

// A tree's files read against a size and SHA-256, by one reader moving
// between folders (its kept folder handle changes on the way): a copy that
// should be there, and any file as a restore's target has it.
TEST(TreeReader, ChecksCopiesAndComparesFilesAcrossFolders) {
  TempDir dir;
  const std::string bytes = "same bytes";
  // 2 * 131072 + 5 = 262149 bytes, all alike, so the longer and shorter variants below agree with
  // it as far as they overlap and only their length gives them away.
  const std::string big = std::string((1 << 17) * 2 + 5, 'q');
  for (const char* name : {"top", "a/same", "b/c/same", "a/again"}) WriteFile(dir / name, bytes);
  WriteFile(dir / "a/other", "same bytez");
  WriteFile(dir / "a/longer", bytes + "!");
  WriteFile(dir / "a/shorter", "same byte");
  WriteFile(dir / "a/empty", "");
  WriteFile(dir / "big/same", big);
  WriteFile(dir / "big/longer", big + "q");
  WriteFile(dir / "big/shorter", big.substr(1));
  testsupport::MakeDirs(dir / "a/folder");
  const auto smallDigest = platform::Sha256(bytes);
  const auto bigDigest = platform::Sha256(big);
  // The two result columns part in one row: for a folder at the path, CheckCopy reports the copy
  // as missing, while Compare reports a difference. The order of the rows matters as well, since
  // it takes the one reader from folder to folder, to a folder that does not exist, to a file used
  // as a folder, and back to "a".
  const struct {
    const char* path;
    bool isBig;
    Comparison copy;     // CheckCopy
    Comparison compare;  // Compare
  } cases[] = {
      {"a/same", false, Comparison::Same, Comparison::Same},
      {"b/c/same", false, Comparison::Same, Comparison::Same},
      {"a/other", false, Comparison::Differ, Comparison::Differ},
      {"a/longer", false, Comparison::Differ, Comparison::Differ},
      {"top", false, Comparison::Same, Comparison::Same},
      {"a/shorter", false, Comparison::Differ, Comparison::Differ},
      {"a/folder", false, Comparison::SecondMissing, Comparison::Differ},
      {"a/none", false, Comparison::SecondMissing, Comparison::SecondMissing},
      {"gone/none", false, Comparison::SecondMissing, Comparison::SecondMissing},
      {"a/same/none", false, Comparison::SecondMissing, Comparison::SecondMissing},
      {"big/same", true, Comparison::Same, Comparison::Same},
      {"big/longer", true, Comparison::Differ, Comparison::Differ},
      {"big/shorter", true, Comparison::Differ, Comparison::Differ},
      {"a/again", false, Comparison::Same, Comparison::Same},
  };
  platform::TreeReader reader(dir / "");
  for (const auto& c : cases) {
    const std::uint64_t size = c.isBig ? big.size() : bytes.size();
    const auto& digest = c.isBig ? bigDigest : smallDigest;
    // Both calls are made for each path on the same reader, so the outcome of one, a missing file
    // included, must not colour the next.
    EXPECT_EQ(reader.CheckCopy(c.path, size, digest), c.copy) << "copy " << c.path;
    EXPECT_EQ(reader.Compare(c.path, size, digest), c.compare) << "compare " << c.path;
  }
  EXPECT_EQ(reader.CheckCopy("a/empty", 0, platform::Sha256("")), Comparison::Same);
  // The digest does match the empty file here, so the expected size of 1 alone has to produce the
  // difference.
  EXPECT_EQ(reader.CheckCopy("a/empty", 1, platform::Sha256("")), Comparison::Differ);
}

// Anything but a regular file or a folder where a copy should be is refused
// as the digest of one refuses it, without waiting on it or reading it to an
// end it does not have; as a target file it differs.
TEST(TreeReader, ACopyThatIsNoRegularFileIsRefused) {
  if (kWindows) GTEST_SKIP() << "no FIFOs or devices to link to on Windows";
  TempDir dir;
  testsupport::MakeDirs(dir / "a");
  // Opening a FIFO to read normally waits until something opens it to write, and nothing here
  // does, so a plain open would hang the test.
  ASSERT_EQ(std::system(("mkfifo '" + (dir / "a/pipe") + "'").c_str()), 0);
  std::filesystem::create_symlink("/dev/zero", testsupport::ToPath(dir / "a/zeros"));
  // The digest of 100 zero bytes is what the first 100 bytes of /dev/zero would yield. Reading
  // just the expected size would thus find a match, and the kind of file has to be what refuses
  // it.
  const auto digest = platform::Sha256(std::string(100, '\0'));
  platform::TreeReader reader(dir / "");
  for (const char* name : {"a/pipe", "a/zeros"}) {
    EXPECT_EQ(FailureMessage([&] { reader.CheckCopy(name, 100, digest); }),
              "Unable to read \"" + (dir / name) + "\": Not a regular file");
    // The same two paths raise no failure in Compare, which answers with a difference instead.
    EXPECT_EQ(reader.Compare(name, 100, digest), Comparison::Differ) << name;
  }
}

using Lines = std::vector<std::pair<Difference, std::string>>;

// The fixture has the same name as the function under test, so inside it the function must be
// called with its namespace; the bare name would mean the class.
class CompareTrees : public testsupport::WithCopyThreads {
 protected:
  // The differences CompareTrees reports, on the suite's number of threads.
  Lines Compare(const std::string& source, const std::string& copy) {
    Lines lines;
    // The callback appends without a lock and the tests compare the lines in order. It therefore
    // relies on the calls coming one at a time and in path order, whatever the number of threads.
    platform::CompareTrees(source, copy, Job(), [&](Difference d, const std::string& path) {
      lines.emplace_back(d, path);
    });
    return lines;
  }
};
// Tests written with TEST_P run only for a suite that is instantiated, once for each parameter
// value.
KV_INSTANTIATE_WITH_COPY_THREADS(CompareTrees);

TEST_P(CompareTrees, ReportsEachDifferenceInPathOrder) {
  TempDir dir;
  // Both sides start out identical; the writes after the loops then introduce the differences one
  // by one.
  for (const char* side : {"src", "copy"}) {
    const std::string root = side;
    WriteFile(dir / (root + "/same.dat"), "same");
    WriteFile(dir / (root + "/changed.dat"), "one byte");
    WriteFile(dir / (root + "/sub/deep/same.dat"), "deep");
    WriteFile(dir / (root + "/kind"), "file or folder");
  }
  for (int i = 0; i < 200; ++i)  // enough for every thread to have work
    for (const char* side : {"src", "copy"})
      WriteFile(dir / (std::string(side) + "/many/f" + std::to_string(i)), std::to_string(i));
  WriteFile(dir / "copy/changed.dat", "one bytE");
  // The last character is the letter O, not a zero, so the file keeps its length of three bytes
  // and only its contents differ.
  WriteFile(dir / "copy/many/f150", "15O");
  WriteFile(dir / "src/sub/deep/removed.dat", "removed from the copy");
  WriteFile(dir / "src/gone/a.dat", "a whole folder the copy lacks");
  WriteFile(dir / "copy/added.dat", "only in the copy");
  WriteFile(dir / "copy/more/b.dat", "a folder only in the copy");
  testsupport::MakeDirs(dir / "src/emptyToo");
  // The file has to go first, as a folder of the same name cannot be created while it is there.
  std::filesystem::remove(testsupport::ToPath(dir / "copy/kind"));
  WriteFile(dir / "copy/kind/inside", "a folder where the source has a file");
  // Temporary files of ours are no one's data, on either side.
  WriteFile(dir / "src/.kv-1-2.tmp", "left by a killed copy");
  WriteFile(dir / "copy/.kv-3-4.tmp", "left by a killed copy");

  // Missing means only the source has the entry, Extra only the copy. A folder found on one side
  // is reported once, with a separator at its end, and its contents are not listed: "gone/"
  // appears, "gone/a.dat" does not. A file facing a folder is a single Differs without that
  // separator, and "kind/inside" gets no line.
  EXPECT_EQ(Compare(dir / "src", dir / "copy"),
            (Lines{
                {Difference::Extra, "added.dat"},
                {Difference::Differs, "changed.dat"},
                {Difference::Missing, Native("emptyToo/")},
                {Difference::Missing, Native("gone/")},
                {Difference::Differs, "kind"},
                {Difference::Differs, Native("many/f150")},
                {Difference::Extra, Native("more/")},
                {Difference::Missing, Native("sub/deep/removed.dat")},
            }));
  // Reported paths are relative to the two folders passed in, so the leading "sub" is gone.
  EXPECT_EQ(Compare(dir / "src/sub", dir / "copy/sub"),
            (Lines{{Difference::Missing, Native("deep/removed.dat")}}));
  EXPECT_TRUE(Compare(dir / "src/many", dir / "src/many").empty());
}

TEST_P(CompareTrees, ManyFilesStayInPathOrderAroundNamesThatInterleave) {
  // More files than the comparison holds at once, with differences at both
  // ends and in between, beside names that sort into one another: a file and
  // a folder of one name, a name that extends another, names that differ in
  // case only (one file where case is ignored).
  TempDir dir;
  for (int i = 0; i < 5000; ++i) {
    char name[32];
    // Padding to five digits makes the order by name the same as the order by number. The name
    // also serves as the contents, equal on both sides.
    std::snprintf(name, sizeof name, "many/f%05d", i);
    for (const char* side : {"src/", "copy/"}) WriteFile(dir / (side + std::string(name)), name);
  }
  // A file of the source whose copy is a folder.
  std::filesystem::remove(testsupport::ToPath(dir / "copy/many/f02500"));
  const struct {
    const char* path;
    const char* inSource;  // null: not written there
    const char* inCopy;
  } entries[] = {
      {"many/f00000", "changed", "changeD"},
      {"many/f00000x", nullptr, "extended"},
      {"many/f02500/x", nullptr, "folder in the copy"},
      {"many/f04999", "last", "lasT"},
      {"many/f05000", "one more", nullptr},
      {"a", "a file", nullptr},
      {"a/in", nullptr, "a folder in the copy"},
      {"a.dat", "same", "same"},
      {"a0", nullptr, "after a"},
      {"b/in", "a folder in the source", nullptr},
      {"b", nullptr, "a file in the copy"},
      {"Case.dat", "case", nullptr},
      {"case.dat", nullptr, "case"},
  };
  // These writes come after the bulk files and overwrite some of them, such as f00000 and f04999.
  // The copy's f02500 was removed above so that a folder can take its place.
  for (const auto& e : entries) {
    if (e.inSource != nullptr) WriteFile(dir / (std::string("src/") + e.path), e.inSource);
    if (e.inCopy != nullptr) WriteFile(dir / (std::string("copy/") + e.path), e.inCopy);
  }
  Lines expected{
      {Difference::Differs, "a"},
  };
  // Upper case sorts before lower case by byte value, so "Case.dat" comes ahead of "a". Where case
  // is ignored the two spellings name one file with equal contents, and neither line is expected.
  if (!kWindows) {
    expected.insert(expected.begin(), {Difference::Missing, "Case.dat"});
  }
  expected.insert(expected.end(), {
                                      {Difference::Extra, "a0"},
                                      {Difference::Differs, "b"},
                                  });
  if (!kWindows) {
    expected.push_back({Difference::Extra, "case.dat"});
  }
  // "f00000x" follows "f00000" directly, ahead of f00001, because a name sorts before its own
  // extensions. f02500 gives one line although the copy's folder holds a file.
  expected.insert(expected.end(), {
                                      {Difference::Differs, Native("many/f00000")},
                                      {Difference::Extra, Native("many/f00000x")},
                                      {Difference::Differs, Native("many/f02500")},
                                      {Difference::Differs, Native("many/f04999")},
                                      {Difference::Missing, Native("many/f05000")},
                                  });
  EXPECT_EQ(Compare(dir / "src", dir / "copy"), expected);
}

TEST_P(CompareTrees, TheFirstFileInPathOrderThatCannotBeReadIsRaised) {
  if (kWindows) GTEST_SKIP() << "links are made from the Linux side";
  TempDir dir;
  for (const char* side : {"src", "copy"}) {
    const std::string root = dir / side;
    // These files sort between "b" and "y", so two unreadable places lie far apart in path order.
    // With several threads the later one may be met first, yet the failure raised must be the one
    // in "b".
    for (int i = 0; i < 3000; ++i) WriteFile(root + "/m/f" + std::to_string(i), std::to_string(i));
    testsupport::MakeDirs(root + "/b");
    testsupport::MakeDirs(root + "/y");
    // A link that leads to itself cannot be opened.
    std::filesystem::create_symlink("loop", root + "/y/loop");
  }
  std::filesystem::create_symlink("loop", dir / "src/b/loop");
  // An ordinary file on this side leaves the source's link as the only thing in "b" that cannot be
  // read, which fixes the path in the message.
  WriteFile(dir / "copy/b/loop", "a file in the copy");
  const std::string message = FailureMessage([&] { Compare(dir / "src", dir / "copy"); });
  EXPECT_EQ(message.rfind("Unable to read \"" + (dir / "src/b/loop") + "\": ", 0), 0u) << message;
}

TEST_P(CompareTrees, FollowsLinksOfTheSourceAsTheCopyDoes) {
  TempDir dir;
  WriteFile(dir / "elsewhere/x.dat", "x");
  WriteFile(dir / "src/a.dat", "a");
  platform::testing::FolderLink link(dir / "elsewhere", dir / "src/linked");
  // This link leads back to the folder that contains it, so both the copy and the comparison must
  // come to an end in spite of the cycle.
  platform::testing::FolderLink loop(dir / "src", dir / "src/loop");
  if (!link.Made() || !loop.Made()) GTEST_SKIP() << link.WhyNot() << loop.WhyNot();
  platform::CopyDirectory(dir / "src", dir / "copy");
  EXPECT_EQ(Compare(dir / "src", dir / "copy"), Lines{});
  // The change is made outside "src", in the link's target. It is reported under the link's path,
  // and the copy still has the old contents.
  WriteFile(dir / "elsewhere/x.dat", "y");
  EXPECT_EQ(Compare(dir / "src", dir / "copy"),
            (Lines{{Difference::Differs, Native("linked/x.dat")}}));
}

TEST_P(CompareTrees, AFolderThatCannotBeReadFailsNamingIt) {
  TempDir dir;
  WriteFile(dir / "src/a.dat", "a");
  // A copy folder that does not exist is a failure, not an empty copy: "a.dat" must not simply be
  // reported as missing.
  const std::string message = FailureMessage([&] { Compare(dir / "src", dir / "none"); });
  EXPECT_EQ(message.rfind("Unable to read directory \"" + (dir / "none") + "\": ", 0), 0u)
      << message;
}

}  // namespace
