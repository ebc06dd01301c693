/*
 * Checks which names a listing by mask returns, how the returned paths are put together, and which
 * message a bad folder or pattern raises. The tests that touch the disk fill a TempDir of their
 * own and compare the whole result, so an extra entry fails as surely as a lost one. Where several
 * files are expected, both sides go through Sorted, which leaves the order of the listing open.
 * The last test needs no disk and runs a table of names through the mask matcher directly.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/files.h"
#include "support/failure_message.h"
#include "support/temp_tree.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

TEST(Listing, CosPatternTakesWholeNamesInAnyCaseAndNeverFolders) {
  TempDir dir;
  for (const char* name : {"a.cos", "B.COS", "c.Cos", ".cos", "x.cosx", "x.cos.bak", "cos", "y.co"})
    WriteFile(dir / name, name);
  // This folder's name fits the mask, so only its kind can keep it out of the result.
  testsupport::MakeDirs(dir / "folder.cos");
  testsupport::MakeDirs(dir / "sub");
  WriteFile(dir / "sub/inner.cos", "in a sub-folder");

  const std::string p = dir.Prefix();
  EXPECT_EQ(Sorted(platform::ListFiles(p, "*.cos")),
            Sorted({p + ".cos", p + "B.COS", p + "a.cos", p + "c.Cos"}));
}

TEST(Listing, StarDotStarTakesEveryFileAlsoWithoutDot) {
  TempDir dir;
  WriteFile(dir / "noext", "");
  WriteFile(dir / ".hidden", "");
  WriteFile(dir / "a.b.c", "");
  testsupport::MakeDirs(dir / "sub.d");
  const std::string p = dir.Prefix();
  EXPECT_EQ(Sorted(platform::ListFiles(dir.Path(), "*.*")),
            Sorted({p + ".hidden", p + "a.b.c", p + "noext"}));
}

TEST(Listing, ResultJoinsTheFolderAsGiven) {
  TempDir dir;
  testsupport::MakeDirs(dir / "T0002");
  WriteFile(dir / "T0002/s.cos", "");
  testsupport::CurrentDir cwd(dir.Path());
  const char s = platform::kPathSeparator;
  // Not made absolute; a separator is inserted only when missing.
  EXPECT_EQ(platform::ListFiles("T0002", "*.cos"),
            std::vector<std::string>{std::string("T0002") + s + "s.cos"});
  EXPECT_EQ(platform::ListFiles(std::string("T0002") + s, "*.cos"),
            std::vector<std::string>{std::string("T0002") + s + "s.cos"});
  // Here '/' already counts as a separator: none is added, and it comes back as it was written.
  if (s == '\\') {
    EXPECT_EQ(platform::ListFiles("T0002/", "*.cos"), std::vector<std::string>{"T0002/s.cos"});
  }
}

TEST(Listing, Failures) {
  TempDir dir;
  auto message = [](const std::string& folder, const std::string& pattern) {
    return testsupport::FailureMessage([&] { platform::ListFiles(folder, pattern); });
  };
  EXPECT_EQ(message(dir / "missing", "*.cos"), platform::kMsgPathNotFound);
  EXPECT_EQ(message(dir.Path(), ""), platform::kMsgInvalidPattern);
  EXPECT_EQ(message(dir.Path(), "a|b"), platform::kMsgInvalidPattern);
  EXPECT_EQ(message(dir.Path(), "sub/x"), platform::kMsgInvalidPattern);
  EXPECT_EQ(message("", "*.cos"), platform::kMsgInvalidPathChars);
  WriteFile(dir / "file", "");
  EXPECT_EQ(message(dir / "file", "*.*"), platform::kMsgPathNotFound) << "a file is not a folder";
}

TEST(Listing, MaskMatching) {
  struct {
    const char* name;
    const char* mask;
    bool matches;
  } cases[] = {
      {"a.cos", "*.cos", true},
      {"A.COS", "*.cos", true},
      {".cos", "*.cos", true},
      {"a.cosx", "*.cos", false},
      {"a.cos.bak", "*.cos", false},
      {"acos", "*.cos", false},
      {"noext", "*.*", true},
      {"x", "?", true},
      {"xy", "?", false},
      {"a.b.cos", "*.cos", true},
      {"Ä.cos", "*.cos", true},
      {"ä.COS", "ä.cos", true},
      {"Ä.cos", "ä.cos", false},  // only the letters a to z fold
      {"é", "?", true},
      {"é", "??", false},
      {"é.cos", "?.cos", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::MatchesMask(c.name, c.mask), c.matches) << c.name << " ~ " << c.mask;
}

}  // namespace
