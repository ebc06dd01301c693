// The backups kept in one folder: which entries are stamped backups, the
// list of them, removing the oldest, and checking one against its source.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "job_fixture.h"
#include "maintenance/backups.h"
#include "maintenance/jobs.h"
#include "platform/testing/faults.h"
#include "support/failure_message.h"
#include "support/temp_tree.h"

namespace {

using jobtest::Chosen;
using platform::Difference;
using testsupport::Exists;
using testsupport::FailureMessage;
using testsupport::ListTree;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

std::string Native(std::string path) {
  for (char& c : path)
    if (c == '/') c = platform::kPathSeparator;
  return path;
}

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
  for (const auto& c : cases) EXPECT_EQ(maintenance::IsBackupStamp(c.name), c.stamp) << c.name;
}

// A root such as scheduled backups fill: stamped backups with a few files,
// and, on request, entries that look like backups and are not.
struct Root {
  TempDir dir;
  std::string root = dir / "root";
  std::unique_ptr<platform::testing::FolderLink> link;

  explicit Root(const std::vector<std::string>& stamps) {
    testsupport::MakeDirs(root);
    for (const std::string& stamp : stamps)
      WriteFile(root + Native("/" + stamp + "/user.ini"), stamp);
  }
  std::string Prefix(const std::string& name) const {
    return root + platform::kPathSeparator + name + platform::kPathSeparator;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const platform::DirectoryEntry& e : platform::ReadDirectory(root)) names.push_back(e.name);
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
    link = std::make_unique<platform::testing::FolderLink>(dir / "outside/20000101000001",
                                                           root + Native("/20000101000002"));
    std::vector<std::string> names = {"20000101000000", "20260230000000", "20261324000000",
                                      "2026122400000"};
    if (link->Made()) names.push_back("20000101000002");  // a link to a stamped folder
    return names;
  }
};

TEST(ListBackups, NewestFirstWithCategoriesFilesAndBytes) {
  Root r({"20261201080000", "20261224230000"});
  WriteFile(r.root + Native("/20261224230000/blocknew/a.blk"), "12345");
  WriteFile(r.root + Native("/20261224230000/blocknew/sub/b.blk"), "67");
  WriteFile(r.root + Native("/20261224230000/PriLoc.dat"), "4");
  WriteFile(r.root + Native("/20261224230000/One.COS"), "c");
  testsupport::MakeDirs(r.root + Native("/20261201080000/pad"));
  r.AddLookAlikes();

  const std::vector<maintenance::BackupInfo> list = maintenance::ListBackups(r.root);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].stamp, "20261224230000");
  EXPECT_EQ(list[0].folder, r.Prefix("20261224230000"));
  EXPECT_EQ(list[0].categories, Chosen({4, 6, 11, 12}));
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
    EXPECT_EQ(message.rfind("Unable to read directory \"" + root + "\": ", 0), 0u) << message;
  }
}

struct PruneCase {
  int keep;
  std::vector<std::string> left;  // stamped backups left, besides the look-alikes
};

class PruneBackups : public ::testing::TestWithParam<PruneCase> {};

INSTANTIATE_TEST_SUITE_P(
    Keep, PruneBackups,
    ::testing::Values(
        // The one just made is 20261224230000; 29991231000000 is from a clock
        // once wrong, and never pushes it out.
        PruneCase{1, {"20261224230000"}}, PruneCase{2, {"20261224230000", "29991231000000"}},
        PruneCase{3, {"20261201080000", "20261224230000", "29991231000000"}},
        PruneCase{9, {"20251231235959", "20261201080000", "20261224230000", "29991231000000"}}),
    [](const auto& info) { return "keep" + std::to_string(info.param.keep); });

TEST_P(PruneBackups, RemovesTheOldestStampedBackupsOnly) {
  Root r({"20251231235959", "20261201080000", "20261224230000", "29991231000000"});
  const std::vector<std::string> lookAlikes = r.AddLookAlikes();
  // A backup whose user made a file read-only, and one deep path.
  ASSERT_TRUE(platform::testing::SetReadOnly(r.root + Native("/20251231235959/user.ini"), true));
  WriteFile(r.root + Native("/20251231235959/extdata/" + std::string(120, 'd') + "/" +
                            std::string(120, 'e') + "/x.dat"),
            "deep");

  std::vector<std::string> heard;
  const std::vector<std::string> removed =
      maintenance::PruneBackups(r.root, GetParam().keep, r.Prefix("20261224230000"),
                                [&](const std::string& folder) { heard.push_back(folder); });

  std::vector<std::string> expected = GetParam().left;
  expected.insert(expected.end(), lookAlikes.begin(), lookAlikes.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(r.Names(), expected);
  EXPECT_EQ(heard, removed);
  // Oldest first, each as the folder prefix of the backup.
  std::vector<std::string> gone;
  for (const char* stamp : {"20251231235959", "20261201080000", "29991231000000"})
    if (std::find(GetParam().left.begin(), GetParam().left.end(), stamp) == GetParam().left.end())
      gone.push_back(r.Prefix(stamp));
  EXPECT_EQ(removed, gone);
  EXPECT_EQ(ReadFile(r.dir / "outside/20000101000001/user.ini"), "a stamped folder elsewhere");
}

TEST(PruneBackupsDryRun, NamesWhatWouldGoAndRemovesNothing) {
  Root r({"20251231235959", "20261201080000", "20261224230000"});
  const std::vector<std::string> before = r.Names();
  const auto removed =
      maintenance::PruneBackups(r.root, 1, r.root + Native("/20261224230000"), nullptr, true);
  EXPECT_EQ(removed,
            (std::vector<std::string>{r.Prefix("20251231235959"), r.Prefix("20261201080000")}));
  EXPECT_EQ(r.Names(), before);
}

TEST(PruneBackups, ALinkInsideABackupGoesAsALink) {
  Root r({"20251231235959", "20261224230000"});
  WriteFile(r.dir / "client/T0002/blocknew/zxg.blk", "the user's own");
  platform::testing::FolderLink link(r.dir / "client/T0002",
                                     r.root + Native("/20251231235959/linked"));
  if (!link.Made()) GTEST_SKIP() << link.WhyNot();
  const std::string failure = FailureMessage(
      [&] { maintenance::PruneBackups(r.root, 1, r.Prefix("20261224230000"), nullptr); });
  EXPECT_EQ(ReadFile(r.dir / "client/T0002/blocknew/zxg.blk"), "the user's own");
  if (platform::kPathSeparator == '/') {
    EXPECT_EQ(failure, "");
  }
  if (failure.empty()) {
    EXPECT_EQ(r.Names(), (std::vector<std::string>{"20261224230000"}));
  } else {  // where the link itself cannot be addressed (Wine), that backup stays whole
    EXPECT_EQ(ReadFile(r.root + Native("/20251231235959/user.ini")), "20251231235959");
    EXPECT_NE(failure.find(Native("20251231235959/linked")), std::string::npos) << failure;
  }
}

// ---- verify ----------------------------------------------------------------------

using Lines = std::vector<std::pair<std::string, std::string>>;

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
  std::filesystem::remove_all(testsupport::ToPath(dir / "backup/tpool"));
  WriteFile(dir / "T0002/sub/deep2.cos", "not directly in the folder: not category 11");

  EXPECT_EQ(VerifyLines(backup, source, all), (Lines{
                                                  {"missing", "PriGS.dat"},
                                                  {"differs", Native("blocknew/sub/inner.dat")},
                                                  {"extra", Native("pad/new.sp")},
                                                  {"missing", Native("tpool/")},
                                                  {"extra", "extra.cos"},
                                                  {"missing", "user.ini"},
                                              }));
  EXPECT_EQ(VerifyLines(backup, source, Chosen({1, 2, 3, 5, 8, 10, 13})), Lines{});
  EXPECT_EQ(VerifyLines(backup + platform::kPathSeparator, source, Chosen({12})),
            (Lines{{"missing", "user.ini"}}));

  const std::string message =
      FailureMessage([&] { maintenance::Verify(dir / "none", source, all, nullptr); });
  EXPECT_EQ(message.rfind("Unable to read directory \"" + (dir / "none") + "\": ", 0), 0u)
      << message;
}

}  // namespace
