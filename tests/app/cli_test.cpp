/*
 * Checks the command line inside the test process, by exit code and by the text sent to each
 * stream. The Cli helper passes an argument list to RunCommandLine with two string streams and
 * hands back what came out; one table test asks ParseCommandLine directly instead, so no job runs
 * there. The codes split three ways: 0 for success or help, 1 for a valid call whose work fails, 2
 * for wrong usage. Tests that need files build them in a TempDir, except that the default-target
 * test also makes folders beside the test program and has to remove them itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "app/cli.h"
#include "maintenance/jobs.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "support/temp_tree.h"

namespace {

using testsupport::Exists;
using testsupport::TempDir;
using testsupport::WriteFile;

struct Result {
  int code;
  std::string out, err;
};

// The list starts at the command, with no program name in front, so an empty list stands for a
// call without arguments.
Result Cli(std::vector<std::string> args) {
  std::ostringstream out, err;
  int code = RunCommandLine(args, out, err);
  return {code, out.str(), err.str()};
}

TEST(CommandLine, WrongUsageExitsTwoWithUsage) {
  // Categories run from 1 to 13, so 0 and 14 sit just outside each end. The form 001 is refused,
  // although 01 is accepted as category 1 in the backup test below.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"restore"},
      {"backup"},            // no --from
      {"backup", "--from"},  // no value
      {"backup", "--from", "a", "--from", "b"},
      {"backup", "--from", "a", "0"},
      {"backup", "--from", "a", "14"},
      {"backup", "--from", "a", "001"},
      {"backup", "--from", "a", "x1"},
      {"backup", "--dest", "a"},  // an option of the other command
      {"cleanup"},
      {"cleanup", "--dest", "a", "--to", "b"},
      {"--version", "backup"},  // --version stands alone
      {"backup", "--from", "a", "--version"},
  };
  for (const auto& args : wrong) {
    Result r = Cli(args);
    // Brackets round each argument keep the boundaries visible in a failure message: backup and
    // --from show as [backup][--from], and an empty argument would show as [].
    std::string shown;
    for (const auto& a : args) shown += "[" + a + "]";
    EXPECT_EQ(r.code, 2) << shown;
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << shown;
    // Usage after a mistake belongs on the error stream alone, so output piped elsewhere stays
    // empty. Help that was asked for goes the other way, to the output stream with exit code 0.
    EXPECT_EQ(r.out, "") << shown;
  }
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"backup", "--help"}, {"cleanup", "-h"}}) {
    Result help = Cli(args);
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("usage:"), std::string::npos);
    EXPECT_NE(help.out.find("--version"), std::string::npos);
  }
}

// The parser alone, as the fuzz target calls it: which calls are valid, and
// for the others the reason given. It runs nothing.
TEST(CommandLine, ParseCommandLineGivesTheReasonOfWrongUsage) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> reason;  // none: a valid call
  };
  // Rows with several mistakes also fix which reason wins. A bare backup lacks both source and
  // category, and the source is reported; backup with --dest lacks them too, but the foreign
  // option is reported first. Short options may be joined, so -nv is valid and -nx blames only -x.
  // After -- a leading dash no longer marks an option, which is why -1 is judged there as a
  // category. Help wins over other mistakes, but not when it stands where --from expects its
  // value.
  const Case cases[] = {
      {{"backup", "--from", "a", "1"}, std::nullopt},
      {{"backup", "--from=a", "--to=b", "07", "13", "all", "1"}, std::nullopt},
      {{"restore", "--to", "b", "--from", "a", "-nv", "12"}, std::nullopt},
      {{"restore", "--from", "a", "--to", "b", "--safety-into", "r", "--force", "all"},
       std::nullopt},
      {{"restore", "--from", "a", "--to", "b", "--no-safety-copy", "12"}, std::nullopt},
      {{"restore", "--from", "a", "--to", "b", "--no-safety-copy", "--safety-into", "r", "12"},
       "option --no-safety-copy cannot go with --safety-into"},
      {{"backup", "--from", "a", "--force", "12"}, "option --force does not belong to backup"},
      {{"cleanup", "--dest", "", "--skip-missing", "--", "3"}, std::nullopt},
      // verify checks every category when it names none.
      {{"verify", "--backup", "b"}, std::nullopt},
      {{"verify", "--backup", "b", "--against", "s"}, std::nullopt},
      {{"cleanup", "-h"}, std::nullopt},  // help wins over what is missing
      {{"backup", "--help", "--bogus"}, std::nullopt},
      {{"backup", "-nh"}, std::nullopt},
      {{"--help", "anything"}, std::nullopt},
      {{"--version"}, std::nullopt},
      // No category: the job would do nothing and say done.
      {{"backup", "--from", "a"}, "no category chosen: name one or more of 1 to 13, or all"},
      {{"cleanup", "--dest", "a", "-n"}, "no category chosen: name one or more of 1 to 13, or all"},
      {{"restore", "--from", "a", "--to", "b", "--"},
       "no category chosen: name one or more of 1 to 13, or all"},
      // A value that starts with '-' is an option the user forgot a value before.
      {{"backup", "--from", "a", "--to", "-n", "12"},
       "the value of --to cannot start with '-': '-n'"},
      {{"backup", "--from", "--help", "12"}, "the value of --from cannot start with '-': '--help'"},
      {{"cleanup", "--dest=-x", "12"}, "the value of --dest cannot start with '-': '-x'"},
      {{"backup", "--from", "a", "--", "-1"},
       "not a category: '-1' (a number from 1 to 13, or all)"},
      {{"backup", "--from", "a", "14"}, "not a category: '14' (a number from 1 to 13, or all)"},
      {{"backup", "--from", "a", "0"}, "not a category: '0' (a number from 1 to 13, or all)"},
      {{"backup", "--from", "a", "001"}, "not a category: '001' (a number from 1 to 13, or all)"},
      {{"backup", "--from", "a", "x1"}, "not a category: 'x1' (a number from 1 to 13, or all)"},
      {{"backup", "--from", "a", "ALL"}, "not a category: 'ALL' (a number from 1 to 13, or all)"},
      {{}, "no command given"},
      {{"frob"}, "unknown command 'frob'"},
      {{"--frob"}, "unknown option '--frob'"},
      {{"-v", "backup"},
       "the command (backup, restore, cleanup, list or verify) comes before '-v'"},
      {{"backup"}, "backup needs --from SOURCE"},
      {{"restore", "--from", "a", "1"}, "restore needs --to FOLDER"},
      {{"cleanup", "1"}, "cleanup needs --dest FOLDER"},
      {{"backup", "--from"}, "option --from needs a value"},
      {{"backup", "--from", "a", "--from", "b", "1"}, "option --from given twice"},
      {{"backup", "--dest", "a"}, "option --dest does not belong to backup"},
      {{"cleanup", "--dest", "a", "--to", "b"}, "option --to does not belong to cleanup"},
      {{"backup", "--from", "a", "--verbose=yes"}, "option --verbose takes no value"},
      {{"backup", "--from", "a", "-nx"}, "unknown option '-x'"},
      {{"--help=x"}, "option --help takes no value"},
      {{"--version", "backup"}, "--version stands alone, without 'backup'"},
      {{"backup", "--from", "a", "--version"}, "--version stands alone, without a command"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "]";
    // The whole optional is compared, so a valid call that yields a reason fails just as a wrong
    // call that yields none, and the wording must match exactly.
    EXPECT_EQ(ParseCommandLine(c.args), c.reason) << shown;
  }
}

// Wrong usage runs nothing: no folder is made, no file copied or deleted.
TEST(CommandLine, WrongUsageTouchesNothing) {
  TempDir dir;
  WriteFile(dir / "T0002/user.ini", "u");
  const std::string source = dir / "T0002" + platform::kPathSeparator;
  const std::string target = dir / "bak" + platform::kPathSeparator;
  // The source folder exists in each row, so a missing category, or -n in the place of a folder,
  // is what has to stop the call. If it got through, the job would have real files to work on.
  const std::vector<std::vector<std::string>> calls = {
      {"backup", "--from", source, "--to", target},
      {"backup", "--from", source, "--to", "-n", "12"},
      {"cleanup", "--dest", source},
      {"restore", "--from", source, "--to", target},
  };
  for (const auto& args : calls) {
    const Result r = Cli(args);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(Exists(dir / "bak"));
    // A relative path, looked up in the working directory: a backup that took -n as its target
    // would create the folder there, not under the TempDir.
    EXPECT_FALSE(Exists("-n"));
    EXPECT_EQ(testsupport::ReadFile(dir / "T0002/user.ini"), "u");
  }
}

// --version reads the running program's own record. This test program
// carries none (the real program's output is checked by running it), so here
// it must fail, naming the file, rather than print a version it did not read.
TEST(CommandLine, VersionWithoutARecordFailsNamingTheProgram) {
  Result r = Cli({"--version"});
  // The call itself is valid, so the failure is 1 and not the 2 of wrong usage.
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "Unable to read the version of \"" + platform::ExecutablePath() +
                       "\": the file has no version record.\n");
  EXPECT_EQ(r.out, "");
}

TEST(CommandLine, BackupPrintsEachStatusLineInNumberOrder) {
  TempDir dir;
  WriteFile(dir / "T0002/user.ini", "u");
  WriteFile(dir / "T0002/scheme.dat", "s");
  const std::string target = dir / "bak" + platform::kPathSeparator;
  // Categories are given out of order and one of them twice: 01 and 1 are the same. The expected
  // output has the line of category 1 once, ahead of that of 12, then the closing line.
  Result r = Cli({"backup", "--from", dir / "T0002" + platform::kPathSeparator, "--to", target,
                  "12", "01", "1"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      r.out,
      "提示：配色方案文件备份完成！\n提示：用户配置文件备份完成！\n提示：所选项目全部备份完成！\n");
  EXPECT_TRUE(Exists(dir / "bak/user.ini"));
  EXPECT_TRUE(Exists(dir / "bak/scheme.dat"));
}

TEST(CommandLine, FailurePrintsTheErrorBoxTextAndExitsOne) {
  TempDir dir;
  WriteFile(dir / "T0002/gridtab.dat", "g");
  // Category 5 finds its gridtab.dat, but the blocknew folder of category 6 was not created, so
  // the job fails after one category is done.
  Result r = Cli({"backup", "--from=" + dir / "T0002" + platform::kPathSeparator,
                  "--to=" + dir / "bak" + platform::kPathSeparator, "5", "6"});
  EXPECT_EQ(r.code, 1);
  // The error box's text, then the category and its folder.
  EXPECT_EQ(r.err, "The specified path was not found.\ncategory 06 (自选股等板块): no folder \"" +
                       dir / "T0002" + platform::kPathSeparator +
                       "blocknew\"; --skip-missing passes over missing categories\n");
  // Cuts out the last line. Starting the search at size - 2 skips the final newline: for "a\nb\n"
  // it starts at 2, finds the newline at 1 and leaves "b\n". With a single line rfind gives npos,
  // and npos + 1 wraps to 0, which keeps the whole text. The closing line must not appear after a
  // failure.
  EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "提示：行情标签设置备份完成！\n")
      << "the last line is that of the last category done";
}

TEST(CommandLine, CleanupAndItsRefusalOfAnEmptyPrefix) {
  TempDir dir;
  WriteFile(dir / "T0002/mark.dat", "m");
  Result r = Cli({"cleanup", "--dest", dir / "T0002" + platform::kPathSeparator, "3"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "提示：标记数据清理完成！\n提示：所选项目全部清理完成！\n");
  EXPECT_FALSE(Exists(dir / "T0002/mark.dat"));

  // The parser accepts an empty --dest value, so the refusal comes when the command runs: exit
  // code 1 with the message from maintenance, and no usage text.
  r = Cli({"cleanup", "--dest", "", "all"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, std::string(maintenance::kNoPathChosen) + "\n");
  EXPECT_EQ(r.out, "");
}

TEST(CommandLine, DefaultTargetIsANewStampedFolderBesideTheProgramEachTime) {
  namespace fs = std::filesystem;
  auto stampedFolders = [] {
    // The set serves twice: for the lookup in the earlier snapshot, and for its ascending order,
    // on which the indexes into made rely further down.
    std::set<std::string> found;
    const std::string folder = platform::ExtractFilePath(platform::ExecutablePath());
    for (const auto& entry : fs::directory_iterator(testsupport::ToPath(folder))) {
      // Only folders whose name is exactly 14 digits count, so other things beside the program are
      // passed over.
      std::string name = testsupport::FromPath(entry.path().filename());
      if (entry.is_directory() && name.size() == 14 &&
          std::all_of(name.begin(), name.end(),
                      [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        found.insert(testsupport::FromPath(entry.path()));
    }
    return found;
  };
  TempDir source;
  WriteFile(source / "user.ini", "u");
  // Stamped folders may already lie beside the program; this snapshot keeps them out of the
  // comparison and out of the removal at the end.
  const auto before = stampedFolders();
  // Taken before the first backup and again after the second, the two stamps bracket both folder
  // names. Strings of 14 digits sort as text in the same order as numbers. The upper bound also
  // means that the second backup may not get a free name by using a stamp ahead of the clock.
  const std::string earliest = platform::BackupStamp();
  // Two backups at once: each gets a folder of its own, and says which.
  const Result first = Cli({"backup", "--from", source.Prefix(), "12"});
  const Result second = Cli({"backup", "--from", source.Prefix(), "12"});
  const std::string latest = platform::BackupStamp();
  ASSERT_EQ(first.code, 0) << first.err;
  ASSERT_EQ(second.code, 0) << second.err;

  std::vector<std::string> made;
  for (const std::string& folder : stampedFolders())
    if (!before.count(folder)) made.push_back(folder);
  // An ASSERT, because made[0] and made[1] are read below and would be out of range with fewer
  // folders.
  ASSERT_EQ(made.size(), 2u) << "a new folder beside the program for each backup";
  for (const std::string& folder : made) {
    const std::string stamp = platform::ExtractFileName(folder);
    EXPECT_LE(earliest, stamp);
    EXPECT_GE(latest, stamp);
    EXPECT_EQ(testsupport::ReadFile(folder + platform::kPathSeparator + "user.ini"), "u");
  }
  // The folder's path follows the closing text.
  const std::string closing = "提示：用户配置文件备份完成！\n提示：所选项目全部备份完成！\n";
  // The folders share one parent and made is in ascending order, so made[0] has the smaller stamp
  // and must be the one the first backup printed.
  EXPECT_EQ(first.out, closing + made[0] + platform::kPathSeparator + "\n");
  EXPECT_EQ(second.out, closing + made[1] + platform::kPathSeparator + "\n");
  // These folders lie outside the TempDir, and only the ones found new are removed.
  for (const std::string& folder : made) fs::remove_all(testsupport::ToPath(folder));
}

}  // namespace
