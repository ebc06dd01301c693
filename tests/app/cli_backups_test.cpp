// The command line of scheduled backups: backup --into ROOT [--keep N], list
// and verify, each as a table of cases run in-process.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "app/cli.h"
#include "maintenance/backups.h"
#include "maintenance/jobs.h"
#include "maintenance/record.h"
#include "platform/files.h"
#include "platform/record_files.h"
#include "platform/testing/faults.h"
#include "support/temp_tree.h"

namespace {

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// What one in-process run leaves behind: the exit code and the whole text of both streams, kept
// apart so that a test can demand that one of them stays empty.
struct Result {
  int code;
  std::string out, err;
};

// Runs the command line inside the test process, with string streams in place of the console.
// Locks the test holds and faults it sets up therefore meet the job in the same process.
Result Cli(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = RunCommandLine(args, out, err);
  return {code, out.str(), err.str()};
}

// Brackets around each argument make an empty one visible in a failure message: {"--keep", ""}
// reads [--keep][].
std::string Shown(const std::vector<std::string>& args) {
  std::string shown;
  for (const std::string& a : args) shown += "[" + a + "]";
  return shown;
}

// Splits at line feeds without keeping them. A line feed at the end adds no empty element, so
// "a\nb\n" gives two lines and back() is the last line printed. Empty text gives an empty vector,
// on which back() must not be called.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Lets the tests write paths with '/' and compare them with what the program prints. Where the
// separator is '/' the text comes back unchanged, and a backslash that is part of a name stays as
// it is.
std::string Native(std::string path) {
  for (char& c : path)
    if (c == '/') c = platform::kPathSeparator;
  return path;
}

// A record as a complete backup of categories 6 and 12 of `source` made on
// this host by an earlier version writes it: without a selection, which
// its categories then give.
void WriteRecord(const std::string& folder, const std::string& source,
                 maintenance::RecordState state = maintenance::RecordState::Complete) {
  maintenance::BackupRecord record;
  record.state = state;
  // The bits count from 0 and the categories from 1: bit 5 is category 6, bit 11 is category 12.
  record.categories.set(5).set(11);
  record.host = platform::HostName();
  record.source = source;
  record.sourceIdentity = maintenance::SourceIdentity(source);
  // The same start in each record, whatever the folder's stamp. The list expected further down
  // shows 2024-01-01 08:00:00 for the folder 20240101080000, so the time shown is that of the
  // folder's name.
  record.started = "2026-01-01T00:00:00Z";
  // The callers pass the folder without a separator at its end, so the file name cannot simply be
  // appended to it.
  WriteFile(maintenance::TargetPrefix(folder) + "korvella-record.txt",
            maintenance::RecordText(record));
}

// A T0002 folder and a root of earlier backups of it (complete, by their
// records), with entries that look like backups and are not.
struct Scene {
  // The order of the members matters: source and root are built from dir, which has to exist
  // first. Destruction runs the other way, so link goes while the tree around it is still there.
  TempDir dir;
  std::string source = dir / "T0002";
  // A backslash, which JSON escapes, in a name where it is no separator.
  std::string root = dir / (platform::kPathSeparator == '/' ? "备份 \\root" : "备份 root");
  std::unique_ptr<platform::testing::FolderLink> link;

  // Builds the source, 4 bytes in user.ini and 10 in zxg.blk, then three backups of it: two from
  // the past and one from the year 2999. The entries after them each break one condition for being
  // a backup, so a prune has to leave them alone.
  Scene() {
    WriteFile(dir / "T0002/user.ini", "user");
    WriteFile(dir / "T0002/blocknew/zxg.blk", "watch list");
    for (const char* stamp : {"20240101080000", "20251231235959", "29991231000000"}) {
      WriteFile(root + Native("/" + std::string(stamp) + "/user.ini"), stamp);
      // The source is recorded with its separator at the end, the same text the tests pass as
      // --from, so that these backups count as earlier ones of that source.
      WriteRecord(root + Native("/" + std::string(stamp)), source + platform::kPathSeparator);
    }
    // Fourteen digits, as a stamp has, but 2026-13-24 is no date; the next entry has a possible
    // start and is one digit short.
    WriteFile(root + Native("/20261324000000/user.ini"), "month 13");
    WriteFile(root + Native("/2026122400000/user.ini"), "13 digits");
    WriteFile(root + Native("/20230101000000"), "a file named like a stamp");
    WriteFile(dir / "elsewhere/20220101000000/user.ini", "linked");
    // A link with a valid stamp for a name, whose target lies outside ROOT. A prune that followed
    // it would delete the file in elsewhere, which the keep test reads again at its end.
    link = std::make_unique<platform::testing::FolderLink>(dir / "elsewhere/20220101000000",
                                                           root + Native("/20220101000000"));
  }
  // What ROOT holds at the moment of the call, sorted because a directory has no order to rely on.
  // Tests take it before and after a run and compare the two.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : platform::ReadDirectory(root)) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    return names;
  }
  // The names a prune must leave. The link is among them only where the system let the test make
  // it; otherwise the name is not in ROOT and expecting it would fail the test. The result is not
  // sorted, so a caller that merges it sorts afterwards.
  std::vector<std::string> LookAlikes() const {
    std::vector<std::string> names = {"20230101000000", "20261324000000", "2026122400000"};
    if (link->Made()) names.push_back("20220101000000");
    return names;
  }
};

// Each command line must be refused as a whole, with exit code 2 and the usage on the error
// stream, before any job starts.
TEST(BackupInto, WrongUsageExitsTwoAndRemovesNothing) {
  Scene scene;
  const std::vector<std::string> before = scene.Names();
  const std::string from = scene.source + platform::kPathSeparator;
  // The first rows give --keep a value that is no count of at least 1, then give it twice or with
  // nothing after it. The others miss a needed argument, have one too many, or combine options
  // that exclude each other, such as --to with --into.
  const std::vector<std::vector<std::string>> wrong = {
      {"backup", "--from", from, "--into", scene.root, "--keep", "0", "12"},
      {"backup", "--from", from, "--into", scene.root, "--keep", "-1", "12"},
      {"backup", "--from", from, "--into", scene.root, "--keep", "x", "12"},
      {"backup", "--from", from, "--into", scene.root, "--keep", "1.5", "12"},
      {"backup", "--from", from, "--into", scene.root, "--keep", "", "12"},
      {"backup", "--from", from, "--into", scene.root, "--keep", "1", "--keep", "2", "12"},
      {"backup", "--from", from, "--into", scene.root, "--keep"},
      {"backup", "--from", from, "--keep", "1", "12"},
      {"backup", "--from", from, "--to", scene.dir / "t", "--into", scene.root, "12"},
      {"backup", "--from", from, "--into", scene.root},  // no category
      {"restore", "--from", from, "--to", from, "--into", scene.root, "12"},
      {"list"},
      {"list", scene.root, scene.root},
      {"list", "--keep", "1", scene.root},
      {"verify", "--against", from, "12"},
      {"backup", "--from", from, "--into", "", "--keep", "1", "12"},  // an unset $ROOT
      {"verify", "--backup", "", "12"},
      {"verify", "--backup", scene.root, "--against", from, "-n", "12"},
  };
  for (const auto& args : wrong) {
    const Result r = Cli(args);
    EXPECT_EQ(r.code, 2) << Shown(args);
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << Shown(args);
    EXPECT_EQ(r.out, "") << Shown(args);
    // The parser has to answer something other than nullopt even for a wrong command line, so that
    // it is still treated as a command line and gets its usage message.
    EXPECT_FALSE(ParseCommandLine(args) == std::nullopt) << Shown(args);
  }
  // Compared once after all the rows: had any of them made or removed an entry of ROOT, the names
  // would differ here.
  EXPECT_EQ(scene.Names(), before);
}

// One root does not exist and the other is a plain file. Both end in exit code 1, the code of a
// job that failed, not the 2 of wrong usage.
TEST(BackupInto, ARootThatIsNotAFolderFailsAndIsNeverCreated) {
  Scene scene;
  WriteFile(scene.dir / "file", "not a folder");
  for (const std::string& root : {scene.dir / "stick", scene.dir / "file"}) {
    const Result r = Cli({"backup", "--from", scene.source + platform::kPathSeparator, "--into",
                          root, "--keep", "1", "12"});
    EXPECT_EQ(r.code, 1) << root;
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // reason after the colon is left out of the comparison. The root was passed without a
    // separator, and the message shows it with one.
    EXPECT_EQ(
        r.err.rfind("Unable to read directory \"" + root + platform::kPathSeparator + "\": ", 0),
        0u)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The backup must not make the missing root itself, or a mistyped path would quietly become a
  // new place for backups.
  EXPECT_FALSE(Exists(scene.dir / "stick"));
}

// One row of the keep table. The name becomes part of the test's name, so it has to be unique and
// made of letters, digits and underscores. The dryRun flag does not set the option: it has to
// agree with a "-n" in extra, since the test reads the flag and the program reads the option.
struct KeepCase {
  std::string name;
  std::vector<std::string> extra;       // after --into ROOT
  std::vector<std::string> categories;  // at the end
  std::vector<std::string> left;        // stamped backups left besides the new one
  std::vector<std::string> removals;    // the backups named as removed, in order
  bool dryRun = false;
};

// Must hold the same stamps that Scene's constructor writes, oldest first.
const std::vector<std::string> kOld = {"20240101080000", "20251231235959", "29991231000000"};

// The parameterized tests register as Cases/BackupIntoKeep, apart from the plain TESTs that use
// the same suite name.
class BackupIntoKeep : public ::testing::TestWithParam<KeepCase> {};

// The new backup counts as one of those kept. With --keep 2 it stays beside 20251231235959, and
// 20240101080000 goes; with --keep 3 both old ones fit and nothing goes. KeepTwo also names the
// categories in reverse, which must be the same selection. The expected lists need a clock that
// reads later than 2025-12-31 23:59:59 and earlier than 2999.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackupIntoKeep,
    ::testing::Values(KeepCase{"NoKeepRemovesNothing", {}, {"6", "12"}, kOld, {}},
                      // The stamp newer than the new one (a clock once wrong, or another
                      // run started later) neither pushes the new one out nor goes.
                      KeepCase{"KeepOne",
                               {"--keep", "1"},
                               {"6", "12"},
                               {"29991231000000"},
                               {"20240101080000", "20251231235959"}},
                      KeepCase{"KeepTwo",
                               {"--keep", "2"},
                               {"12", "6"},
                               {"20251231235959", "29991231000000"},
                               {"20240101080000"}},
                      KeepCase{"KeepThree", {"--keep=3"}, {"6", "12"}, kOld, {}},
                      KeepCase{"KeepMoreThanThere", {"--keep", "10"}, {"6", "12"}, kOld, {}},
                      // A backup of category 12 alone never counts against those of 6 and 12.
                      KeepCase{"AnotherSelectionCountsApart", {"--keep", "1"}, {"12"}, kOld, {}},
                      KeepCase{"DryRunRemovesNothing",
                               {"--keep", "1", "-n"},
                               {"6", "12"},
                               kOld,
                               {"20240101080000", "20251231235959"},
                               true}),
    [](const auto& info) { return info.param.name; });

TEST_P(BackupIntoKeep, TheNewFolderIsPrintedAfterTheClosingTextAndOldOnesGo) {
  const KeepCase& c = GetParam();
  Scene scene;
  std::vector<std::string> args = {"backup", "--from", scene.source + platform::kPathSeparator,
                                   "--into", scene.root};
  args.insert(args.end(), c.extra.begin(), c.extra.end());
  args.insert(args.end(), c.categories.begin(), c.categories.end());
  const Result r = Cli(args);
  // Fatal, because the checks below take the output apart and make no sense for a run that failed.
  ASSERT_EQ(r.code, 0) << r.err << r.out;

  // The closing text, the removals, the figures of a dry run, and last the
  // new folder: ROOT, a stamp, a separator.
  const std::vector<std::string> lines = Lines(r.out);
  // A dry run puts this before its lines, so the same checks serve both kinds of run once the mark
  // is added or cut off.
  const std::string mark = c.dryRun ? "dry run: " : "";
  const auto closing = std::find(lines.begin(), lines.end(), mark + "提示：所选项目全部备份完成！");
  ASSERT_NE(closing, lines.end()) << r.out;
  // There has to be a line after the closing text. This makes lines.back() a different line from
  // the closing one and keeps the range copied into printed below from running backwards.
  ASSERT_NE(closing + 1, lines.end()) << r.out;
  const std::string target = lines.back().substr(mark.size());
  const std::string prefix = scene.root + platform::kPathSeparator;
  // Fatal, because substr below throws when target is shorter than prefix.
  ASSERT_EQ(target.rfind(prefix, 0), 0u) << target;
  const std::string stamp = target.substr(prefix.size(), 14);
  EXPECT_TRUE(maintenance::IsBackupStamp(stamp)) << target;
  // With the stamp cut out at a fixed 14 characters, comparing the whole shows that nothing but
  // one separator follows it.
  EXPECT_EQ(target, prefix + stamp + platform::kPathSeparator);

  std::vector<std::string> expected = c.left;
  const std::vector<std::string> lookAlikes = scene.LookAlikes();
  expected.insert(expected.end(), lookAlikes.begin(), lookAlikes.end());
  // A dry run prints the name the folder would have but makes none, so the stamp is expected in
  // ROOT only after a real run.
  if (!c.dryRun) expected.push_back(stamp);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(scene.Names(), expected);
  if (!c.dryRun) {
    EXPECT_EQ(ReadFile(target + "user.ini"), "user");
  }

  // Each removal printed with its reason, oldest first, after the closing
  // text; then a dry run's figures, and the folder.
  std::vector<std::string> printed(closing + 1, lines.end() - 1);
  // The last line, the folder, is already left out of the range; this drops the figures before it.
  // For DryRunRemovesNothing that leaves the two "would remove" lines.
  if (c.dryRun) printed.pop_back();
  // The count as the user wrote it, taken from either spelling: "--keep", "1" gives the next
  // argument, and "--keep=3" gives what follows its first seven characters, "3". It stays empty
  // when there is no --keep, and then no removals are expected either.
  std::string keep;
  for (std::size_t i = 0; i < c.extra.size(); ++i)
    if (c.extra[i].rfind("--keep", 0) == 0)
      keep = c.extra[i] == "--keep" ? c.extra[i + 1] : c.extra[i].substr(7);
  std::vector<std::string> removals;
  for (const std::string& old : c.removals)
    removals.push_back(mark + (c.dryRun ? "would remove " : "removed ") + prefix + old +
                       platform::kPathSeparator + " (complete, beyond the newest " + keep + ")");
  // Comparing whole vectors checks the order and that no other line was printed, as well as the
  // text.
  EXPECT_EQ(printed, removals) << r.out;
  EXPECT_EQ(ReadFile(scene.dir / "elsewhere/20220101000000/user.ini"), "linked");
}

// A removal that fails (a file that cannot be deleted: immutable on Linux,
// held open without sharing on Windows) is named, and the job exits 1; the
// new backup stays complete; the old one, marked before anything in it
// went, is never listed as complete again, and the next prune finishes it.
TEST(BackupIntoKeep, ARemovalThatFailsIsNamedAndTheNextPruneFinishesIt) {
  Scene scene;
  const std::string from = scene.source + platform::kPathSeparator;
  const std::string old = scene.root + Native("/20240101080000/");
  // Declared outside the branch so that the file stays held while the job runs. It stays null
  // where chattr does the work.
  std::unique_ptr<platform::testing::LockedFile> held;
  // The single quotes are needed: the path contains a space and a backslash, which the shell would
  // otherwise take for its own.
  const std::string immutable = "chattr +i '" + old + "user.ini' 2>/dev/null";
  // An ordinary if instead of the preprocessor, so both branches compile on both systems.
  if (platform::kPathSeparator == '\\') {
    held = std::make_unique<platform::testing::LockedFile>(old + "user.ini");
    if (!held->Held()) GTEST_SKIP() << held->WhyNot();
  } else if (std::system(immutable.c_str()) != 0) {
    GTEST_SKIP() << "chattr +i is not available here (root, and a file system that has it)";
  }
  const std::vector<std::string> args = {"backup", "--from", from, "--into", scene.root,
                                         "--keep", "1",      "6",  "12"};
  const Result r = Cli(args);
  // The file has to be let go before the second run, which is to delete it, and before the
  // temporary tree is cleared. No fatal check stands between the first run and this point, so a
  // failed expectation cannot leave the file immutable.
  if (held) held.reset();
  if (platform::kPathSeparator == '/') {
    EXPECT_EQ(std::system(("chattr -i '" + old + "user.ini'").c_str()), 0);
  }

  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_EQ(r.err.rfind("Unable to delete \"" + old + "user.ini\": ", 0), 0u) << r.err;
  // The leading line feed makes this the start of a line of its own, after the line that names the
  // file.
  EXPECT_NE(r.err.find("\n" + old + " is marked as being removed; the next backup with --keep"),
            std::string::npos)
      << r.err;
  // The new folder is still the last line of the output, although the job exits 1.
  const std::string made = Lines(r.out).back();
  EXPECT_EQ(Cli({"verify", "--backup", made}).code, 0) << "the new backup is complete";
  // One removal that fails must not stop the prune from going on to the next old backup.
  EXPECT_NE(r.out.find("removed " + scene.root + Native("/20251231235959/")), std::string::npos)
      << "the other old one went: " << r.out;
  // The mark has to survive the failed run on disk, because a separate run of list reads it here.
  const Result listed = Cli({"list", scene.root});
  EXPECT_NE(listed.out.find(old + "  2024-01-01 08:00:00  being removed"), std::string::npos)
      << listed.out;

  // The same command again, now that the file can be deleted. The reason it gives is the mark and
  // not the count: this folder goes because its removal was begun.
  const Result next = Cli(args);
  EXPECT_EQ(next.code, 0) << next.err;
  EXPECT_NE(next.out.find("removed " + old + " (being removed, by a pruning that did not finish)"),
            std::string::npos)
      << next.out;
  EXPECT_FALSE(Exists(old));
}

// A backup that would copy nothing (no fastxginfo.dat) fails before it
// claims a folder, and removes nothing.
TEST(BackupIntoKeep, ABackupThatWouldCopyNothingFailsAndRemovesNothing) {
  Scene scene;
  const std::vector<std::string> before = scene.Names();
  const std::string from = scene.source + platform::kPathSeparator;
  const Result r = Cli({"backup", "--from", from, "--into", scene.root, "--keep", "1", "13"});
  EXPECT_EQ(r.code, 1);
  // The whole message is compared, so no second line about the old backups may follow it.
  EXPECT_EQ(r.err,
            "Unable to back up from \"" + from + "\": the folder holds none of category 13.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(scene.Names(), before);
}

// ---- races: jobs that meet at one folder --------------------------------------------

// One table of races. A job holds a folder's lock as it would (a backup
// writing into it: exclusive; a restore or verify reading it: shared; a
// prune: exclusive on ROOT); the test holds it so, runs the other job, and
// looks: one that cannot have the lock fails within about a second naming
// the folder, before it writes anything; readers go together; a prune keeps
// what another job uses.
TEST(Races, AJobThatCannotHaveAFoldersLockFailsBeforeWritingAnything) {
  using Mode = platform::LockMode;
  // The job runs in the process that holds the lock, so the two have to conflict within one
  // process. A lock that belongs to the process, as POSIX record locks do, would let the job
  // through and fail these cases.
  Scene scene;
  const std::string from = scene.source + platform::kPathSeparator;
  // The slash binds tighter than the plus, so the separator is added to the finished path. This
  // backup lies outside ROOT and takes no part in the counting of --keep.
  const std::string backup = scene.dir / "backup" + platform::kPathSeparator;
  const std::string into = scene.dir / "T0002b" + platform::kPathSeparator;
  // Made before any lock is held; the cases after it read this backup or try to write into it.
  ASSERT_EQ(Cli({"backup", "--from", from, "--to", backup, "6", "12"}).code, 0);
  testsupport::MakeDirs(into);
  const std::string root = scene.root + platform::kPathSeparator;
  const std::string old = root + "20240101080000" + platform::kPathSeparator;
  const std::vector<std::string> restore = {"restore", "--from",           backup, "--to",
                                            into,      "--no-safety-copy", "12"};
  const std::vector<std::string> verify = {"verify", "--backup", backup};
  const std::vector<std::string> backupInto = {"backup", "--from", from, "--to", backup, "12"};
  const std::vector<std::string> keep = {"backup", "--from", from, "--into", scene.root,
                                         "--keep", "1",      "6",  "12"};
  // The table of cases, run in order on one scene. The last row exits 0 although it writes to the
  // error stream: the backup itself was made, and only the removal of old ones was left to the
  // other job.
  const struct {
    const char* what;
    std::string held;
    Mode mode;
    std::vector<std::string> args;
    int code;
    std::string err;       // its start; for code 1 the whole of it
    std::string out = {};  // a line it holds, for code 0
  } cases[] = {
      {"a restore while a backup writes", backup, Mode::Exclusive, restore, 1,
       "Unable to restore from \"" + backup + "\": another job is using it.\n"},
      {"a verify while a backup writes", backup, Mode::Exclusive, verify, 1,
       "Unable to verify \"" + backup + "\": another job is using it.\n"},
      {"a backup into a folder being written", backup, Mode::Exclusive, backupInto, 1,
       "Unable to back up into \"" + backup + "\": another job is using it.\n"},
      {"a backup into a folder being restored from", backup, Mode::Shared, backupInto, 1,
       "Unable to back up into \"" + backup + "\": another job is using it.\n"},
      {"a restore beside a verify", backup, Mode::Shared, restore, 0, "",
       "提示：用户配置文件恢复完成！"},
      {"a verify beside a restore", backup, Mode::Shared, verify, 0, ""},
      {"a prune beside a restore from an old backup", old, Mode::Shared, keep, 0, "",
       "kept " + old + ": another job is using it"},
      {"a prune beside another prune of ROOT", root, Mode::Exclusive, keep, 0,
       "another job is removing old backups from \"" + root + "\": this backup removed none\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case, so that a change is reported under the case that made it.
    const std::string record = ReadFile(backup + "korvella-record.txt");
    const std::vector<std::string> before = scene.Names();
    Result r;
    {
      // Held in a block of its own, so the lock is released before the checks and before the next
      // case takes one.
      const platform::FolderLock held = platform::FolderLock::Take(c.held, c.mode);
      r = Cli(c.args);
    }
    EXPECT_EQ(r.code, c.code) << r.err << r.out;
    if (c.code == 1) {
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
    } else {
      // An empty err compares nothing with nothing, and an empty out is found in any text, so a
      // case that leaves them empty checks neither.
      EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
      EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    EXPECT_EQ(ReadFile(backup + "korvella-record.txt"), record) << "the backup is as it was";
    // The two prune cases are recognized by their arguments. They add a backup to ROOT and may
    // remove an old one, so their names are not compared with those from before.
    if (c.args == keep) {
      EXPECT_TRUE(Exists(old + "user.ini")) << "what another job uses is kept";
      // The new backup stays; nothing else of this group is left to remove.
      const std::string made = Lines(r.out).back();
      EXPECT_TRUE(Exists(made + "user.ini")) << made;
      // Without this the next prune case would start with one more complete backup of the same
      // selection, and --keep 1 would have that one to remove.
      std::filesystem::remove_all(testsupport::ToPath(made));
    } else {
      EXPECT_EQ(scene.Names(), before);
    }
  }
  // The restore that ran beside a shared lock did its work: category 12 brought user.ini into the
  // new folder.
  EXPECT_EQ(ReadFile(into + "user.ini"), "user");
}

// ---- list ---------------------------------------------------------------------------

// A small strict JSON reader: enough to check that what list prints is JSON
// and to read it back.
struct Json {
  // One alternative for each kind of JSON value. Numbers are doubles, which hold whole numbers
  // exactly up to 2^53. The map sorts its keys, so the order in the text is lost.
  std::variant<std::nullptr_t, bool, double, std::string, std::vector<Json>,
               std::map<std::string, Json>>
      value;
};

// A recursive descent over the text: each reading step starts at at_ and leaves it behind what it
// took, and Value calls itself for the items of lists and objects. There is no way back after an
// error; Fail throws and the reader is done with.
class JsonReader {
 public:
  // Keeps a view, so the text has to outlive the reader. The Json it returns owns copies of its
  // strings and may outlive both.
  explicit JsonReader(std::string_view text) : text_(text) {}

  // The whole text as one value; throws std::runtime_error where it is not JSON.
  Json Document() {
    Json json = Value();
    // Blanks after the value, such as the line feed that ends the output, are allowed and anything
    // else is not: "[] x" fails at offset 3.
    Blanks();
    if (at_ != text_.size()) Fail("text after the value");
    return json;
  }

 private:
  // Being noreturn, it lets Value end in a call to it without a return statement.
  [[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + " at " + std::to_string(at_));
  }
  void Blanks() {
    while (at_ < text_.size() && std::string_view(" \t\r\n").find(text_[at_]) != std::string::npos)
      ++at_;
  }
  // Skips blanks first and leaves them skipped even when the character does not match, so callers
  // can try one character after another. At the end of the text it answers false.
  bool Take(char c) {
    Blanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  void Expect(char c) {
    if (!Take(c)) Fail(std::string("expected ") + c);
  }
  // Reads a quoted string and returns its bytes with the escapes resolved. Bytes from 0x80 up are
  // copied as they are and not checked to be UTF-8.
  std::string String() {
    Expect('"');
    std::string s;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      // The cast matters where char is signed: a byte of a UTF-8 character would be negative there
      // and be refused as a control character.
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
      if (c == '\\') {
        if (at_ >= text_.size()) Fail("unfinished escape");
        c = text_[at_++];
        if (c == 'u') {
          // Checked before the four digits are taken, so at_ cannot run past the end of the text.
          if (at_ + 4 > text_.size()) Fail("short \\u");
          int code = std::stoi(std::string(text_.substr(at_, 4)), nullptr, 16);
          at_ += 4;
          // A byte that is not UTF-8, as the lone surrogate of its value.
          if (code >= 0xDC80 && code <= 0xDCFF)
            code -= 0xDC00;
          else if (code >= 0x80)
            Fail("only ASCII escapes and \\udcXX are expected");
          s += static_cast<char>(code);
          continue;
        }
        // A quote, a backslash and a slash stand for themselves. Other letters are looked up by
        // position: 'n' is at 2 in from, and to[2] is the line feed.
        if (std::string_view("\"\\/").find(c) == std::string::npos) {
          const std::string_view from = "bfnrt", to = "\b\f\n\r\t";
          const std::size_t k = from.find(c);
          if (k == std::string::npos) Fail("unknown escape");
          c = to[k];
        }
      }
      s += c;
    }
    // The loop ended at a quote or at the end of the text, so Expect has no blanks to skip here,
    // and an unclosed string fails.
    Expect('"');
    return s;
  }
  // Chooses by the first character that is not blank. Strings, lists and objects go through the
  // methods above; numbers and the three words are read here.
  Json Value() {
    Blanks();
    if (at_ >= text_.size()) Fail("no value");
    const char c = text_[at_];
    if (c == '"') return {String()};
    if (Take('[')) {
      std::vector<Json> items;
      // The empty list is settled before the loop. After a comma a value has to follow, which is
      // why "[1,]" is refused.
      if (Take(']')) return {items};
      do items.push_back(Value());
      while (Take(','));
      Expect(']');
      return {items};
    }
    if (Take('{')) {
      std::map<std::string, Json> members;
      if (Take('}')) return {members};
      do {
        Blanks();
        std::string key = String();
        Expect(':');
        // The value is read before emplace looks at the key. Without the test a repeated key would
        // pass unnoticed, as the map keeps the first one.
        if (!members.emplace(key, Value()).second) Fail("key twice");
      } while (Take(','));
      Expect('}');
      return {members};
    }
    // Whole numbers, with or without a minus, are all it accepts. Of "1.5" it takes the 1, and the
    // point then fails in whatever reads next.
    if (c == '-' || std::isdigit(static_cast<unsigned char>(c))) {
      const std::size_t start = at_;
      if (text_[at_] == '-') ++at_;
      while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
      return {std::stod(std::string(text_.substr(start, at_ - start)))};
    }
    for (const auto& [word, json] : {std::pair{"true", Json{true}}, std::pair{"false", Json{false}},
                                     std::pair{"null", Json{nullptr}}})
      if (text_.substr(at_).starts_with(word)) {
        // Moves past the word only. Letters that follow directly, as in "truex", are left for the
        // next step, which refuses them.
        at_ += std::string_view(word).size();
        return json;
      }
    Fail("not a value");
  }

  std::string_view text_;
  // The offset of the next character to read, at most the length of the text; Fail puts it into
  // its message.
  std::size_t at_ = 0;
};

// Checks the checker: a reader that let these pass would make the JSON test below prove nothing.
// In order: no value, a comma before the bracket, no colon, an unknown escape, a raw tab in a
// string, and text after the value.
TEST(JsonReaderCheck, RefusesWhatIsNotJson) {
  for (const char* bad : {"[", "[1,]", "{\"a\" 1}", "[\"a\\qb\"]", "[\"tab\there\"]", "[] x"})
    EXPECT_THROW(JsonReader(bad).Document(), std::runtime_error) << bad;
  EXPECT_NO_THROW(JsonReader("[{\"a\": [1, 2], \"b\": \"c\\\\d\\u0001\"}]").Document());
}

// Two digits to a byte, so "ff" gives 0xFF. A single digit left at the end is ignored.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Each backup with its state, newest first; a record that cannot be read is
// shown as such and hides nothing; the JSON parses whatever ROOT is called
// (on Linux a name that is not UTF-8, whose bytes come back exactly).
TEST(List, EachBackupWithItsState_AnUnreadableOneHidesNothing_JsonForAnyRoot) {
  Scene scene;
  // Leaves the root that Scene built and starts an empty one, so that this test decides what is in
  // it. Names and the later checks follow, as they use scene.root.
  scene.root = scene.dir / "列表 root";
  testsupport::MakeDirs(scene.root);
  WriteFile(scene.root + Native("/20230101000000"), "a file named like a stamp");
  const std::string from = scene.source + platform::kPathSeparator;
  const Result made = Cli({"backup", "--from", from, "--into", scene.root, "6", "12"});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string newest = Lines(made.out).back();
  // No record is written for this one. Its single file has 25 bytes and belongs to category 12,
  // which is what the list has to work out from the folder alone.
  WriteFile(scene.root + Native("/20240101080000/user.ini"), "an older version's backup");
  WriteRecord(scene.root + Native("/20251231235959"), from, maintenance::RecordState::Failed);
  // A folder where the record file should be, which makes reading the record fail on either system
  // without any change of permissions.
  testsupport::MakeDirs(scene.root + Native("/29991231000000/korvella-record.txt"));

  const Result plain = Cli({"list", scene.root});
  ASSERT_EQ(plain.code, 0) << plain.err;
  const std::string prefix = scene.root + platform::kPathSeparator;
  const std::vector<std::string> lines = Lines(plain.out);
  // Five entries are in ROOT and four are backups; the plain file with a stamp for a name is
  // passed over.
  ASSERT_EQ(lines.size(), 4u) << plain.out;
  EXPECT_EQ(
      lines[0].rfind(prefix + Native("29991231000000/") + "  2999-12-31 00:00:00  unknown", 0), 0u)
      << lines[0];
  // The backup just made comes second, because the order goes by the stamp and 2999 is later.
  EXPECT_EQ(lines[1].rfind(newest + "  ", 0), 0u) << lines[1];
  EXPECT_NE(
      lines[1].find("  complete  2 files  14 bytes (14 copied)  categories 6,12  backup of \"" +
                    from + "\" on " + platform::HostName()),
      std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find("  failed  0 files  0 bytes (0 copied)"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], prefix + Native("20240101080000/") +
                          "  2024-01-01 08:00:00  no record  1 file  25 bytes  categories 12");

  testsupport::MakeDirs(scene.dir / "empty");
  // No backups is no failure, and is said.
  const std::string none =
      "no backups in \"" + scene.dir / "empty" + platform::kPathSeparator + "\"\n";
  // The note goes to the error stream, so that the output is still a complete JSON value, the
  // empty list.
  const Result emptyJson = Cli({"list", "--json", scene.dir / "empty"});
  EXPECT_EQ(emptyJson.code, 0);
  EXPECT_EQ(emptyJson.out, "[]\n");
  EXPECT_EQ(emptyJson.err, none);
  const Result empty = Cli({"list", scene.dir / "empty"});
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, none);

  // Unlike an empty root, a missing one or a plain file is a failure, and the output stays empty
  // even with --json: a script cannot take it for "no backups".
  for (const std::string& root : {scene.dir / "missing", scene.root + Native("/20230101000000")}) {
    const Result missing = Cli({"list", "--json", root});
    EXPECT_EQ(missing.code, 1) << root;
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err.rfind(
                  "Unable to read directory \"" + root + platform::kPathSeparator + "\": ", 0),
              0u)
        << missing.err;
  }

  // The same as JSON, under another name: on Linux with a backslash, which
  // JSON escapes, and a byte that is not UTF-8.
  const std::string renamed =
      scene.dir / (platform::kPathSeparator == '/' ? "列表 \\root\xff" : "列表 'root'");
  std::filesystem::rename(testsupport::ToPath(scene.root), testsupport::ToPath(renamed));
  scene.root = renamed;
  const std::string jsonPrefix = scene.root + platform::kPathSeparator;
  const Result json = Cli({"list", "--json", scene.root});
  ASSERT_EQ(json.code, 0) << json.err;
  const Json document = JsonReader(json.out).Document();
  // std::get throws when the value is of another kind, so a wrong type in the output ends the test
  // as a failure.
  const auto& array = std::get<std::vector<Json>>(document.value);
  ASSERT_EQ(array.size(), 4u);
  std::vector<std::string> states;
  for (const Json& item : array) {
    const auto& backup = std::get<std::map<std::string, Json>>(item.value);
    states.push_back(std::get<std::string>(backup.at("state").value));
    const std::string folder = std::get<std::string>(backup.at("folder").value);
    EXPECT_EQ(folder.rfind(jsonPrefix, 0), 0u) << "the folder's bytes come back exactly";
    // The field is optional here; where it is present, its hex digits have to give the same bytes
    // as the folder's name.
    if (backup.count("folder_bytes")) {
      EXPECT_EQ(FromHex(std::get<std::string>(backup.at("folder_bytes").value)), folder);
    }
  }
  EXPECT_EQ(states, (std::vector<std::string>{"unknown", "complete", "failed", "no record"}));
  const auto& complete = std::get<std::map<std::string, Json>>(array[1].value);
  EXPECT_EQ(std::get<std::string>(complete.at("kind").value), "backup");
  EXPECT_EQ(std::get<double>(complete.at("files").value), 2);
  EXPECT_EQ(std::get<double>(complete.at("copied").value), 14);
  std::vector<double> categories;
  for (const Json& n : std::get<std::vector<Json>>(complete.at("categories").value))
    categories.push_back(std::get<double>(n.value));
  EXPECT_EQ(categories, (std::vector<double>{6, 12}));
  const auto& noRecord = std::get<std::map<std::string, Json>>(array[3].value);
  // The last of the four has no record to take a kind from, so the field is there with null in it.
  EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(noRecord.at("kind").value));
}

// A backup that fails before it copies anything leaves no folder: a missing
// source (checked before a folder is claimed), a source that holds none of
// the categories (found once the folder is claimed, which then goes again).
TEST(BackupInto, AFailedStartLeavesNoFolder) {
  Scene scene;
  const std::vector<std::string> before = scene.Names();
  // Both cases ask for --keep 1, so a run that went on to prune after the failure would show in
  // the names as well.
  const struct {
    std::string from;
    std::vector<std::string> categories;
  } cases[] = {
      {scene.dir / "no/such" + platform::kPathSeparator, {"12"}},
      // Category 06's folder is not there: it fails before anything is copied.
      {scene.dir / "empty" + platform::kPathSeparator, {"6", "12"}},
  };
  // Made after the table, which holds nothing but the path; the folder has to exist by the time
  // the loop runs.
  testsupport::MakeDirs(scene.dir / "empty");
  for (const auto& c : cases) {
    std::vector<std::string> args = {"backup",   "--from", c.from, "--into",
                                     scene.root, "--keep", "1"};
    args.insert(args.end(), c.categories.begin(), c.categories.end());
    const Result r = Cli(args);
    EXPECT_EQ(r.code, 1) << Shown(args);
    EXPECT_EQ(r.out, "") << "no folder to name: " << Shown(args);
    EXPECT_NE(r.err, "");
    EXPECT_EQ(scene.Names(), before) << Shown(args);
  }
}

// ---- verify ---------------------------------------------------------------------------

TEST(Verify, OneByteChangedAndOneFileRemovedAreTwoLinesAndExitOne) {
  TempDir dir;
  WriteFile(dir / "T0002/user.ini", "user");
  WriteFile(dir / "T0002/PriGS.dat", "formula");
  // Long enough that a change can lie far from both ends of the file.
  WriteFile(dir / "T0002/extdata/hist/a.dat", std::string(100000, 'a'));
  WriteFile(dir / "T0002/extdata/b.dat", "b");
  WriteFile(dir / "T0002/x.cos", "x");
  const std::string from = dir / "T0002";
  const std::string backup = dir / "backup";
  const Result made = Cli({"backup", "--from", from + platform::kPathSeparator, "--to",
                           backup + platform::kPathSeparator, "4", "10", "11", "12"});
  ASSERT_EQ(made.code, 0) << made.err;

  // The closing line: the backup's files compared, and what was found.
  const auto verified = [&](const std::string& files, const std::string& found) {
    // Adds the separators itself: the message shows both folders with one, whether or not the
    // command line gave it.
    return "verified " + files + " of \"" + backup + platform::kPathSeparator + "\" against \"" +
           from + platform::kPathSeparator + "\": " + found + "\n";
  };
  const std::string none = "none missing, none differing, 0 extra";
  const struct {
    std::vector<std::string> categories;
    int code;
    std::string out;
  } before[] = {{{"4", "10", "11", "12"}, 0, verified("5 files", none)},
                {{"12"}, 0, verified("1 file", none)}};
  for (const auto& c : before) {
    std::vector<std::string> args = {"verify", "--backup", backup, "--against", from};
    args.insert(args.end(), c.categories.begin(), c.categories.end());
    const Result r = Cli(args);
    EXPECT_EQ(r.code, c.code) << Shown(args) << r.err;
    EXPECT_EQ(r.out, c.out) << Shown(args);
  }

  std::string changed = std::string(100000, 'a');
  // The size stays the same, so comparing sizes would miss it; the contents have to be read up to
  // this byte.
  changed[77777] = 'b';
  WriteFile(dir / "backup/extdata/hist/a.dat", changed);
  std::filesystem::remove(testsupport::ToPath(dir / "backup/user.ini"));

  // The number of files is what the backup still holds of the chosen categories, so a missing file
  // is not in it: 4 of 5 for all four categories. Categories 12 and 10 give the 2 files under
  // extdata, with user.ini counted as missing. The lines come in the same order however the
  // categories are given.
  const struct {
    std::vector<std::string> categories;
    int code;
    std::string out;
  } after[] = {
      {{"4", "10", "11", "12"},
       1,
       Native("differs extdata/hist/a.dat\n") + "missing user.ini\n" +
           verified("4 files", "1 missing, 1 differing, 0 extra")},
      {{"12", "10"},
       1,
       Native("differs extdata/hist/a.dat\n") + "missing user.ini\n" +
           verified("2 files", "1 missing, 1 differing, 0 extra")},
      {{"10"},
       1,
       Native("differs extdata/hist/a.dat\n") +
           verified("2 files", "none missing, 1 differing, 0 extra")},
      {{"4", "11"}, 0, verified("2 files", none)},
  };
  for (const auto& c : after) {
    // This time with the separator, where the runs before the change had none; the closing line
    // has to read the same.
    std::vector<std::string> args = {"verify", "--backup", backup + platform::kPathSeparator,
                                     "--against", from};
    args.insert(args.end(), c.categories.begin(), c.categories.end());
    const Result r = Cli(args);
    EXPECT_EQ(r.code, c.code) << Shown(args) << r.err;
    EXPECT_EQ(r.out, c.out) << Shown(args);
    // Differences are a result and go to the output with exit code 1. The error stream is for a
    // verify that could not be done, as in the case below.
    EXPECT_EQ(r.err, "") << Shown(args);
  }

  const Result missing = Cli({"verify", "--backup", dir / "none", "--against", from, "all"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(
      missing.err.rfind(
          "Unable to read directory \"" + (dir / "none") + platform::kPathSeparator + "\": ", 0),
      0u)
      << missing.err;
}

}  // namespace
