// Folder prefixes as the user types them: a folder typed without its final
// separator is that folder, as source, target, cleanup folder and restore's
// backup; what names no folder stays glued to the names. And the target the
// program makes: a new folder claimed for every backup.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "job_fixture.h"

namespace {

using jobtest::Chosen;
using jobtest::RunJob;
using testsupport::Exists;
using testsupport::ListBackup;
using testsupport::ListTree;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kSep(1, platform::kPathSeparator);
const bool kWindows = platform::kPathSeparator == '\\';

// A T0002 folder with a single file, a folder category and a pattern file.
void WriteT0002(const TempDir& dir) {
  WriteFile(dir / "T0002/user.ini", "ini");
  WriteFile(dir / "T0002/blocknew/zxg.blk", "zxg");
  WriteFile(dir / "T0002/a.cos", "cos");
}
const maintenance::CategorySet kThree = Chosen({6, 11, 12});
const std::vector<std::string> kThreeCopied = {"a.cos", "blocknew/", "blocknew/zxg.blk",
                                               "user.ini"};

TEST(Prefixes, WhatEachTypedPrefixBecomes) {
  TempDir dir;
  WriteT0002(dir);
  const std::string t0002 = dir / "T0002";
  struct Case {
    std::string typed, source, target;
  };
  const std::vector<Case> cases = {
      {t0002, t0002 + kSep, t0002 + kSep},
      {t0002 + kSep, t0002 + kSep, t0002 + kSep},
      {t0002 + "/", t0002 + "/", t0002 + "/"},  // '/' ends a prefix on both systems
      {dir / "T0002/user.ini", dir / "T0002/user.ini", dir / "T0002/user.ini" + kSep},
      {dir / "new", dir / "new", dir / "new" + kSep},
      {"", "", ""},
      // Pasted in one pair of quotes ("copy as path"): the path, then the
      // rules above.
      {'"' + t0002 + '"', t0002 + kSep, t0002 + kSep},
      {'"' + t0002 + kSep + '"', t0002 + kSep, t0002 + kSep},
      {"\"\"", "", ""},
      // Any other quote stays, for the path rules to refuse.
      {'"' + t0002, '"' + t0002, '"' + t0002 + kSep},
      {t0002 + '"', t0002 + '"', t0002 + '"' + kSep},
      {"\"a\"b\"", "\"a\"b\"", "\"a\"b\"" + kSep},
      {"\"", "\"", "\"" + kSep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(maintenance::SourcePrefix(c.typed), c.source);
    EXPECT_EQ(maintenance::TargetPrefix(c.typed), c.target);
  }
  EXPECT_TRUE(maintenance::EndsInSeparator("a/"));
  EXPECT_FALSE(maintenance::EndsInSeparator("a"));
  EXPECT_FALSE(maintenance::EndsInSeparator(""));
  EXPECT_EQ(maintenance::EndsInSeparator("a\\"), kWindows);
  EXPECT_EQ(maintenance::EndsInSeparator("C:"), kWindows);
  if (kWindows) {
    // Windows trims trailing spaces of a name; tested with the separator
    // added, "T0002 " is no folder, and stays glued.
    EXPECT_EQ(maintenance::SourcePrefix(t0002 + " "), t0002 + " ");
  }
}

// Backups, cleanups and restores with the folders typed with and without
// their final separators: each is the folder.
TEST(Prefixes, TypedFoldersAreFoldersInEveryJob) {
  for (const bool sourceSep : {false, true}) {
    for (const bool targetSep : {false, true}) {
      SCOPED_TRACE(std::string("source ") + (sourceSep ? "with" : "without") + ", target " +
                   (targetSep ? "with" : "without") + " separator");
      TempDir dir;
      WriteT0002(dir);
      const std::string source = dir / "T0002" + (sourceSep ? kSep : "");
      const std::string target = dir / "out3" + (targetSep ? kSep : "");
      auto run = RunJob([&](auto& sink) { maintenance::Backup(source, target, kThree, sink); });
      EXPECT_EQ(run.failure, "");
      EXPECT_EQ(ListBackup(dir / "out3"), kThreeCopied);
      EXPECT_FALSE(Exists(dir / "out3user.ini"));
      EXPECT_FALSE(Exists(dir / "out3blocknew"));
      EXPECT_EQ(ListTree(dir.Path()).size(), 12u)
          << "T0002 and out3 with 4 entries each, out3's record, nothing else";

      // Back into a second T0002 from the backup just made.
      WriteFile(dir / "back/keep.txt", "k");
      const std::string backup = dir / "out3" + (sourceSep ? kSep : "");
      const std::string back = dir / "back" + (targetSep ? kSep : "");
      jobtest::Recorder recorder;
      maintenance::Restore(backup, back, kThree, recorder);
      EXPECT_EQ(recorder.status.back(), maintenance::kBackupDone);
      EXPECT_EQ(ListTree(dir / "back").size(), kThreeCopied.size() + 1);

      const std::string dest = dir / "T0002" + (targetSep ? kSep : "");
      run = RunJob([&](auto& sink) { maintenance::Cleanup(dest, Chosen({6, 11, 12}), sink); });
      EXPECT_EQ(run.failure, "");
      EXPECT_EQ(ListTree(dir / "T0002"), std::vector<std::string>{"blocknew/"});
    }
  }
}

// Pasted in quotes, source, target and cleanup folder are the folders;
// a lone quote is an invalid character, as it always was. (At the end: a
// lone quote before "C:" breaks the colon's rule first on Windows.)
TEST(Prefixes, QuotedPrefixesAreTheirPathsInEveryJob) {
  TempDir dir;
  WriteT0002(dir);
  const std::string source = '"' + (dir / "T0002") + '"';
  const std::string target = '"' + (dir / "out") + '"';
  auto run = RunJob([&](auto& sink) { maintenance::Backup(source, target, kThree, sink); });
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(ListBackup(dir / "out"), kThreeCopied);
  run = RunJob([&](auto& sink) { maintenance::Cleanup(target, kThree, sink); });
  EXPECT_EQ(run.failure, "");
  EXPECT_EQ(ListBackup(dir / "out"), std::vector<std::string>{"blocknew/"});

  run = RunJob([&](auto& sink) {
    maintenance::Backup(dir / "T0002" + '"' + kSep, dir / "out2", kThree, sink);
  });
  EXPECT_EQ(run.failure, "Invalid characters in path.");
  EXPECT_FALSE(Exists(dir / "out2"));
  run = RunJob([&](auto& sink) { maintenance::Cleanup(dir / "T0002" + '"' + kSep, kThree, sink); });
  EXPECT_EQ(run.failure, "Invalid characters in path.");
  EXPECT_EQ(ListTree(dir / "T0002"), kThreeCopied);
}

// A target that names an existing file fails, naming it, and writes nothing
// beside it; as a source such a prefix names no folder and stays glued.
TEST(Prefixes, APrefixNamingAFile) {
  TempDir dir;
  WriteT0002(dir);
  const std::string file = dir / "T0002/user.ini";
  auto run = RunJob([&](auto& sink) { maintenance::Backup(dir / "T0002", file, kThree, sink); });
  EXPECT_EQ(run.failure.rfind("Unable to create directory \"" + file + kSep + "\": ", 0), 0u)
      << run.failure;
  EXPECT_TRUE(run.status.empty());
  EXPECT_EQ(ListTree(dir / "T0002"),
            (std::vector<std::string>{"a.cos", "blocknew/", "blocknew/zxg.blk", "user.ini"}));
  EXPECT_EQ(ReadFile(file), "ini");

  // Glued: "user.ini" + "user.ini" is not there, so there is nothing to
  // copy, and no target is made for it.
  run = RunJob([&](auto& sink) { maintenance::Backup(file, dir / "out", Chosen({12}), sink); });
  EXPECT_EQ(run.failure,
            "Unable to back up from \"" + file + "\": the folder holds none of category 12.");
  EXPECT_FALSE(Exists(dir / "out"));
}

// Each claim makes a folder of its own, also two in one second.
TEST(ClaimBackupTarget, TwoClaimsInOneSecondGiveTwoFolders) {
  TempDir dir;
  const std::string root = dir.Prefix();
  const std::string first = maintenance::ClaimBackupTarget(root, false);
  const std::string second = maintenance::ClaimBackupTarget(root, false);
  EXPECT_NE(first, second);
  for (const std::string& claimed : {first, second}) {
    EXPECT_EQ(maintenance::BackupTargetFolder(claimed), root) << claimed;
    EXPECT_TRUE(testsupport::IsDirectory(claimed)) << claimed;
  }
  EXPECT_EQ(ListTree(dir.Path()).size(), 2u);
}

TEST(ClaimBackupTarget, MakesItsFolderOnlyWhenAsked) {
  TempDir dir;
  const std::string missing = dir / "sticks/usb" + kSep;
  try {
    maintenance::ClaimBackupTarget(missing, false);
    ADD_FAILURE() << "claimed inside a folder that is not there";
  } catch (const platform::Failure& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unable to create directory \"" + missing, 0), 0u)
        << e.what();
  }
  EXPECT_FALSE(Exists(dir / "sticks"));
  const std::string made = maintenance::ClaimBackupTarget(missing, true);
  EXPECT_EQ(maintenance::BackupTargetFolder(made), missing);
  EXPECT_TRUE(testsupport::IsDirectory(made));
}

}  // namespace
