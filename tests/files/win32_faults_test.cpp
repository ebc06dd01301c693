// The file layer against faults and rules that exist only on Windows: files
// that another program holds open without sharing, the read-only attribute,
// 8.3 short names, drive letters, links to folders and path lengths counted
// in UTF-16 units.
// Built only for Windows; run under Wine.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "maintenance/jobs.h"
#include "platform/files.h"
#include "platform/testing/faults.h"
#include "support/failure_message.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::FolderLink;
using platform::testing::LockedFile;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// System error codes (winerror.h); the tests compare against the platform's
// own text for them, which differs between Windows and Wine.
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorSharingViolation = 32;

using testsupport::FailureMessage;

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// A drive letter that names no drive here, as "Q:", or "" when all are taken.
std::string MissingDrive() {
  for (char letter = 'Q'; letter <= 'Y'; ++letter) {
    std::string drive = std::string(1, letter) + ":";
    std::error_code ec;
    if (!fs::exists(testsupport::ToPath(drive + "\\"), ec)) return drive;
  }
  return "";
}

// Whether the read-only attribute stops the kind of change `change` makes
// to a read-only probe file in `dir` (it does not as root under Wine, where
// the attribute is only the absence of write permission bits).
template <typename F>
bool ReadOnlyStops(const TempDir& dir, F&& change) {
  const std::string probe = dir / "read-only-probe";
  WriteFile(probe, "probe");
  if (!platform::testing::SetReadOnly(probe, true)) return false;
  const bool stopped = !change(probe);
  platform::testing::SetReadOnly(probe, false);
  std::error_code ec;
  fs::remove(testsupport::ToPath(probe), ec);
  return stopped;
}

bool RemoveSucceeds(const std::string& path) {
  std::error_code ec;
  return fs::remove(testsupport::ToPath(path), ec);
}

TEST(LockedFiles, StrictDeleteFailsWithTheSystemText) {
  TempDir dir;
  WriteFile(dir / "scheme.dat", "colours");
  LockedFile lock(dir / "scheme.dat");
  ASSERT_TRUE(lock.Held()) << lock.WhyNot();
  EXPECT_EQ(FailureMessage([&] { platform::DeleteFileStrict(dir / "scheme.dat"); }),
            platform::SystemErrorText(kErrorSharingViolation));
  EXPECT_TRUE(Exists(dir / "scheme.dat"));
}

TEST(LockedFiles, LenientDeleteFailsNamingTheFile) {
  TempDir dir;
  WriteFile(dir / "user.ini", "settings");
  LockedFile lock(dir / "user.ini");
  ASSERT_TRUE(lock.Held()) << lock.WhyNot();
  EXPECT_EQ(FailureMessage([&] { platform::DeleteFileLenient(dir / "user.ini"); }),
            "Unable to delete " + Quoted(dir / "user.ini") + ": " +
                platform::SystemErrorText(kErrorSharingViolation));
  EXPECT_TRUE(Exists(dir / "user.ini"));
}

TEST(LockedFiles, CleanupStopsAtAFileItCannotDeleteAndDoesNotReportItsCategory) {
  TempDir dir;
  WriteFile(dir / "T0002/blocknew/zxg.blk", "watch list");
  WriteFile(dir / "T0002/user.ini", "settings");
  WriteFile(dir / "T0002/mark.dat", "marks");
  LockedFile lock(dir / "T0002/blocknew/zxg.blk");
  ASSERT_TRUE(lock.Held()) << lock.WhyNot();
  ASSERT_TRUE(platform::testing::SetReadOnly(dir / "T0002/user.ini", true));

  std::vector<std::string> status;
  auto sink = [&](const std::string& text) { status.push_back(text); };
  maintenance::CategorySet chosen;
  chosen.set(5);  // 06: blocknew
  EXPECT_EQ(FailureMessage([&] { maintenance::Cleanup(dir / "T0002/", chosen, sink); }),
            "Unable to delete " + Quoted(dir / "T0002/blocknew/zxg.blk") + ": " +
                platform::SystemErrorText(kErrorSharingViolation));
  EXPECT_TRUE(status.empty()) << "the category is not reported cleaned";

  chosen.reset();
  chosen.set(11).set(2);  // 12: user.ini, read-only; 03 first
  EXPECT_EQ(FailureMessage([&] { maintenance::Cleanup(dir / "T0002/", chosen, sink); }),
            "Unable to delete " + Quoted(dir / "T0002/user.ini") + ": " +
                platform::SystemErrorText(kErrorAccessDenied));
  EXPECT_EQ(status, std::vector<std::string>{"提示：标记数据清理完成！"});
  EXPECT_TRUE(Exists(dir / "T0002/user.ini"));
  platform::testing::SetReadOnly(dir / "T0002/user.ini", false);
}

TEST(LockedFiles, CopyOfALockedSourceFailsNamingTheFile) {
  TempDir dir;
  WriteFile(dir / "src/gridtab.dat", "grid");
  WriteFile(dir / "dst/gridtab.dat", "old grid");
  LockedFile lock(dir / "src/gridtab.dat");
  ASSERT_TRUE(lock.Held()) << lock.WhyNot();
  EXPECT_EQ(FailureMessage([&] {
              platform::CopySingleFile(dir / "src/gridtab.dat", dir / "dst/gridtab.dat");
            }),
            "Unable to copy " + Quoted(dir / "src/gridtab.dat") + ": " +
                platform::SystemErrorText(kErrorSharingViolation));
  EXPECT_EQ(ReadFile(dir / "dst/gridtab.dat"), "old grid");
}

TEST(LockedFiles, TreeCopyWithALockedFileFails) {
  TempDir dir;
  WriteFile(dir / "src/blocknew/a.blk", "a");
  WriteFile(dir / "src/blocknew/locked.blk", "b");
  LockedFile lock(dir / "src/blocknew/locked.blk");
  ASSERT_TRUE(lock.Held()) << lock.WhyNot();
  EXPECT_EQ(
      FailureMessage([&] { platform::CopyDirectory(dir / "src/blocknew", dir / "dst/blocknew"); }),
      "Unable to copy " + Quoted(dir / "src/blocknew/locked.blk") + ": " +
          platform::SystemErrorText(kErrorSharingViolation));
  EXPECT_FALSE(Exists(dir / "dst/blocknew/locked.blk"));
}

TEST(ReadOnlyFiles, DeletesFailWithAccessDenied) {
  TempDir dir;
  if (!ReadOnlyStops(dir, RemoveSucceeds))
    GTEST_SKIP() << "the read-only attribute does not stop deleting a file here";
  WriteFile(dir / "scheme.dat", "colours");
  WriteFile(dir / "user.ini", "settings");
  std::string why;
  ASSERT_TRUE(platform::testing::SetReadOnly(dir / "scheme.dat", true, &why)) << why;
  ASSERT_TRUE(platform::testing::SetReadOnly(dir / "user.ini", true, &why)) << why;

  EXPECT_EQ(FailureMessage([&] { platform::DeleteFileStrict(dir / "scheme.dat"); }),
            platform::SystemErrorText(kErrorAccessDenied));
  EXPECT_EQ(FailureMessage([&] { platform::DeleteFileLenient(dir / "user.ini"); }),
            "Unable to delete " + Quoted(dir / "user.ini") + ": " +
                platform::SystemErrorText(kErrorAccessDenied));
  EXPECT_TRUE(Exists(dir / "scheme.dat"));
  EXPECT_TRUE(Exists(dir / "user.ini"));

  platform::testing::SetReadOnly(dir / "user.ini", false);
  EXPECT_EQ(FailureMessage([&] { platform::DeleteFileLenient(dir / "user.ini"); }), "");
  EXPECT_FALSE(Exists(dir / "user.ini"));
}

// A merge into an earlier backup replaces its copies whatever their
// attributes: CopyFileW would refuse a read-only or hidden target, and every
// later backup into the folder would fail. A folder in the target's place,
// or a target another program holds open, still fails, naming the target.
TEST(ReadOnlyFiles, MergeReplacesReadOnlyAndHiddenCopiesAndNamesATargetItCannotReplace) {
  TempDir dir;
  WriteFile(dir / "T0002/user.ini", "v1");
  WriteFile(dir / "T0002/mark.dat", "m1");
  ASSERT_TRUE(platform::testing::SetReadOnly(dir / "T0002/user.ini", true));
  ASSERT_TRUE(platform::testing::SetHidden(dir / "T0002/mark.dat", true));
  maintenance::CategorySet chosen;
  chosen.set(2).set(11);  // 03 mark.dat, 12 user.ini
  auto sink = [](const std::string&) {};
  const std::string target = dir / "bak" + "\\";
  EXPECT_EQ(FailureMessage([&] { maintenance::Backup(dir / "T0002/", target, chosen, sink); }), "");
  // The copies carry the attributes over, as CopyFileW does; the next
  // backup into the same folder replaces them.
  platform::testing::SetReadOnly(dir / "T0002/user.ini", false);
  WriteFile(dir / "T0002/user.ini", "v2");
  WriteFile(dir / "T0002/mark.dat", "m2");
  EXPECT_EQ(FailureMessage([&] { maintenance::Backup(dir / "T0002/", target, chosen, sink); }), "");
  EXPECT_EQ(ReadFile(dir / "bak/user.ini"), "v2");
  EXPECT_EQ(ReadFile(dir / "bak/mark.dat"), "m2");

  WriteFile(dir / "src.dat", "new");
  testsupport::MakeDirs(dir / "folder.dat");
  EXPECT_EQ(FailureMessage([&] { platform::CopySingleFile(dir / "src.dat", dir / "folder.dat"); }),
            "Unable to write " + Quoted(dir / "folder.dat") + ": " +
                platform::SystemErrorText(kErrorAccessDenied));

  WriteFile(dir / "open.dat", "old");
  ASSERT_TRUE(platform::testing::SetReadOnly(dir / "open.dat", true));
  {
    LockedFile lock(dir / "open.dat");
    ASSERT_TRUE(lock.Held()) << lock.WhyNot();
    const std::string message =
        FailureMessage([&] { platform::CopySingleFile(dir / "src.dat", dir / "open.dat"); });
    EXPECT_EQ(message.rfind("Unable to write " + Quoted(dir / "open.dat") + ": ", 0), 0u)
        << message;
  }
  EXPECT_EQ(ReadFile(dir / "open.dat"), "old");
  EXPECT_EQ(
      fs::status(testsupport::ToPath(dir / "open.dat")).permissions() & fs::perms::owner_write,
      fs::perms::none)
      << "the attribute taken off for the move is given back when the move fails";
  for (const std::string& name : testsupport::ListTree(dir.Path()))
    EXPECT_EQ(name.find(".kv-"), std::string::npos) << "a temporary file is left: " << name;
  platform::testing::SetReadOnly(dir / "open.dat", false);
}

TEST(ShortNames, CosListingDoesNotTakeANameWhoseShortNameEndsInCos) {
  TempDir dir;
  // "c.cosx" has an 8.3 short name ending in ".COS", which the file system's
  // own "*.cos" search would take.
  for (const char* name : {"a.cos", "c.cosx", "Long Name.COS", "longername.cos2"})
    WriteFile(dir / name, name);
  std::vector<std::string> listed = platform::ListFiles(dir.Prefix(), "*.cos");
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{dir / "Long Name.COS", dir / "a.cos"}));
}

TEST(Drives, MissingDriveLetterFailsTheTreeCopyTarget) {
  const std::string drive = MissingDrive();
  if (drive.empty()) GTEST_SKIP() << "every drive letter from Q to Y is in use";
  TempDir dir;
  WriteFile(dir / "blocknew/a.blk", "a");
  EXPECT_EQ(FailureMessage(
                [&] { platform::CopyDirectory(dir / "blocknew", drive + "\\backup\\blocknew"); }),
            platform::kMsgDriveNotFound);
  // As the source, a missing drive is a missing folder.
  EXPECT_EQ(
      FailureMessage([&] { platform::CopyDirectory(drive + "\\T0002\\blocknew", dir / "out"); }),
      platform::kMsgPathNotFound);
  EXPECT_EQ(FailureMessage([&] { platform::ListFiles(drive + "\\T0002\\", "*.cos"); }),
            platform::kMsgPathNotFound);
  EXPECT_FALSE(platform::DirectoryExists(drive + "\\"));
  EXPECT_NE(FailureMessage([&] { platform::ForceDirectories(drive + "\\backup\\"); }), "");
  EXPECT_FALSE(Exists(dir / "out"));
}

TEST(Drives, ColonAfterTheDrivesColonIsAFormatError) {
  TempDir dir;
  WriteFile(dir / "blocknew/a.blk", "a");
  const std::string withColon = dir / "backup:2/blocknew";
  EXPECT_EQ(FailureMessage([&] { platform::CopyDirectory(dir / "blocknew", withColon); }),
            platform::kMsgPathFormat);
  EXPECT_EQ(FailureMessage([&] { platform::CopyDirectory(withColon, dir / "out"); }),
            platform::kMsgPathFormat);
  EXPECT_EQ(FailureMessage([&] { platform::ListFiles(dir / "T0002:", "*.cos"); }),
            platform::kMsgPathFormat);
  EXPECT_EQ(FailureMessage([&] { platform::DeleteFileStrict(dir / "T0002:scheme.dat"); }),
            platform::kMsgPathFormat);
  // The drive's own colon is no fault.
  EXPECT_EQ(FailureMessage([&] { platform::CopyDirectory(dir / "blocknew", dir / "out"); }), "");
  EXPECT_EQ(ReadFile(dir / "out/a.blk"), "a");
}

// A folder path below `base` whose absolute form is `units` UTF-16 units long,
// made of characters that take three bytes in UTF-8.
std::string WidePathOfLength(const std::string& base, std::size_t units) {
  const std::string wide = "\xE6\x95\xB0";  // one UTF-16 unit, three UTF-8 bytes
  std::string path = base + "\\";
  std::size_t length = base.size() + 1;  // the base is ASCII
  while (length < units) {
    if (units - length > 51) {
      for (int i = 0; i < 50; ++i) path += wide;
      path += "\\";
      length += 51;
    } else {
      path += wide;
      ++length;
    }
  }
  return path;
}

TEST(PathLengths, CountedInUtf16Units) {
  TempDir dir;
  ASSERT_LT(dir.Path().size(), 150u);
  const std::string below = WidePathOfLength(dir.Path(), 247);
  const std::string at = WidePathOfLength(dir.Path(), 248);
  ASSERT_GT(below.size(), 248u) << "the UTF-8 text is longer than the limit";
  EXPECT_EQ(FailureMessage([&] { platform::ListFiles(below, "*.*"); }), platform::kMsgPathNotFound);
  EXPECT_EQ(FailureMessage([&] { platform::ListFiles(at, "*.*"); }), platform::kMsgPathTooLong);

  // The extended-length prefix lifts the limit.
  const std::string extended = "\\\\?\\" + WidePathOfLength(dir.Path(), 300);
  EXPECT_EQ(FailureMessage([&] { platform::ListFiles(extended, "*.*"); }),
            platform::kMsgPathNotFound);
}

TEST(PathLengths, FoldersWithLongUnicodeNamesAreCopied) {
  TempDir dir;
  const std::string name = "\xE8\x87\xAA\xE9\x80\x89\xE8\x82\xA1 blocknew";  // 自选股
  WriteFile(dir / (name + "/" + name + ".blk"), "unicode");
  platform::CopyDirectory(dir / name, dir / "out");
  EXPECT_EQ(ReadFile(dir / ("out/" + name + ".blk")), "unicode");
  EXPECT_EQ(platform::ListFiles(dir / "out", "*.blk"),
            std::vector<std::string>{dir / ("out/" + name + ".blk")});
}

// Links to folders. Under Wine they are made on the host, where Wine shows
// them as folder reparse points. Each link goes before its temporary folder.
TEST(FolderLinks, DeletesNeverRemoveWhatALinkPointsTo) {
  TempDir dir;
  WriteFile(dir / "full/keep.dat", "keep");
  testsupport::MakeDirs(dir / "empty");
  FolderLink toFull(dir / "full", dir / "user.ini");
  if (!toFull.Made()) GTEST_SKIP() << toFull.WhyNot();
  FolderLink toEmpty(dir / "empty", dir / "mark.dat");
  FolderLink strict(dir / "empty", dir / "scheme.dat");
  ASSERT_TRUE(toEmpty.Made() && strict.Made()) << toEmpty.WhyNot() << strict.WhyNot();

  for (const char* name : {"user.ini", "mark.dat"}) {
    SCOPED_TRACE(name);
    const std::string message = FailureMessage([&] { platform::DeleteFileLenient(dir / name); });
    if (message.empty()) {
      EXPECT_FALSE(Exists(dir / name)) << "the link itself goes";
    } else {  // where the system cannot remove a link without its target (Wine)
      EXPECT_EQ(message.rfind("Unable to delete " + Quoted(dir / name) + ": ", 0), 0u) << message;
    }
  }
  const std::string message =
      FailureMessage([&] { platform::DeleteFileStrict(dir / "scheme.dat"); });
  if (message.empty()) {
    EXPECT_FALSE(Exists(dir / "scheme.dat"));
  }
  EXPECT_EQ(ReadFile(dir / "full/keep.dat"), "keep");
  EXPECT_TRUE(testsupport::IsDirectory(dir / "empty"));
}

TEST(FolderLinks, ListingSkipsThemAndTheTreeCopyFollowsThem) {
  TempDir dir;
  WriteFile(dir / "elsewhere/a.blk", "a");
  WriteFile(dir / "src/blocknew/top.blk", "t");
  FolderLink link(dir / "elsewhere", dir / "src/blocknew/linked");
  if (!link.Made()) GTEST_SKIP() << link.WhyNot();
  EXPECT_EQ(platform::ListFiles(dir / "src/blocknew", "*.*"),
            std::vector<std::string>{dir / "src/blocknew/top.blk"});
  platform::CopyDirectory(dir / "src/blocknew", dir / "dst/blocknew");
  EXPECT_EQ(testsupport::ListTree(dir / "dst/blocknew"),
            (std::vector<std::string>{"linked/", "linked/a.blk", "top.blk"}));
}

TEST(FolderLinks, ALinkLoopIsWalkedOnce) {
  TempDir dir;
  WriteFile(dir / "src/a", "a");
  FolderLink loop(dir / "src", dir / "src/loop");
  if (!loop.Made()) GTEST_SKIP() << loop.WhyNot();
  platform::CopyDirectory(dir / "src", dir / "dst");
  EXPECT_EQ(testsupport::ListTree(dir / "dst"), (std::vector<std::string>{"a", "loop/"}));
}

TEST(PathLengths, FilesDeepInsideATreeBeyondTheClassicLimitAreCopiedAndDeleted) {
  TempDir dir;
  // The tree's root passes the rules; what lies deep inside it is longer
  // than the classic limit of the file API.
  std::string deep = "blocknew";
  for (char c : {'a', 'b', 'c', 'd'}) deep += "/" + std::string(70, c);
  ASSERT_GT((dir / deep).size(), 300u);
  const std::string extended = "\\\\?\\";  // so that the test itself reaches them on Windows
  WriteFile(extended + (dir / (deep + "/deep.blk")), "deep");

  platform::CopyDirectory(dir / "blocknew", dir / "backup/blocknew");
  std::string copied = dir / "backup/blocknew";
  for (char c : {'a', 'b', 'c', 'd'}) copied += "\\" + std::string(70, c);
  EXPECT_EQ(ReadFile(extended + copied + "\\deep.blk"), "deep");

  platform::DeleteFileLenient(copied + "\\deep.blk");
  EXPECT_FALSE(Exists(extended + copied + "\\deep.blk"));

  // The temporary folder's own clean-up does not reach that deep.
  EXPECT_TRUE(platform::testing::RemoveTree(dir / "blocknew"));
  EXPECT_TRUE(platform::testing::RemoveTree(dir / "backup"));
}

TEST(PathHelpers, FileAndFolderPartsSplitAtBackslashOrColon) {
  EXPECT_EQ(platform::ExtractFileName("D:\\a\\T0002\\s.cos"), "s.cos");
  EXPECT_EQ(platform::ExtractFilePath("D:\\a\\T0002\\s.cos"), "D:\\a\\T0002\\");
  EXPECT_EQ(platform::ExtractFileName("D:s.cos"), "s.cos");
  EXPECT_EQ(platform::ExtractFilePath("D:s.cos"), "D:");
  EXPECT_EQ(platform::ExtractFileName("C:/a/T0002/b.cos"), "b.cos")
      << "Windows takes '/' as a separator too";
  EXPECT_EQ(platform::ExtractFilePath("C:/a/T0002/b.cos"), "C:/a/T0002/");
  const std::string exe = platform::ExecutablePath();
  EXPECT_EQ(exe.substr(exe.size() - 4), ".exe") << exe;
  EXPECT_EQ(platform::MakeAbsolute("C:\\a\\.\\b\\..\\c"), "C:\\a\\c");
}

}  // namespace

namespace {

// Names that Wine shows for Linux files (and a share may list), which joined
// to their folder's path would name another place: every walk refuses them,
// naming the folder and the entry, before anything lands elsewhere. The
// Linux build takes them as the ordinary names they are there.
TEST(UnusableNames, EveryWalkRefusesANameThatLeadsElsewhere) {
  const std::string names[] = {"..\\..\\..\\esc\\pwned", "drive:stream"};
  struct Walk {
    const char* name;
    const char* operation;
    std::function<void(const std::string& folder, const std::string& other)> run;
  };
  const Walk walks[] = {
      {"a tree copy (backup, restore, safety copy)", platform::kOpReadDirectory,
       [](const std::string& folder, const std::string& other) {
         platform::CopyDirectory(folder, other);
       }},
      {"a listing (cleanup, single categories)", platform::kOpReadDirectory,
       [](const std::string& folder, const std::string&) { platform::ListFiles(folder, "*.*"); }},
      {"a comparison (verify, restore)", platform::kOpReadDirectory,
       [](const std::string& folder, const std::string& other) {
         platform::CopyDirectory(folder + "\\sub", other);
         platform::CompareTrees(other, folder, nullptr,
                                [](platform::Difference, const std::string&) {});
       }},
      {"the removal of a tree (prune)", platform::kOpDelete,
       [](const std::string& folder, const std::string&) { platform::DeleteTree(folder); }},
  };
  for (const std::string& name : names) {
    for (const Walk& walk : walks) {
      SCOPED_TRACE(name + ", " + walk.name);
      TempDir dir;
      const std::string folder = dir / "a/b/T0002/blocknew";
      WriteFile(folder + "\\x.blk", "x");
      WriteFile(folder + "\\sub\\y.blk", "y");
      std::string why;
      if (!platform::testing::MakeHostEntry(folder, name, false, "pwned", &why)) {
        // Wine 8 lists no Linux name that holds a backslash.
        std::cout << "not tried: \"" << name << "\": " << why << "\n";
        continue;
      }
      const std::string message = FailureMessage([&] { walk.run(folder, dir / "other"); });
      EXPECT_EQ(message.rfind(walk.operation, 0), 0u) << message;
      EXPECT_NE(message.find("\"" + name + "\""), std::string::npos) << message;
      EXPECT_NE(message.find("blocknew"), std::string::npos) << message;
      EXPECT_FALSE(Exists(dir / "a/esc")) << "nothing is written outside";
      EXPECT_FALSE(Exists(dir / "other/pwned"));
      EXPECT_EQ(ReadFile(folder + "\\x.blk"), "x") << "a removal that is refused removes nothing";
      // Before the test's folder goes: its removal could not reach it.
      EXPECT_TRUE(platform::testing::RemoveHostEntry(folder, name));
    }
  }
}

}  // namespace
