// The built command-line program, run as a child process as a script runs
// it (under Wine in the Windows build): dry runs against the real runs that
// follow them, the listings of -v, a table of command lines with their exit
// codes and lines, restore round trips and their undo line pasted into a
// shell, folders typed without their separator, names that could forge a
// line, and wrong usage.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "maintenance/backups.h"
#include "maintenance/jobs.h"
#include "maintenance/record.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/record_files.h"
#include "platform/testing/process.h"
#include "support/temp_tree.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// A string rather than a char so that it joins with path strings and with the literals of the case
// tables. kJobCases below builds its expected texts from it while the program starts up, and
// globals of one source are initialised in the order they stand, so this has to stay above that
// table.
const std::string kSep(1, platform::kPathSeparator);

// Starts from the path of the running test program, so the result doesn't depend on the current
// directory. Nothing is put between the folder and KV_CLI; the separator has to come with one of
// the two.
std::string CliPath() {
  // KV_CLI is the program's path relative to this test program's folder.
  std::string path = platform::ExtractFilePath(platform::ExecutablePath()) + KV_CLI;
  // KV_CLI may be written with '/' on either platform. The loop goes over the whole path, and
  // where '/' is the separator already it changes nothing.
  for (char& c : path)
    if (c == '/') c = platform::kPathSeparator;
  return path;
}

// The result of one child process, after it has ended. Cli fills the members by position in a
// braced initialiser, so a new member has to go in at the matching place there.
struct CliRun {
  int code = -1;
  std::string out, err;            // without the CR of CR LF
  std::vector<std::string> lines;  // of out
};

// Drops a CR only where an LF follows directly, so expectations written with plain newlines hold
// on Windows too. A CR standing alone is kept: "a\rb\r\n" becomes "a\rb\n", and a raw carriage
// return from a file name would still be seen by the tests.
std::string WithoutCr(std::string text) {
  std::string result;
  // The test of i + 1 comes before the look at the next character, so a CR at the very end of the
  // text is kept and nothing past the end is read.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) result += text[i];
  return result;
}

// Used in failure messages. The brackets make an empty argument and blanks inside an argument
// visible: cleanup, --dest and an empty folder show as " [cleanup] [--dest] []".
std::string Shown(const std::vector<std::string>& args) {
  std::string shown = "korvella-datatool-cli";
  for (const std::string& arg : args) shown += " [" + arg + "]";
  return shown;
}

// Runs the program to its end and returns its exit code and both streams. The arguments go over as
// a vector, so a test writes quotes into an argument only when the program itself is to see them.
CliRun Cli(const std::vector<std::string>& args) {
  const platform::testing::ProgramRun child = platform::testing::RunProgram(CliPath(), args);
  // An EXPECT, because the fatal ASSERT forms of GoogleTest work only in functions that return
  // void. When the program could not be run, the reason is reported here and the caller goes on
  // with what is in the result.
  EXPECT_EQ(child.whyNot, "") << Shown(args);
  CliRun run{child.code, WithoutCr(child.out), WithoutCr(child.err), {}};
  // Cuts out at each LF. An empty line is kept as an empty string, but text after the last LF does
  // not get into lines and is found in out alone: "a\nb" gives just "a".
  std::size_t start = 0;
  for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
    run.lines.push_back(run.out.substr(start, end - start));
  return run;
}

// Searching backwards from position 0 can match nowhere but at the start, so this is a test for a
// prefix. The colon is the full-width one, and the comparison goes byte by byte.
bool IsStatus(const std::string& line) { return line.rfind("提示：", 0) == 0; }

// The closing figures of -n and -v, without the mark of a dry run.
bool IsSummary(const std::string& line) {
  static const std::regex summary("([0-9]+ files?, |[0-9]+ new, |copied |deleted ).*");
  return std::regex_match(line, summary);
}

// The blank at the end is part of the mark, since Parse cuts off exactly this many characters and
// expects the bare line after them.
constexpr std::string_view kDryRun = "dry run: ";

// What a run printed: its status lines in order, the files listed before
// each (and those of a category that failed, after the last), and the
// summary; of a dry run without the mark that starts each of its lines.
struct Listing {
  // Each status line is stored together with the set of files before it, so status[i] and files[i]
  // belong together. files has one entry more than status when files were listed after the last
  // status line, as happens when a category fails half way.
  std::vector<std::string> status;
  std::vector<std::set<std::string>> files;  // files[i]: listed before status[i]
  // Keeps duplicates, which the sets in files swallow. The dry-run test compares its size with
  // that of a set made from it to find a file listed twice.
  std::vector<std::string> all;              // every file listed, in order
  std::vector<std::string> after;            // the summary line, and what follows it
};

// Collects file lines in pending until a status line closes the category. The lines "a", "b",
// status 1, status 2 give files {a, b} and {}: the closing status line for the whole job gets an
// empty set of its own. Sets are used because two runs may list the files of one category in
// different orders.
Listing Parse(const CliRun& run, bool dryRun) {
  Listing listing;
  std::set<std::string> pending;
  for (std::string line : run.lines) {
    if (dryRun) {
      // A line shorter than the mark does no harm here: substr returns what there is, so the check
      // fails with a message, and erase then removes no more than the line holds.
      EXPECT_EQ(line.substr(0, kDryRun.size()), kDryRun) << "every line of a dry run is marked";
      line.erase(0, kDryRun.size());
    }
    // Once the summary has been seen, whatever follows goes into after as well, even a line that
    // looks like a file. A stray line behind the summary therefore makes the checks on after fail
    // instead of being taken for a listed file.
    if (!listing.after.empty() || IsSummary(line)) {
      listing.after.push_back(line);
    } else if (IsStatus(line)) {
      listing.status.push_back(line);
      listing.files.push_back(pending);
      pending.clear();
    } else {
      pending.insert(line);
      listing.all.push_back(line);
    }
  }
  // Files still pending belong to a category that printed no status line because the job stopped
  // in it. They are kept so that the dry run and the real run are compared on them too.
  if (!pending.empty()) listing.files.push_back(pending);
  return listing;
}

// Every file below `root` (relative, '/' between levels) with its contents.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  // Only names and contents are recorded, not times or permissions. Two snapshots are equal when
  // the same files hold the same bytes and the same folders exist.
  std::map<std::string, std::string> files;
  for (const std::string& rel : testsupport::ListTree(root)) {
    // ListTree marks a folder by a final '/'. Folders get an entry with a fixed text, so a dry run
    // that created just an empty folder would still change the snapshot.
    if (rel.back() == '/')
      files[rel] = "(folder)";
    else
      files[rel] = ReadFile(root + kSep + rel);
  }
  return files;
}

// A T0002 folder with files of every category (several in the folders, some
// in sub-folders), and files that no category takes.
void WriteT0002(const TempDir& dir, const std::string& root) {
  // The contents name the file, so a copy that lands under the wrong name is noticed, and the
  // lengths differ, so the byte totals mean something. "user.ini" has 8 characters, 8 % 7 is 1,
  // and the loop writes its 21-byte line twice: 42 bytes.
  auto write = [&](const std::string& rel) {
    std::string contents;
    for (std::size_t i = 0; i <= rel.size() % 7; ++i) contents += "contents of " + rel + "\n";
    WriteFile(dir / (root + "/" + rel), contents);
  };
  // Goes by the program's own table, so a category added there gets its files here without a
  // change. A category may have file names, a folder, or neither; the one that has neither relies
  // on the files written after the loop.
  for (const auto& category : maintenance::Categories()) {
    for (std::string_view name : category.FileNames()) write(std::string(name));
    if (!category.Folder.empty()) {
      const std::string folder(category.Folder);
      // Two files at the top and one a level down: enough to show that a folder is taken with its
      // sub-folders, and that the set of files matters rather than their order.
      write(folder + "/top.dat");
      write(folder + "/second.dat");
      write(folder + "/sub/inner.dat");
    }
  }
  // Candidates for the category chosen by a mask: one in small letters, one in capitals, one in a
  // sub-folder. Which of them are taken is left to the program. The dry-run test demands only that
  // both runs agree and that nothing unlisted changes.
  write("one.cos");
  write("TWO.COS");
  write("sub/deep.cos");
  write("notes.txt");
}

// The path of `listed` relative to `dir`, with '/' between levels.
std::string Relative(const TempDir& dir, const std::string& listed) {
  // Turns a path as the program printed it into a key of Snapshot. With the prefix "/tmp/x/", the
  // line "/tmp/x/T0002/user.ini" becomes "T0002/user.ini".
  const std::string base = dir.Prefix();
  if (listed.rfind(base, 0) != 0) {
    // Records the failure and hands the path back as it is, so the caller can go on to its other
    // lines. It will then not find the path in its snapshot and will report the line a second
    // time.
    ADD_FAILURE() << "listed outside the test folder: " << listed;
    return listed;
  }
  std::string rel = listed.substr(base.size());
  for (char& c : rel)
    if (c == '\\') c = '/';
  return rel;
}

// ---- a dry run, then the real run -------------------------------------------

struct JobCase {
  // Also serves as the name of the test instance, so it has to be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  // Functions rather than ready values, because the temporary folder, and with it every path,
  // exists only once the test runs.
  std::function<void(const TempDir&)> setUp;
  // The arguments; the test adds -n, then -v.
  std::function<std::vector<std::string>(const TempDir&)> args;
  // Expected of the dry run, and the real run must then return the same.
  int code;
  // Copies: where the listed sources go, as folders of the test folder
  // ("T0002/" to "bak/"); empty for a cleanup. A restore lists each file as
  // new, replace or same, by its path in `to`.
  std::string from, to;
  // Expected standard error of the real run when it fails ("" to compare
  // only the two runs); "{dir}" stands for the test folder's prefix. The dry
  // run's has "dry run: " before each line.
  std::string err;
};

// The rows cover full jobs, jobs that stop half way and jobs refused at once. A row gives no list
// of files: the test works out the expected changes from the dry run's listing and a snapshot
// taken before it, so rows stay valid when WriteT0002 writes more files. An empty from marks a
// cleanup, so a backup or restore row must fill it in even if nothing gets copied.
const JobCase kJobCases[] = {
    {"BackupOfEveryCategory", [](const TempDir& d) { WriteT0002(d, "T0002"); },
     [](const TempDir& d) {
       return std::vector<std::string>{"backup", "--from", d / "T0002/", "--to", d / "bak/", "all"};
     },
     0, "T0002/", "bak/", ""},
    {"RestoreOfEveryCategoryIntoAnEmptyFolder",
     [](const TempDir& d) {
       WriteT0002(d, "bak");
       // The target has to exist even though it is empty, since a restore into a missing folder is
       // refused; RestoreIntoAFolderThatIsNotThereMakesNothing checks that.
       testsupport::MakeDirs(d / "T0002");
     },
     [](const TempDir& d) {
       return std::vector<std::string>{"restore", "--from",     d / "bak/",
                                       "--to",    d / "T0002/", "all"};
     },
     0, "bak/", "T0002/", ""},
    {"RestoreOfEveryCategoryOverFilesChangedSinceTheBackup",
     [](const TempDir& d) {
       WriteT0002(d, "bak");
       WriteT0002(d, "T0002");
       // Makes all three words of a restore's listing appear. The files overwritten here differ
       // from the backup and count as replace, the removed user.ini and the files of pad count as
       // new, and all others are byte for byte the same.
       WriteFile(d / "T0002/scheme.dat", "changed since");
       WriteFile(d / "T0002/blocknew/sub/inner.dat", "changed since");
       WriteFile(d / "T0002/one.cos", "");
       std::filesystem::remove(testsupport::ToPath(d / "T0002/user.ini"));
       std::filesystem::remove_all(testsupport::ToPath(d / "T0002/pad"));
     },
     [](const TempDir& d) {
       // This restore replaces files, so by default it would make a safety copy first. Its extra
       // lines would be taken for listed files by Parse, and its folder and files are not among
       // the changes the test works out.
       return std::vector<std::string>{"restore",    "--from", d / "bak/",        "--to",
                                       d / "T0002/", "all",    "--no-safety-copy"};
     },
     0, "bak/", "T0002/", ""},
    {"CleanupOfEveryCategory", [](const TempDir& d) { WriteT0002(d, "T0002"); },
     [](const TempDir& d) {
       return std::vector<std::string>{"cleanup", "--dest", d / "T0002/", "all"};
     },
     0, "", "", ""},
    {"BackupStopsAtAMissingCategoryFolder",
     [](const TempDir& d) {
       WriteT0002(d, "T0002");
       // Category 8 loses its folder while 6 and 12 keep theirs. The job gets through 6, stops at
       // 8 and doesn't reach 12, so both runs have to agree on a job that was done in part.
       std::filesystem::remove_all(testsupport::ToPath(d / "T0002/dlls"));
     },
     [](const TempDir& d) {
       return std::vector<std::string>{"backup",   "--from", d / "T0002/", "--to",
                                       d / "bak/", "6",      "8",          "12"};
     },
     1, "T0002/", "bak/",
     "The specified path was not found.\ncategory 08 (DLL函数): no folder \"{dir}T0002" + kSep +
         "dlls\"; --skip-missing passes over missing categories\n"},
    {"RestoreStopsAtAMissingCategoryFolder",
     [](const TempDir& d) {
       WriteT0002(d, "bak");
       // The missing folder belongs to the second of the three categories asked for. A restore
       // looks at all of them before it writes, so category 1 must not have been copied when the
       // job fails.
       std::filesystem::remove_all(testsupport::ToPath(d / "bak/pad"));
       testsupport::MakeDirs(d / "T0002");
     },
     [](const TempDir& d) {
       return std::vector<std::string>{"restore",    "--from", d / "bak/", "--to",
                                       d / "T0002/", "1",      "7",        "12"};
     },
     1, "bak/", "T0002/",
     "warning: the backup \"{dir}bak" + kSep +
         "\" has no record: its files could not be checked\nUnable to restore category 07 from "
         "\"{dir}bak" +
         kSep + "pad\": the backup holds no such folder.\n"},
    {"BackupIntoItsOwnCategoryFolder", [](const TempDir& d) { WriteT0002(d, "T0002"); },
     [](const TempDir& d) {
       // The target lies inside the folder that category 06 copies from. Category 02 is asked for
       // as well, so that the failure comes in the middle of the job and not at its very start.
       return std::vector<std::string>{
           "backup", "--from", d / "T0002/", "--to", d / "T0002/blocknew/copy/", "2", "6"};
     },
     1, "T0002/", "T0002/blocknew/copy/",
     "The destination directory is inside the source directory.\ncategory 06 (自选股等板块): "
     "failed at \"{dir}T0002" +
         kSep + "blocknew\"\n"},
    {"BackupFromAPathWithAnInvalidCharacter", [](const TempDir& d) { WriteT0002(d, "T0002"); },
     [](const TempDir& d) {
       // The name with '<' is never created, and the job is refused before it lists a file. The
       // from and to of this row therefore translate no path, but from must not be empty or the
       // test would treat the row as a cleanup.
       return std::vector<std::string>{"backup", "--from",   d / "T<0002/",
                                       "--to",   d / "bak/", "all"};
     },
     1, "T0002/", "bak/", "Invalid characters in path.\n"},
    {"CleanupStopsAtAMissingSchemeFile",
     [](const TempDir& d) {
       WriteT0002(d, "T0002");
       std::filesystem::remove(testsupport::ToPath(d / "T0002/scheme.dat"));
     },
     [](const TempDir& d) {
       // A missing scheme.dat ends the cleanup with code 1, while the rows of kOutputCases show
       // missing files of categories 2, 4 and 12 being passed over. The numbers are given out of
       // order on purpose of the row: both runs must treat that order alike.
       return std::vector<std::string>{"cleanup", "--dest", d / "T0002/", "2", "1"};
     },
     1, "", "", ""},
    {"CleanupStopsAtAMissingCategoryFolder",
     [](const TempDir& d) {
       WriteT0002(d, "T0002");
       std::filesystem::remove_all(testsupport::ToPath(d / "T0002/tpool"));
     },
     [](const TempDir& d) {
       return std::vector<std::string>{"cleanup", "--dest", d / "T0002/", "3", "9", "10"};
     },
     1, "", "",
     "The specified path was not found.\ncategory 09 (股票池): no folder \"{dir}T0002" + kSep +
         "tpool\"; --skip-missing passes over missing categories\n"},
    {"CleanupRefusesAnEmptyFolder", [](const TempDir& d) { WriteT0002(d, "T0002"); },
     [](const TempDir&) {
       // An empty value must not end up as the current directory or the root. The program refuses
       // it with the shared text kNoPathChosen, so the row keeps up with changes of the wording.
       return std::vector<std::string>{"cleanup", "--dest", "", "all"};
     },
     1, "", "", std::string(maintenance::kNoPathChosen) + "\n"},
};

// GoogleTest finds this overload through the argument's type and prints the case's name in its
// messages. Without it, the case would be printed as raw bytes.
void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

// `text` with "dry run: " before each of its lines.
std::string DryRunMarked(const std::string& text) {
  // The piece taken runs up to and including the LF, so "a\nb\n" becomes "dry run: a\ndry run:
  // b\n" and an empty text stays empty. A last line without its LF is left out of the result.
  std::string marked;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1)
    marked += "dry run: " + text.substr(start, end + 1 - start);
  return marked;
}

// Adds nothing to the GoogleTest base class; it exists to tie the JobCase rows to the test body.
class DryRunThenRealRun : public ::testing::TestWithParam<JobCase> {};

// Takes a snapshot, makes the dry run, works out from its listing what must change on disk, makes
// the real run on the same folder, and compares output and disk with that forecast. The order
// matters: the real run needs the folder just as the dry run saw it, so the dry run is first shown
// to have changed nothing.
TEST_P(DryRunThenRealRun, TheRealRunDoesWhatTheDryRunListed) {
  const JobCase& c = GetParam();
  TempDir dir;
  c.setUp(dir);
  const bool cleanup = c.from.empty();
  const std::vector<std::string> args = c.args(dir);
  const auto before = Snapshot(dir.Path());

  std::vector<std::string> dryArgs = args;
  dryArgs.push_back("-n");
  const CliRun dry = Cli(dryArgs);
  SCOPED_TRACE(Shown(dryArgs) + "\n" + dry.out + dry.err);
  ASSERT_EQ(dry.code, c.code);
  if (!c.err.empty()) {
    std::string err = c.err;
    // Searches from the start again after each replacement. The loop ends because the folder's
    // prefix doesn't itself contain "{dir}".
    for (std::size_t at; (at = err.find("{dir}")) != std::string::npos;)
      err.replace(at, 5, dir.Prefix());
    EXPECT_EQ(dry.err, DryRunMarked(err));
  }
  // A failure has to explain itself even in rows that give no exact text. Nothing is asked of a
  // job that succeeds, since a restore from a folder without a record succeeds and still prints a
  // warning.
  if (c.code != 0) {
    EXPECT_NE(dry.err, "");
  }
  EXPECT_EQ(Snapshot(dir.Path()), before) << "a dry run changes nothing, creates nothing";
  const Listing dryListing = Parse(dry, true);
  const bool restore = args[0] == "restore";

  // What each line says: the file copied (its source, in a restore the
  // file of the backup whose target is listed) or deleted, and the changes
  // on disk that the real run must then make.
  std::uint64_t bytes = 0;
  // copies and bytes count what the real run has to copy or delete. Files a restore finds
  // unchanged are listed but left out of both, as they are in the program's summary.
  std::size_t copies = 0;
  std::map<std::string, std::size_t> words;                 // a restore's: new, replace, same
  std::vector<std::pair<std::string, std::string>> copied;  // target, source
  std::set<std::string> expected;
  for (const std::string& line : dryListing.all) {
    std::string word, file = line;
    if (restore) {
      // Splits "replace /tmp/x/T0002/user.ini" at the first blank, so blanks in the path do no
      // harm. For a line without a blank, word becomes the whole line, and the min keeps substr
      // from throwing: file is then empty and Relative reports it.
      word = line.substr(0, line.find(' '));
      file = line.substr(std::min(line.size(), word.size() + 1));
      ++words[word];
    }
    const std::string rel = Relative(dir, file);
    std::string source = rel, target;
    if (restore) {
      // Fatal, because the next steps cut off c.to by its length. A restore lists the target, so
      // the source is worked back: "T0002/user.ini" with to "T0002/" and from "bak/" gives
      // "bak/user.ini".
      ASSERT_EQ(rel.rfind(c.to, 0), 0u) << line;
      target = rel;
      source = c.from + rel.substr(c.to.size());
    } else if (!cleanup) {
      ASSERT_EQ(rel.rfind(c.from, 0), 0u) << line;
      // The other way round for a backup, which lists its sources: "T0002/pad/top.dat" goes to
      // "bak/pad/top.dat".
      target = c.to + rel.substr(c.from.size());
    }
    const auto found = before.find(source);
    EXPECT_NE(found, before.end()) << "listed, but not there: " << line;
    // The iterator is used below for contents and size, so a line naming no known file is skipped
    // once it has been reported.
    if (found == before.end()) continue;
    if (restore) {
      const auto old = before.find(target);
      // Worked out from the snapshot alone: no such target means new, equal bytes mean same,
      // anything else replace. The program's own word is then held against it.
      const std::string is = old == before.end()            ? "new"
                             : old->second == found->second ? "same"
                                                            : "replace";
      EXPECT_EQ(word, is) << line;
      if (is == "same") continue;
    }
    ++copies;
    bytes += found->second.size();
    if (cleanup) {
      expected.insert("deleted " + rel);
      continue;
    }
    // A target that was there before must show up as changed, one that was not as added. The same
    // wording is used when the two snapshots are compared, so the sets can be compared directly.
    expected.insert((before.count(target) ? "changed " : "added ") + target);
    // The set of changes says only that a target differs from before. These pairs let the end of
    // the test check that it holds the bytes of the right source.
    copied.emplace_back(target, source);
  }
  EXPECT_EQ(std::set<std::string>(dryListing.all.begin(), dryListing.all.end()).size(),
            dryListing.all.size())
      << "a file listed twice";
  // Looking up a word that never came up adds it with 0, so "0 replaced" comes out without a
  // special case. The text holds nothing that a regular expression reads as special, which allows
  // it to be put into the pattern for the real run's summary below.
  const std::string changes = restore ? std::to_string(words["new"]) + " new, " +
                                            std::to_string(words["replace"]) + " replaced, " +
                                            std::to_string(words["same"]) + " unchanged; "
                                      : "";
  if (c.code == 0) {
    EXPECT_EQ(dryListing.after,
              std::vector<std::string>{changes + std::to_string(copies) + " files, " +
                                       std::to_string(bytes) + " bytes would be " +
                                       (cleanup ? "deleted" : "copied") + "; nothing was changed"});
    // Without a lower limit, a program that listed nothing and did nothing would pass, since an
    // empty forecast matches an unchanged folder.
    EXPECT_GT(dryListing.all.size(), 20u) << "every category has files";
  } else {
    // A job that failed prints no closing figures, not even for the categories it got through.
    EXPECT_EQ(dryListing.after, std::vector<std::string>{});
  }

  // Built from the plain arguments again, not from dryArgs, which already carries the -n.
  std::vector<std::string> realArgs = args;
  realArgs.push_back("-v");
  const CliRun real = Cli(realArgs);
  SCOPED_TRACE(Shown(realArgs) + "\n" + real.out + real.err);
  ASSERT_EQ(real.code, dry.code);
  EXPECT_EQ(DryRunMarked(real.err), dry.err);
  const Listing realListing = Parse(real, false);
  EXPECT_EQ(realListing.status, dryListing.status);
  // Compared as one set for each status line, so a file listed under the wrong category is found,
  // while the order within a category is free.
  EXPECT_EQ(realListing.files, dryListing.files) << "the same files, category by category";
  if (c.code == 0) {
    ASSERT_EQ(realListing.after.size(), 1u);
    // The time can't be foreseen, so only its shape is checked, with one decimal. The number of
    // files, and for a copy the bytes, are captured and compared with the dry run's totals.
    const std::regex summary(
        cleanup ? "deleted ([0-9]+) files in [0-9]+\\.[0-9] s"
                : changes + "copied ([0-9]+) files \\(([0-9]+) bytes\\) in [0-9]+\\.[0-9] s");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(realListing.after[0], match, summary)) << realListing.after[0];
    EXPECT_EQ(match[1].str(), std::to_string(copies));
    if (!cleanup) {
      EXPECT_EQ(match[2].str(), std::to_string(bytes));
    }
  }

  // On disk: exactly the files listed were copied or deleted; a file listed
  // as the same was left alone.
  const auto after = Snapshot(dir.Path());
  std::set<std::string> changed;
  // The first pass finds what went or changed, the second what was added. Folders count in the
  // first but not in the second: copying may create folders without a listing, but a cleanup that
  // removed one would show as "deleted pad/" and match no forecast.
  for (const auto& [rel, contents] : before) {
    const auto now = after.find(rel);
    if (now == after.end())
      changed.insert("deleted " + rel);
    else if (now->second != contents)
      changed.insert("changed " + rel);
  }
  for (const auto& [rel, contents] : after)
    if (!before.count(rel) && rel.back() != '/') changed.insert("added " + rel);
  // A backup's record, which a dry run does not write, is its first write
  // into the target: it is there also when the backup then failed.
  if (args.front() == "backup" && after.count(c.to) != 0)
    for (const char* name : {"korvella-record.txt", "korvella-record.sha256"})
      expected.insert((before.count(c.to + name) ? "changed " : "added ") + c.to + name);
  // Equality works in both directions: a listed file that was not handled and a file touched
  // without being listed both fail.
  EXPECT_EQ(changed, expected);
  // Compares with the source as it was before the job. The lookup is fatal when it fails, because
  // the iterator is used on the next line.
  for (const auto& [target, source] : copied) {
    const auto found = after.find(target);
    ASSERT_NE(found, after.end()) << target;
    EXPECT_EQ(found->second, before.at(source)) << target;
  }
}

// Names each instance after its row, so one case can be picked out with a test filter. GoogleTest
// refuses names that repeat or hold characters other than letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DryRunThenRealRun, ::testing::ValuesIn(kJobCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what each command prints, exactly ------------------------------------------

// A small T0002 folder "T": two categories' folders missing (8 dlls, 9
// tpool, 7 pad), one of category 4's six files, a backup "bak" of
// category 12 alone, and a target "left" in whose blocknew a killed copy
// left its temporary file.
void WriteSmallT0002(const TempDir& dir) {
  // The lengths are used in expected summaries: user.ini and x.blk hold one byte each ("1 files, 1
  // bytes"), and the "backed up" below is 9 bytes, the figure in the verbose restore's closing
  // line.
  WriteFile(dir / "T/user.ini", "u");
  WriteFile(dir / "T/blocknew/x.blk", "b");
  WriteFile(dir / "T/PriCS.dat", "p");
  testsupport::MakeDirs(dir / "T/gs_bak");
  WriteFile(dir / "bak/user.ini", "backed up");
  // A folder that exists and holds nothing. The cases use it next to "absent" and "gone", which
  // are not created, to tell an empty folder from a missing one.
  testsupport::MakeDirs(dir / "empty");
  // Stands where a backup of category 6 into "left" writes. The cases expect a verbose run to name
  // it as removed and a dry run to say that it would be.
  WriteFile(dir / "left/blocknew/.kv-123-456.tmp", "partial");
}

// The builds a case holds for: the rules of the command line are one, but a
// few values mean other things to Windows (a quote in a value).
enum class Builds { Both, Linux, Windows };

struct OutputCase {
  const char* name;
  // "{dir}" is the test folder's prefix, '/' its separator; "{rec}" a backup
  // of category 12 of "T" with its record, made first where a case names it.
  std::vector<std::string> args;
  int code;
  std::vector<std::string> out;  // "in S s" for the seconds of -v
  // For wrong usage (code 2) only the first line, the reason; the usage
  // follows it. "{notfound}" is the system's text for a folder that is not
  // there, "{nofile}" for a file.
  std::vector<std::string> err;
  Builds builds = Builds::Both;
};

const OutputCase kOutputCases[] = {
    {"BackupSkipsAMissingFolderWhenAsked",
     {"backup", "--from", "{dir}T/", "--to", "{dir}out/", "--skip-missing", "6", "8", "12"},
     0,
     {"提示：自选股等板块备份完成！", "提示：用户配置文件备份完成！",
      "提示：所选项目全部备份完成！"},
     {"skipped category 08 (DLL函数): not present at \"{dir}T/dlls\""}},
    {"BackupStopsAtAMissingFolderOtherwise",
     {"backup", "--from", "{dir}T/", "--to", "{dir}out/", "6", "8", "12"},
     1,
     {"提示：自选股等板块备份完成！"},
     {"The specified path was not found.",
      "category 08 (DLL函数): no folder \"{dir}T/dlls\"; --skip-missing passes over missing "
      "categories"}},
    {"DryRunMarksAFailureAndTheLineThatNamesItsCategory",
     {"backup", "--from", "{dir}T/", "--to", "{dir}out/", "-n", "6", "8", "12"},
     1,
     {"dry run: {dir}T/blocknew/x.blk", "dry run: 提示：自选股等板块备份完成！"},
     {"dry run: The specified path was not found.",
      "dry run: category 08 (DLL函数): no folder \"{dir}T/dlls\"; --skip-missing passes over "
      "missing categories"}},
    // A folder is a folder: one typed without its separator that is not
    // there fails, naming it, never glued to the names.
    {"AMistypedSourceFailsNamingIt",
     {"backup", "--from", "{dir}T3", "--to", "{dir}out", "all"},
     1,
     {},
     {"Unable to read directory \"{dir}T3/\": {notfound}"}},
    {"AMistypedCleanupFolderFailsNamingIt",
     {"cleanup", "--dest", "{dir}T3", "12", "13"},
     1,
     {},
     {"Unable to clean \"{dir}T3/\": the folder does not exist."}},
    {"AMistypedCleanupFolderFailsInADryRunToo",
     {"cleanup", "--dest", "{dir}T/user", "-n", "12"},
     1,
     {},
     {"dry run: Unable to clean \"{dir}T/user/\": the folder does not exist."}},
    {"AMistypedBackupToRestoreFailsNamingIt",
     {"restore", "--from", "{dir}bak3", "--to", "{dir}T", "12"},
     1,
     {},
     {"Unable to read directory \"{dir}bak3/\": {notfound}"}},
    {"AMistypedFolderToRestoreIntoFailsNamingIt",
     {"restore", "--from", "{dir}bak", "--to", "{dir}T3", "12"},
     1,
     {},
     {"Unable to restore into \"{dir}T3/\": the folder does not exist."}},
    {"AMistypedRootFailsNamingIt",
     {"backup", "--from", "{dir}T", "--into", "{dir}stick", "12"},
     1,
     {},
     {"Unable to read directory \"{dir}stick/\": {notfound}"}},
    {"AMistypedRootToListFailsNamingIt",
     {"list", "{dir}stick"},
     1,
     {},
     {"Unable to read directory \"{dir}stick/\": {notfound}"}},
    {"AMistypedBackupToVerifyFailsNamingIt",
     {"verify", "--backup", "{dir}rec3"},
     1,
     {},
     {"Unable to read directory \"{dir}rec3/\": {notfound}"}},
    {"AMistypedSourceToVerifyAgainstFailsNamingIt",
     {"verify", "--backup", "{rec}", "--against", "{dir}T3", "12"},
     1,
     {},
     {"Unable to read directory \"{dir}T3/\": {notfound}"}},
    // An empty folder value is wrong usage, but for the cleanup's, which is
    // refused as the window refuses an empty box.
    {"AnEmptySourceIsWrongUsage",
     {"backup", "--from", "", "12"},
     2,
     {},
     {"korvella-datatool-cli: the value of --from is empty"}},
    {"AnEmptyTargetIsWrongUsage",
     {"backup", "--from", "{dir}T", "--to", "", "12"},
     2,
     {},
     {"korvella-datatool-cli: the value of --to is empty"}},
    {"AnEmptyQuotedRootIsWrongUsage",
     {"backup", "--from", "{dir}T", "--into=\"\"", "12"},
     2,
     {},
     {"korvella-datatool-cli: the value of --into is empty"}},
    {"AnEmptyBackupToRestoreIsWrongUsage",
     {"restore", "--from", "", "--to", "{dir}T", "12"},
     2,
     {},
     {"korvella-datatool-cli: the value of --from is empty"}},
    {"AnEmptyFolderToRestoreIntoIsWrongUsage",
     {"restore", "--from", "{dir}bak", "--to", "", "12"},
     2,
     {},
     {"korvella-datatool-cli: the value of --to is empty"}},
    {"AnEmptySafetyRootIsWrongUsage",
     {"restore", "--from", "{dir}bak", "--to", "{dir}T", "--safety-into", "", "12"},
     2,
     {},
     {"korvella-datatool-cli: the value of --safety-into is empty"}},
    {"AnEmptyBackupToVerifyIsWrongUsage",
     {"verify", "--backup", ""},
     2,
     {},
     {"korvella-datatool-cli: the value of --backup is empty"}},
    {"AnEmptySourceToVerifyAgainstIsWrongUsage",
     {"verify", "--backup", "{dir}bak", "--against", ""},
     2,
     {},
     {"korvella-datatool-cli: the value of --against is empty"}},
    {"AnEmptyRootToListIsWrongUsage",
     {"list", ""},
     2,
     {},
     {"korvella-datatool-cli: the ROOT is empty"}},
    {"AnEmptyCleanupFolderIsRefused", {"cleanup", "--dest", "", "12"}, 1, {}, {"没有选择路径"}},
    // A backup's "all" takes what is there and names the rest; a category
    // named by its number must be there; a cleanup's "all" stops at the
    // first category it cannot find.
    {"BackupOfAllTakesWhatIsThere",
     {"backup", "--from", "{dir}T", "--to", "{dir}out", "all"},
     0,
     {"提示：自定义公式及指标模板等备份完成！", "提示：自选股等板块备份完成！",
      "提示：用户配置文件备份完成！", "提示：所选项目全部备份完成！"},
     {"skipped category 01 (配色方案): not present at \"{dir}T/scheme.dat\"",
      "skipped category 02 (画线工具数据): not present at \"{dir}T/kvlline.dat\"",
      "skipped category 03 (标记信息): not present at \"{dir}T/mark.dat\"",
      "skipped category 05 (行情标签设置): not present at \"{dir}T/gridtab.dat\"",
      "skipped category 07 (定制版面): not present at \"{dir}T/pad\"",
      "skipped category 08 (DLL函数): not present at \"{dir}T/dlls\"",
      "skipped category 09 (股票池): not present at \"{dir}T/tpool\"",
      "skipped category 10 (自定义数据): not present at \"{dir}T/extdata\"",
      "skipped category 11 (条件选股方案): not present at \"{dir}T/\"",
      "skipped category 13 (自动选股): not present at \"{dir}T/fastxginfo.dat\""}},
    {"BackupOfAllWithAFolderNamedByItsNumberNeedsIt",
     {"backup", "--from", "{dir}T", "--to", "{dir}out", "all", "08"},
     1,
     {"提示：自定义公式及指标模板等备份完成！", "提示：自选股等板块备份完成！"},
     {"skipped category 01 (配色方案): not present at \"{dir}T/scheme.dat\"",
      "skipped category 02 (画线工具数据): not present at \"{dir}T/kvlline.dat\"",
      "skipped category 03 (标记信息): not present at \"{dir}T/mark.dat\"",
      "skipped category 05 (行情标签设置): not present at \"{dir}T/gridtab.dat\"",
      "skipped category 07 (定制版面): not present at \"{dir}T/pad\"",
      "skipped category 09 (股票池): not present at \"{dir}T/tpool\"",
      "skipped category 10 (自定义数据): not present at \"{dir}T/extdata\"",
      "skipped category 11 (条件选股方案): not present at \"{dir}T/\"",
      "skipped category 13 (自动选股): not present at \"{dir}T/fastxginfo.dat\"",
      "The specified path was not found.",
      "category 08 (DLL函数): no folder \"{dir}T/dlls\"; --skip-missing passes over missing "
      "categories"}},
    {"BackupOfAllFromAFolderOfNoneFails",
     {"backup", "--from", "{dir}left/blocknew", "--to", "{dir}out", "all"},
     1,
     {},
     {"skipped category 01 (配色方案): not present at \"{dir}left/blocknew/scheme.dat\"",
      "skipped category 02 (画线工具数据): not present at \"{dir}left/blocknew/kvlline.dat\"",
      "skipped category 03 (标记信息): not present at \"{dir}left/blocknew/mark.dat\"",
      "skipped category 04 (自定义公式等): not present at \"{dir}left/blocknew/\"",
      "skipped category 05 (行情标签设置): not present at \"{dir}left/blocknew/gridtab.dat\"",
      "skipped category 06 (自选股等板块): not present at \"{dir}left/blocknew/blocknew\"",
      "skipped category 07 (定制版面): not present at \"{dir}left/blocknew/pad\"",
      "skipped category 08 (DLL函数): not present at \"{dir}left/blocknew/dlls\"",
      "skipped category 09 (股票池): not present at \"{dir}left/blocknew/tpool\"",
      "skipped category 10 (自定义数据): not present at \"{dir}left/blocknew/extdata\"",
      "skipped category 11 (条件选股方案): not present at \"{dir}left/blocknew/\"",
      "skipped category 12 (用户配置文件): not present at \"{dir}left/blocknew/user.ini\"",
      "skipped category 13 (自动选股): not present at \"{dir}left/blocknew/fastxginfo.dat\"",
      "Unable to back up from \"{dir}left/blocknew/\": the folder holds none of categories 01, "
      "02, 03, 04, 05, 06, 07, 08, 09, 10, 11, 12 and 13."}},
    {"CleanupOfAllStopsAtTheFirstCategoryNotThere",
     {"cleanup", "--dest", "{dir}left", "all"},
     1,
     {},
     {"{nofile}",
      "category 01 (配色方案): not present at \"{dir}left/scheme.dat\"; --skip-missing passes "
      "over missing categories"}},
    {"RestoreOfCategoriesNoneOfWhichTheBackupHoldsSaysSo",
     {"restore", "--from", "{dir}bak", "--to", "{dir}T", "1", "2"},
     1,
     {},
     {"warning: the backup \"{dir}bak/\" has no record: its files could not be checked",
      "Unable to restore from \"{dir}bak/\": the folder holds no backup of categories 01 and "
      "02."}},
    {"RestoreOfCategoriesSomeOfWhichTheBackupLacksNamesTheFirst",
     {"restore", "--from", "{dir}bak", "--to", "{dir}T", "1", "2", "12"},
     1,
     {},
     {"warning: the backup \"{dir}bak/\" has no record: its files could not be checked",
      "Unable to restore category 01 from \"{dir}bak/scheme.dat\": the backup holds no such "
      "file."}},
    // verify ends with what it checked and found; list says when a ROOT
    // holds no backups.
    {"VerifyByTheRecordSaysWhatItChecked",
     {"verify", "--backup", "{rec}"},
     0,
     {"verified 1 file of \"{dir}rec/\": none missing, none damaged, 0 extra"},
     {}},
    {"VerifyAgainstTheSourceSaysWhatItCompared",
     {"verify", "--backup", "{rec}", "--against", "{dir}T"},
     1,
     {"missing PriCS.dat", "missing blocknew/",
      "verified 1 file of \"{dir}rec/\" against \"{dir}T/\": 2 missing, none differing, 0 extra"},
     {}},
    {"ListOfARootWithoutBackupsSaysSo",
     {"list", "{dir}empty"},
     0,
     {},
     {"no backups in \"{dir}empty/\""}},
    // Windows' rules read \" as a quote: a value that holds one is wrong
    // usage there, and an invalid character elsewhere.
    // --from "C:\...\T\" 12 as Windows passes it on.
    {"AQuoteInAValueIsWrongUsageOnWindows",
     {"backup", "--from", "{dir}T\" 12"},
     2,
     {},
     {"korvella-datatool-cli: the value of --from, '{dir}T\" 12', holds a quote: Windows reads "
      "\\\" as a quote, not as the end of a path in quotes; drop the final \\ before the "
      "closing quote, or double it"},
     Builds::Windows},
    {"AQuoteInAListRootIsWrongUsageOnWindows",
     {"list", "{dir}T\""},
     2,
     {},
     {"korvella-datatool-cli: the value of ROOT, '{dir}T\"', holds a quote: Windows reads \\\" "
      "as a quote, not as the end of a path in quotes; drop the final \\ before the closing "
      "quote, or double it"},
     Builds::Windows},
    {"BackupOfOnlySkippedCategoriesFails",
     {"backup", "--from", "{dir}T/", "--to", "{dir}out/", "--skip-missing", "8"},
     1,
     {},
     {"skipped category 08 (DLL函数): not present at \"{dir}T/dlls\"",
      "Unable to back up from \"{dir}T/\": the folder holds none of category 08."}},
    // A backup that would copy nothing fails, and so does a cleanup of a
    // folder that is not there, skipping or not.
    {"BackupOfSingleFilesNoneOfWhichIsThereFails",
     {"backup", "--from", "{dir}empty", "--to", "{dir}out/", "1", "12"},
     1,
     {},
     {"Unable to back up from \"{dir}empty/\": the folder holds none of categories 01 and 12."}},
    {"CleanupOfAFolderThatIsNotThereFails",
     {"cleanup", "--dest", "{dir}absent/", "--skip-missing", "all"},
     1,
     {},
     {"Unable to clean \"{dir}absent/\": the folder does not exist."}},
    // Pasted in quotes, each value is its path.
    {"QuotedValuesAreTheirPaths",
     {"backup", "--from", "\"{dir}T\"", "--to=\"{dir}out\"", "12"},
     0,
     {"提示：用户配置文件备份完成！", "提示：所选项目全部备份完成！"},
     {}},
    {"QuotedCleanupFolderIsItsPath",
     {"cleanup", "--dest", "\"{dir}empty/\"", "2"},
     0,
     {"提示：画线工具数据清理完成！", "提示：所选项目全部清理完成！"},
     {}},
    {"QuotedListRootIsItsPath",
     {"list", "\"{dir}empty\""},
     0,
     {},
     {"no backups in \"{dir}empty/\""}},
    {"ALoneQuoteStaysInvalid",
     {"backup", "--from", "{dir}T\"", "--to", "{dir}out/", "11"},
     1,
     {},
     {"Invalid characters in path."},
     Builds::Linux},
    {"DryRunMarksEveryLine",
     {"backup", "--from", "{dir}T", "--to", "{dir}out", "-n", "--skip-missing", "12", "8"},
     0,
     {"dry run: {dir}T/user.ini", "dry run: 提示：用户配置文件备份完成！",
      "dry run: 提示：所选项目全部备份完成！",
      "dry run: 1 file, 1 byte would be copied; nothing was changed"},
     {"dry run: skipped category 08 (DLL函数): not present at \"{dir}T/dlls\""}},
    {"VerboseCleanupCountsOnlyTheFilesThere",
     {"cleanup", "--dest", "{dir}T/", "-v", "4"},
     0,
     {"{dir}T/PriCS.dat", "提示：自定义公式及指标模板等清理完成！", "提示：所选项目全部清理完成！",
      "deleted 1 file in S s"},
     {}},
    {"CleanupSkipsAMissingFolderWhenAsked",
     {"cleanup", "--dest", "{dir}T", "--skip-missing", "9", "12"},
     0,
     {"提示：用户配置文件清理完成！", "提示：所选项目全部清理完成！"},
     {"skipped category 09 (股票池): not present at \"{dir}T/tpool\""}},
    {"RestoreSkipsAMissingFolderWhenAsked",
     {"restore", "--from", "{dir}bak/", "--to", "{dir}T/", "--skip-missing", "-v",
      "--no-safety-copy", "7", "12"},
     0,
     {"replace {dir}T/user.ini", "提示：用户配置文件恢复完成！", "提示：所选项目全部恢复完成！",
      "0 new, 1 replaced, 0 unchanged; copied 1 file (9 bytes) in S s"},
     {"warning: the backup \"{dir}bak/\" has no record: its files could not be checked",
      "skipped category 07 (定制版面): not present at \"{dir}bak/pad\""}},
    {"RestoreDryRunSaysWhatWouldChangeAndWhereTheSafetyCopyGoes",
     {"restore", "--from", "{dir}bak/", "--to", "{dir}T/", "-n", "--safety-into", "{dir}empty",
      "12"},
     0,
     {"dry run: a safety copy of the 1 file replaced would go into \"{dir}empty/\"",
      "dry run: replace {dir}T/user.ini", "dry run: 提示：用户配置文件恢复完成！",
      "dry run: 提示：所选项目全部恢复完成！",
      "dry run: 0 new, 1 replaced, 0 unchanged; 1 file, 9 bytes would be copied; nothing was "
      "changed"},
     {"dry run: warning: the backup \"{dir}bak/\" has no record: its files could not be checked"}},
    {"RestoreNamesASingleFileCategoryTheBackupLacks",
     {"restore", "--from", "{dir}bak/", "--to", "{dir}T/", "2", "12"},
     1,
     {},
     {"warning: the backup \"{dir}bak/\" has no record: its files could not be checked",
      "Unable to restore category 02 from \"{dir}bak/kvlline.dat\": the backup holds no such "
      "file."}},
    {"RestoreIntoASafetyRootThatIsNotThereWritesNothing",
     {"restore", "--from", "{dir}bak/", "--to", "{dir}T/", "--safety-into", "{dir}gone", "12"},
     1,
     {},
     {"Unable to make the safety copy in \"{dir}gone/\": the folder does not exist."}},
    {"VerboseBackupNamesThePartialCopyItRemoves",
     {"backup", "--from", "{dir}T/", "--to", "{dir}left/", "-v", "6"},
     0,
     {"{dir}T/blocknew/x.blk", "removed partial copy: {dir}left/blocknew/.kv-123-456.tmp",
      "提示：自选股等板块备份完成！", "提示：所选项目全部备份完成！",
      "copied 1 file (1 byte) in S s"},
     {}},
    {"DryRunNamesThePartialCopyItWouldRemove",
     {"backup", "--from", "{dir}T/", "--to", "{dir}left/", "-n", "6"},
     0,
     {"dry run: {dir}T/blocknew/x.blk",
      "dry run: would remove partial copy: {dir}left/blocknew/.kv-123-456.tmp",
      "dry run: 提示：自选股等板块备份完成！", "dry run: 提示：所选项目全部备份完成！",
      "dry run: 1 file, 1 byte would be copied; nothing was changed"},
     {}},
    {"RestoreChecksEveryCategoryFirst",
     {"restore", "--from", "{dir}bak/", "--to", "{dir}T/", "12", "7"},
     1,
     {},
     {"warning: the backup \"{dir}bak/\" has no record: its files could not be checked",
      "Unable to restore category 07 from \"{dir}bak/pad\": the backup holds no such folder."}},
    {"RestoreFromAFolderThatHoldsNoBackupFails",
     {"restore", "--from", "{dir}empty", "--to", "{dir}T/", "all"},
     1,
     {},
     {"warning: the backup \"{dir}empty/\" has no record: its files could not be checked",
      "Unable to restore from \"{dir}empty/\": the folder holds no backup of categories 01, 02, "
      "03, 04, 05, 06, 07, 08, 09, 10, 11, 12 and 13."}},
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

// `text` with '/' as the platform's separator, "{dir}" as `dir`, "{rec}" as
// the backup with its record, and the system's texts of what is not there.
std::string InFolder(const TempDir& dir, std::string text) {
  for (char& c : text)
    if (c == '/') c = platform::kPathSeparator;
  const bool windows = platform::kPathSeparator == '\\';
  const std::pair<std::string, std::string> tokens[] = {
      {"{dir}", dir.Prefix()},
      {"{rec}", dir / "rec"},
      // ENOENT; on Windows ERROR_PATH_NOT_FOUND and ERROR_FILE_NOT_FOUND.
      {"{notfound}", platform::WithFullStop(platform::SystemErrorText(windows ? 3 : 2))},
      {"{nofile}", platform::WithFullStop(platform::SystemErrorText(2))},
  };
  for (const auto& [token, meant] : tokens)
    for (std::size_t at; (at = text.find(token)) != std::string::npos;)
      text.replace(at, token.size(), meant);
  return text;
}

// The same splitting that Cli does for standard output, needed here because CliRun keeps standard
// error as one text. An empty text gives no lines, which matches a row with an empty err.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

class CommandOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(CommandOutput, IsExactlyWhatTheJobDid) {
  const OutputCase& c = GetParam();
  const bool windows = platform::kPathSeparator == '\\';
  if (c.builds == (windows ? Builds::Linux : Builds::Windows))
    GTEST_SKIP() << "a case of the other build";
  TempDir dir;
  WriteSmallT0002(dir);
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(InFolder(dir, arg));
  if (std::any_of(c.args.begin(), c.args.end(),
                  [](const std::string& arg) { return arg.find("{rec}") != std::string::npos; })) {
    const CliRun made = Cli({"backup", "--from", dir / "T", "--to", dir / "rec", "12"});
    ASSERT_EQ(made.code, 0) << made.err;
  }
  const CliRun run = Cli(args);
  SCOPED_TRACE(Shown(args) + "\n" + run.out + run.err);
  EXPECT_EQ(run.code, c.code);
  std::vector<std::string> expectedOut, expectedErr;
  for (const std::string& line : c.out) expectedOut.push_back(InFolder(dir, line));
  for (const std::string& line : c.err) expectedErr.push_back(InFolder(dir, line));
  std::vector<std::string> out = run.lines;
  static const std::regex seconds(" in [0-9]+\\.[0-9] s$");
  for (std::string& line : out) line = std::regex_replace(line, seconds, " in S s");
  EXPECT_EQ(out, expectedOut);
  std::vector<std::string> err = Lines(run.err);
  if (c.code == 2) {
    // The reason, then the usage.
    EXPECT_NE(run.err.find("\n\nusage: korvella-datatool-cli backup "), std::string::npos);
    err.resize(std::min<std::size_t>(err.size(), 1));
  }
  EXPECT_EQ(err, expectedErr);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandOutput, ::testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without -n and -v the output is the status lines alone.
TEST(CliProgram, WithoutOptionsOnlyTheStatusLinesArePrinted) {
  // Compares standard output as one text, so an extra blank line or a missing final newline is
  // found too, which a comparison of split lines could miss.
  TempDir dir;
  WriteT0002(dir, "T0002");
  const CliRun run = Cli({"backup", "--from", dir / "T0002/", "--to", dir / "bak/", "6", "12"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(
      run.out,
      "提示：自选股等板块备份完成！\n提示：用户配置文件备份完成！\n提示：所选项目全部备份完成！\n");
}

// The backup's record names the version the program itself shows
// (--version, the window's title), so that a record tells which program
// wrote it.
TEST(CliProgram, TheRecordNamesTheVersionTheProgramShows) {
  const CliRun version = Cli({"--version"});
  ASSERT_EQ(version.code, 0) << version.err;
  ASSERT_EQ(version.lines.size(), 1u) << version.out;
  const std::string prefix = "korvella-datatool-cli ";
  ASSERT_EQ(version.lines[0].rfind(prefix, 0), 0u) << version.lines[0];
  TempDir dir;
  WriteT0002(dir, "T0002");
  const CliRun run = Cli({"backup", "--from", dir / "T0002/", "--to", dir / "bak/", "12"});
  ASSERT_EQ(run.code, 0) << run.err;
  const maintenance::RecordReading reading = maintenance::ReadRecord(dir / "bak");
  ASSERT_EQ(reading.status, maintenance::RecordStatus::Read) << reading.problem;
  EXPECT_EQ(reading.record.version, version.lines[0].substr(prefix.size()));
}

// ---- restore ---------------------------------------------------------------------

TEST(CliProgram, RestoreRoundTripPutsBackEveryFileOfTheBackup) {
  TempDir dir;
  WriteT0002(dir, "T0002");
  const CliRun backup = Cli({"backup", "--from", dir / "T0002/", "--to", dir / "bak/", "all"});
  ASSERT_EQ(backup.code, 0) << backup.err;

  // The user goes on: files change, go, and come.
  WriteFile(dir / "T0002/scheme.dat", "changed");
  WriteFile(dir / "T0002/blocknew/sub/inner.dat", "changed too");
  std::filesystem::remove(testsupport::ToPath(dir / "T0002/user.ini"));
  std::filesystem::remove(testsupport::ToPath(dir / "T0002/extdata/top.dat"));
  std::filesystem::remove(testsupport::ToPath(dir / "T0002/one.cos"));
  WriteFile(dir / "T0002/blocknew/new.blk", "made after the backup");
  WriteFile(dir / "T0002/notes.txt", "not a category's");
  const auto beforeRestore = Snapshot(dir / "T0002");

  testsupport::MakeDirs(dir / "safe");
  const CliRun restore = Cli({"restore", "--from", dir / "bak/", "--to", dir / "T0002/", "all",
                              "--safety-into", dir / "safe"});
  ASSERT_EQ(restore.code, 0) << restore.err;
  EXPECT_EQ(restore.err, "");
  // The safety copy first, with how to undo; then the backup's lines, said
  // of a restore.
  ASSERT_GE(restore.lines.size(), 2u);
  const std::regex safety("safety copy of the files this restore replaces: (.*[0-9]{14}" +
                          std::regex_replace(kSep, std::regex("\\\\"), "\\\\") + ")");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(restore.lines[0], match, safety)) << restore.lines[0];
  const std::string safe = match[1];
  EXPECT_EQ(safe.rfind(dir / "safe" + kSep, 0), 0u) << safe;
  // How to undo, quoted for the shells of the system.
  const std::string from = safe.substr(0, safe.size() - 1), to = dir / "T0002";
  const std::vector<std::string> undoLines =
      platform::kPathSeparator == '\\'
          ? std::vector<std::string>{"to undo the restore in PowerShell: korvella-datatool-cli "
                                     "restore --from '" +
                                         from + "' --to '" + to + "' all",
                                     "to undo the restore in cmd.exe: korvella-datatool-cli "
                                     "restore --from \"" +
                                         from + "\" --to \"" + to + "\" all"}
          : std::vector<std::string>{"to undo the restore: korvella-datatool-cli restore --from '" +
                                     from + "' --to '" + to + "' all"};
  ASSERT_GE(restore.lines.size(), 1 + undoLines.size());
  EXPECT_EQ(std::vector<std::string>(restore.lines.begin() + 1,
                                     restore.lines.begin() + 1 + undoLines.size()),
            undoLines);
  EXPECT_EQ(
      std::vector<std::string>(restore.lines.begin() + 1 + undoLines.size(), restore.lines.end()),
      (std::vector<std::string>{
          "提示：配色方案文件恢复完成！",
          "提示：画线工具数据恢复完成！",
          "提示：标记数据恢复完成！",
          "提示：自定义公式及指标模板等恢复完成！",
          "提示：行情标签设置恢复完成！",
          "提示：自选股等板块恢复完成！",
          "提示：定制版面恢复完成！",
          "提示：DLL函数恢复完成！",
          "提示：股票池恢复完成！",
          "提示：自定义数据恢复完成！",
          "提示：条件选股方案恢复完成！",
          "提示：用户配置文件恢复完成！",
          "提示：自动选股恢复完成！",
          "提示：所选项目全部恢复完成！",
      }));

  const auto backedUp = Snapshot(dir / "bak");
  const auto restored = Snapshot(dir / "T0002");
  for (const auto& [rel, contents] : backedUp) {
    if (rel == "korvella-record.txt" || rel == "korvella-record.sha256") {
      EXPECT_EQ(restored.count(rel), 0u) << "the backup's record is not copied into T0002";
      continue;
    }
    const auto found = restored.find(rel);
    ASSERT_NE(found, restored.end()) << rel << " was not restored";
    EXPECT_EQ(found->second, contents) << rel;
  }
  // A restore merges: what the backup does not hold stays.
  EXPECT_EQ(restored.at("blocknew/new.blk"), "made after the backup");
  EXPECT_EQ(restored.at("notes.txt"), "not a category's");

  // Undone as the restore said: every file it replaced comes back byte for
  // byte, and each file it added is named, to be removed by hand.
  std::vector<std::string> undo = {
      "restore", "--from",          safe.substr(0, safe.size() - 1), "--to", dir / "T0002",
      "all",     "--no-safety-copy"};
  const CliRun undone = Cli(undo);
  ASSERT_EQ(undone.code, 0) << undone.err;
  EXPECT_EQ(undone.err, "");
  const std::string added = "added by the restore this safety copy undoes, left in place: ";
  const std::vector<std::string> expectedAdded = {added + dir / "T0002/extdata/top.dat",
                                                  added + dir / "T0002/one.cos",
                                                  added + dir / "T0002/user.ini"};
  std::vector<std::string> named;
  for (const std::string& line : undone.lines)
    if (line.rfind(added, 0) == 0) named.push_back(line);
  EXPECT_EQ(named, expectedAdded);
  const auto afterUndo = Snapshot(dir / "T0002");
  for (const auto& [rel, contents] : beforeRestore) {
    const auto found = afterUndo.find(rel);
    ASSERT_NE(found, afterUndo.end()) << rel;
    EXPECT_EQ(found->second, contents) << rel;
  }
  for (const auto& [rel, contents] : afterUndo)
    if (!beforeRestore.count(rel)) {
      EXPECT_NE(std::find(named.begin(), named.end(), added + dir / ("T0002/" + rel)), named.end())
          << rel << " is left without being named";
    }
}

TEST(CliProgram, RestoreIntoAFolderThatIsNotThereMakesNothing) {
  TempDir dir;
  WriteT0002(dir, "bak");
  const auto before = Snapshot(dir.Path());
  // Both modes have to refuse in the same words, apart from the mark. The dry run must not promise
  // a copy that the real run would turn down.
  for (const char* flag : {"-v", "-n"}) {
    const std::string missing = dir / "T0002/";
    const CliRun run = Cli({"restore", "--from", dir / "bak/", "--to", missing, "all", flag});
    EXPECT_EQ(run.code, 1);
    // flag is a C string, so one side of the comparison is made a std::string; otherwise the
    // addresses would be compared and not the characters.
    EXPECT_EQ(run.err, std::string(flag == std::string("-n") ? "dry run: " : "") +
                           "Unable to restore into \"" + missing +
                           "\": the folder does not exist.\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Snapshot(dir.Path()), before);
  }
}

// ---- a folder without its final separator ----------------------------------------

// A folder typed without its separator is that folder, as source, target,
// backup restored and folder cleaned; a name glued to a prefix is never read
// on the command line: a folder of that name is not there.
TEST(CliProgram, AFolderTypedWithoutItsSeparatorIsThatFolder) {
  TempDir dir;
  WriteT0002(dir, "T0002");
  testsupport::MakeDirs(dir / "bak");
  const std::string user = ReadFile(dir / "T0002/user.ini");
  WriteFile(dir / "T0002x-user.ini", "glued source");
  struct Case {
    std::vector<std::string> args;
    std::string made;   // a file the job wrote
    std::string holds;  // what that file holds
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"backup", "--from", dir / "T0002", "--to", dir / "out1", "12"},
       dir / "out1/user.ini",
       user,
       ""},
      {{"backup", "--from", dir / "T0002/", "--to", dir / "out3/x-", "12"},
       dir / "out3/x-/user.ini",
       user,
       ""},
      {{"backup", "--from", dir.Path() + "/T0002/", "--to", dir.Path() + "/out4/", "12"},
       dir / "out4/user.ini",
       user,
       ""},
      {{"restore", "--from", dir / "T0002", "--to", dir / "bak", "12", "--no-safety-copy"},
       dir / "bak/user.ini",
       user,
       "warning: the backup \"" + dir / "T0002" + kSep +
           "\" has no record: its files could not be checked\n"},
  };
  for (const Case& c : cases) {
    const CliRun run = Cli(c.args);
    SCOPED_TRACE(Shown(c.args));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(ReadFile(c.made), c.holds);
  }

  const CliRun glued = Cli({"backup", "--from", dir / "T0002x-", "--to", dir / "out2", "12"});
  EXPECT_EQ(glued.code, 1);
  EXPECT_EQ(glued.err.rfind("Unable to read directory \"" + dir / "T0002x-" + kSep + "\": ", 0), 0u)
      << glued.err;
  EXPECT_FALSE(testsupport::Exists(dir / "out2"));

  const CliRun cleaned = Cli({"cleanup", "--dest", dir / "T0002", "12"});
  EXPECT_EQ(cleaned.code, 0) << cleaned.err;
  EXPECT_EQ(cleaned.err, "");
  EXPECT_FALSE(testsupport::Exists(dir / "T0002/user.ini"));
  const CliRun notCleaned = Cli({"cleanup", "--dest", dir / "T0002x-", "12"});
  EXPECT_EQ(notCleaned.code, 1);
  EXPECT_EQ(notCleaned.err,
            "Unable to clean \"" + dir / "T0002x-" + kSep + "\": the folder does not exist.\n");
  EXPECT_EQ(ReadFile(dir / "T0002x-user.ini"), "glued source");
  EXPECT_TRUE(testsupport::Exists(dir / "T0002/scheme.dat"));
}

// ---- the undo line, pasted ----------------------------------------------------------

// `text` in single quotes for sh.
std::string ForSh(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The line a restore prints for undoing it, pasted into sh: it puts back
// the files the restore replaced, and runs nothing that the folders' names
// hold. (The lines for PowerShell and cmd.exe: cli_output_test.)
TEST(CliProgram, TheUndoLinePastedIntoAShellRunsTheUndoAndNothingElse) {
  if (platform::kPathSeparator == '\\') GTEST_SKIP() << "sh is not the shell of this build";
  TempDir dir;
  const std::string t = dir / "d$(touch ran-1)q 'it''s' `touch ran-2`";
  const std::string root = dir / "safe $(touch ran-3) ; touch ran-4";
  WriteFile(t + "/user.ini", "before");
  WriteFile(t + "/blocknew/a.blk", "a before");
  WriteFile(dir / "bak/user.ini", "backed up");
  WriteFile(dir / "bak/blocknew/a.blk", "a backed up");
  WriteFile(dir / "bak/blocknew/new.blk", "new");
  testsupport::MakeDirs(root);
  const CliRun restore =
      Cli({"restore", "--from", dir / "bak", "--to", t, "--safety-into", root, "6", "12"});
  ASSERT_EQ(restore.code, 0) << restore.err;
  ASSERT_EQ(ReadFile(t + "/user.ini"), "backed up");
  const std::string lead = "to undo the restore: ";
  std::string command;
  for (const std::string& line : restore.lines)
    if (line.rfind(lead, 0) == 0) command = line.substr(lead.size());
  ASSERT_NE(command, "") << restore.out;

  const std::string programs = platform::ExtractFilePath(CliPath());
  const platform::testing::ProgramRun pasted = platform::testing::RunProgram(
      "/bin/sh", {"-c", "cd " + ForSh(dir.Path()) + " && PATH=" + ForSh(programs) +
                            ":\"$PATH\" && " + command});
  ASSERT_EQ(pasted.whyNot, "");
  EXPECT_EQ(pasted.code, 0) << command << "\n" << pasted.out << pasted.err;
  EXPECT_EQ(ReadFile(t + "/user.ini"), "before");
  EXPECT_EQ(ReadFile(t + "/blocknew/a.blk"), "a before");
  EXPECT_EQ(ReadFile(t + "/blocknew/new.blk"), "new") << "added by the restore, left in place";
  for (const char* ran : {"ran-1", "ran-2", "ran-3", "ran-4"})
    EXPECT_FALSE(testsupport::Exists(dir / ran)) << command;
}

// ---- wrong usage and help ----------------------------------------------------------

TEST(CliProgram, WrongUsageNamesWhatWasWrongAndExitsTwo) {
  // Pairs of arguments and the problem named. 0 and 14 are the numbers just outside 1 to 13. In
  // "-nx" the letters are read one by one: n is known, so the complaint is about "-x" and not
  // about the whole word.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "no command given"},
      {{"frob"}, "unknown command 'frob'"},
      {{"-n", "backup"},
       "the command (backup, restore, cleanup, list or verify) comes before '-n'"},
      {{"backup", "--from"}, "option --from needs a value"},
      {{"backup", "--from", "a", "--bogus"}, "unknown option '--bogus'"},
      {{"cleanup", "--dest", "a", "-nx"}, "unknown option '-x'"},
      {{"backup", "--from", "a", "14"}, "not a category: '14' (a number from 1 to 13, or all)"},
      {{"backup", "--from", "a", "0"}, "not a category: '0' (a number from 1 to 13, or all)"},
      {{"backup", "--dest", "a"}, "option --dest does not belong to backup"},
      {{"cleanup", "--dest", "a", "--to", "b"}, "option --to does not belong to cleanup"},
      {{"restore", "--from", "a"}, "restore needs --to FOLDER"},
      {{"backup", "--from", "a", "--dry-run=yes"}, "option --dry-run takes no value"},
      {{"--version", "backup"}, "--version stands alone, without 'backup'"},
  };
  for (const auto& [args, problem] : cases) {
    const CliRun run = Cli(args);
    SCOPED_TRACE(Shown(args));
    // Wrong usage has a code of its own, so a script can tell it from a job that failed, which
    // returns 1.
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    // The text up to the first empty line is the complaint, and the usage follows it. Cutting
    // there keeps the comparison exact without repeating the usage text in the test.
    EXPECT_EQ(run.err.substr(0, run.err.find("\n\n")), "korvella-datatool-cli: " + problem);
    EXPECT_NE(run.err.find("\n\nusage: korvella-datatool-cli backup "), std::string::npos);
    EXPECT_NE(run.err.find("--help"), std::string::npos);
  }
}

// Checks the help against the category table the program works from, so the two can't drift apart
// unnoticed.
TEST(CliProgram, HelpListsTheThirteenCategories) {
  const CliRun run = Cli({"--help"});
  ASSERT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  for (const auto& category : maintenance::Categories()) {
    const std::string number = std::to_string(category.Number);
    const std::string caption(category.Caption);
    // Two blanks have to follow the number, so the pattern for 1 doesn't match the line of 11. The
    // caption goes into the pattern as it is, so one with characters special to regular
    // expressions would have to be escaped.
    const std::regex line(" +" + number + "  " + caption + " +(.+)");
    std::string what;
    for (const std::string& l : run.lines) {
      std::smatch match;
      // If no line fits, what stays empty, and the search below then fails with the category's
      // number in its message.
      if (std::regex_match(l, match, line)) what = match[1];
    }
    // What backup and cleanup take: the first name, folder or mask.
    const std::string first(category.Kind == maintenance::ItemKind::Files    ? category.Files[0]
                            : category.Kind == maintenance::ItemKind::Folder ? category.Folder
                                                                             : category.Pattern);
    EXPECT_NE(what.find(first), std::string::npos) << "category " << number << ": " << what;
  }
}

// Two scheduled backups into one ROOT at once with --keep 1: a long one,
// held in the middle of its copies (here, in this process), and a short one
// run meanwhile as a program of its own. The short one's prune leaves the
// long one alone (its lock is held), list calls it in progress, and each
// ends whole.
TEST(ConcurrentBackups, ARunningBackupIsNeverPrunedAndBothEndWhole) {
  TempDir dir;
  WriteT0002(dir, "T0002");
  testsupport::MakeDirs(dir / "root");
  const std::string source = dir / "T0002" + kSep;
  const std::string root = dir / "root";

  // The long run stops in its first file's report until it is let go.
  struct Held final : maintenance::JobListener {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
    void Status(const std::string&) override {}
    void FileDone(const std::string&, std::uint64_t) override {
      std::unique_lock lock(mutex);
      if (held) return;
      held = true;
      changed.notify_all();
      changed.wait(lock, [this] { return released; });
    }
  } listener;
  const std::string longRun =
      maintenance::ClaimBackupTarget(maintenance::TargetPrefix(root), false);
  std::string longFailure;
  std::thread running([&] {
    try {
      maintenance::Backup(source, longRun, maintenance::CategorySet().set(), listener,
                          {.claimedTarget = true});
    } catch (const std::exception& e) {
      longFailure = e.what();
    }
  });
  {
    std::unique_lock lock(listener.mutex);
    listener.changed.wait(lock, [&] { return listener.held; });
  }

  const CliRun shortRun = Cli({"backup", "--from", source, "--into", root, "--keep", "1", "12"});
  EXPECT_EQ(shortRun.code, 0) << shortRun.err;
  ASSERT_FALSE(shortRun.lines.empty());
  const std::string shortFolder = shortRun.lines.back();
  EXPECT_EQ(shortRun.out.find("removed"), std::string::npos) << shortRun.out;
  EXPECT_TRUE(platform::DirectoryExists(longRun)) << "the running backup is not touched";
  const CliRun whole = Cli({"verify", "--backup", shortFolder, "all"});
  EXPECT_EQ(whole.code, 0) << whole.out << whole.err;
  const CliRun listed = Cli({"list", root});
  EXPECT_NE(listed.out.find(longRun + "  "), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("  in progress  "), std::string::npos) << listed.out;

  {
    std::lock_guard lock(listener.mutex);
    listener.released = true;
  }
  listener.changed.notify_all();
  running.join();
  EXPECT_EQ(longFailure, "");
  const CliRun longWhole = Cli({"verify", "--backup", longRun, "all"});
  EXPECT_EQ(longWhole.code, 0) << longWhole.out << longWhole.err;

  // The long run's own prune, as its command line would make it: the short
  // run's backup is newer than the long one (its folder was claimed later),
  // so the older run never removes it.
  const maintenance::PruneResult pruned = maintenance::PruneBackups(
      root, 1, longRun, {platform::HostName(), maintenance::SourceIdentity(source), "12"}, nullptr);
  EXPECT_EQ(pruned.removed, std::vector<std::string>{});
  EXPECT_EQ(Cli({"verify", "--backup", longRun, "all"}).code, 0);
  EXPECT_EQ(Cli({"verify", "--backup", shortFolder, "all"}).code, 0);
}

// ---- names that could forge a line -------------------------------------------------

const bool kWindows = platform::kPathSeparator == '\\';

// One name and how it has to be shown. inside leaves out the quotes and the folder, since the same
// name is printed after an absolute path in a listing and after a relative one by verify.
struct NameCase {
  const char* what;
  std::string name;
  bool quoted;         // shown in double quotes, as `inside` between them
  std::string inside;  // the name escaped, when quoted
  bool onWindows;      // a name Windows allows
};

// The quoted rows hold control characters or bytes that are not UTF-8. Other bytes are shown as
// three octal digits: E9 is 3*64 + 5*8 + 1, so \351. Quotes and blanks alone don't cause quoting.
// The last column keeps out names that Windows would refuse, such as those with a newline or a
// double quote.
const NameCase kNames[] = {
    {"newline", "evil\nmissing user.ini", true, R"(evil\nmissing user.ini)", false},
    {"carriage return", "a\rb.blk", true, R"(a\rb.blk)", false},
    {"tab", "a\tb.blk", true, R"(a\tb.blk)", false},
    {"escape", "a\x1b[2Jb.blk", true, R"(a\033[2Jb.blk)", false},
    {"DEL", "a\x7f.blk", true, R"(a\177.blk)", true},
    {"not UTF-8", "caf\xe9.blk", true, R"(caf\351.blk)", false},
    {"Chinese", "自选股.blk", false, "", true},
    {"blanks", "my list .blk", false, "", true},
    {"quotes", "it's \"x\".blk", false, "", false},
    {"single quote", "it's.blk", false, "", true},
};

// `path` as it stands inside the double quotes of a quoted name.
std::string Backslashed(const std::string& path) {
  // Needed for the folder part of a quoted name: on Windows "T\blocknew\" has to appear as
  // "T\\blocknew\\". With '/' as the separator, such a path comes back unchanged.
  std::string escaped;
  for (char c : path) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// How the program shows the name of case `c` after `prefix`.
std::string ShownAfter(const std::string& prefix, const NameCase& c) {
  // If the name needs quoting, the whole path is quoted, not just its last part: a tab in the name
  // gives "/tmp/x/T/blocknew/a\tb.blk" in quotes, with the tab as two characters. This takes for
  // granted that the prefix alone needs no quoting.
  return c.quoted ? '"' + Backslashed(prefix) + c.inside + '"' : prefix + c.name;
}

// The lines of `run` that are not status lines nor the closing summary.
std::multiset<std::string> NameLines(const CliRun& run, const std::string& mark = "") {
  // A multiset, so a line printed twice is noticed. If a name's newline got through, its line
  // would fall into two pieces, neither of which is an expected line.
  std::multiset<std::string> names;
  for (const std::string& line : run.lines) {
    // With the empty default mark this holds for any line, so one function serves both the marked
    // and the plain listing.
    EXPECT_EQ(line.rfind(mark, 0), 0u) << line;
    const std::string rest = line.substr(mark.size());
    if (!IsStatus(rest) && !IsSummary(rest)) names.insert(rest);
  }
  return names;
}

TEST(CliProgram, NoFileNameForgesALineOfVerboseDryRunOrVerify) {
  TempDir dir;
  std::multiset<std::string> listed, differs;
  for (const NameCase& c : kNames) {
    if (kWindows && !c.onWindows) continue;
    WriteFile(dir / "T/blocknew/" + c.name, "1");
    listed.insert(ShownAfter(dir / "T/blocknew/", c));
    differs.insert("differs " + ShownAfter("blocknew" + kSep, c));
  }
  const std::vector<std::string> args = {"backup", "--from", dir / "T/", "--to", dir / "bak/", "6"};
  std::vector<std::string> dry = args, verbose = args;
  dry.push_back("-n");
  verbose.push_back("-v");
  const CliRun dryRun = Cli(dry);
  ASSERT_EQ(dryRun.code, 0) << dryRun.err;
  EXPECT_EQ(NameLines(dryRun, "dry run: "), listed);
  const CliRun real = Cli(verbose);
  ASSERT_EQ(real.code, 0) << real.err;
  EXPECT_EQ(NameLines(real), listed);

  for (const NameCase& c : kNames)
    if (!kWindows || c.onWindows) WriteFile(dir / "T/blocknew/" + c.name, "2");
  const CliRun verify = Cli({"verify", "--backup", dir / "bak/", "--against", dir / "T/", "6"});
  EXPECT_EQ(verify.code, 1) << verify.err;
  differs.insert("verified " + std::to_string(differs.size()) + " files of \"" + dir / "bak" +
                 kSep + "\" against \"" + dir / "T" + kSep + "\": none missing, " +
                 std::to_string(differs.size()) + " differing, 0 extra");
  EXPECT_EQ(std::multiset<std::string>(verify.lines.begin(), verify.lines.end()), differs);
}

// `path` as a line shows it inside a message's double quotes (ShownText):
// the name of case `c` escaped, the rest as it is.
std::string InMessage(const std::string& prefix, const NameCase& c) {
  return prefix + (c.quoted ? c.inside : c.name);
}

// A restore names files in every line: -n's and -v's, its warnings, the
// safety copy, the files a restore of the safety copy leaves; none of them
// can be forged by a name.
TEST(CliProgram, NoFileNameForgesALineOfARestore) {
  TempDir dir;
  // The safety copies go into a folder whose name needs escaping, of those a
  // folder read from may have (no control character below U+0020).
  const NameCase* odd = nullptr;
  std::multiset<std::string> realLines, warnings, added;
  std::size_t names = 0;
  for (const NameCase& c : kNames) {
    if (kWindows && !c.onWindows) continue;
    ++names;
    if (odd == nullptr && c.quoted && std::none_of(c.name.begin(), c.name.end(), [](char ch) {
          return static_cast<unsigned char>(ch) < 0x20;
        }))
      odd = &c;
    WriteFile(dir / "T/blocknew/" + c.name, "1");
  }
  ASSERT_NE(odd, nullptr);
  const CliRun backup = Cli({"backup", "--from", dir / "T", "--to", dir / "bak", "6"});
  ASSERT_EQ(backup.code, 0) << backup.err;
  for (const NameCase& c : kNames) {
    if (kWindows && !c.onWindows) continue;
    WriteFile(dir / "T/blocknew/" + c.name, "changed since");
    realLines.insert("replace " + ShownAfter(dir / "T/blocknew/", c));
    // A file put into the backup later, which its record does not list.
    NameCase later = c;
    later.name = "x" + c.name;
    later.inside = "x" + c.inside;
    WriteFile(dir / "bak/blocknew/" + later.name, "later");
    realLines.insert("new " + ShownAfter(dir / "T/blocknew/", later));
    warnings.insert("warning: unchecked: \"" + InMessage(dir / "bak/blocknew/", later) +
                    "\" (the backup's record does not list it)");
    added.insert("added by the restore this safety copy undoes, left in place: " +
                 ShownAfter(dir / "T/blocknew/", later));
  }
  const std::string root = dir / odd->name;
  testsupport::MakeDirs(root);
  const std::vector<std::string> args = {"restore", "--from",        dir / "bak", "--to",
                                         dir / "T", "--safety-into", root,        "6"};

  std::vector<std::string> dry = args;
  dry.push_back("-n");
  const CliRun dryRun = Cli(dry);
  ASSERT_EQ(dryRun.code, 0) << dryRun.err;
  std::multiset<std::string> expected = realLines;
  expected.insert("a safety copy of the " + std::to_string(names) +
                  " files replaced would go into \"" + InMessage(dir.Prefix(), *odd) + kSep + "\"");
  EXPECT_EQ(NameLines(dryRun, "dry run: "), expected);
  std::multiset<std::string> dryWarnings;
  for (const std::string& line : Lines(dryRun.err)) {
    EXPECT_EQ(line.rfind("dry run: ", 0), 0u) << line;
    dryWarnings.insert(line.substr(std::string("dry run: ").size()));
  }
  EXPECT_EQ(dryWarnings, warnings);

  std::vector<std::string> verbose = args;
  verbose.push_back("-v");
  const CliRun real = Cli(verbose);
  ASSERT_EQ(real.code, 0) << real.err;
  const std::string safetyLead = "safety copy of the files this restore replaces: ";
  std::string safety;
  std::multiset<std::string> listed;
  for (const std::string& line : NameLines(real)) {
    if (line.rfind(safetyLead, 0) == 0)
      safety = line.substr(safetyLead.size());
    else if (line.rfind("to undo the restore", 0) != 0)
      listed.insert(line);
  }
  EXPECT_EQ(listed, realLines);
  // The safety copy's folder, a stamp inside the root, in the quotes of a
  // name that needs them.
  const std::string shownRoot = "\"" + Backslashed(dir.Prefix()) + odd->inside + Backslashed(kSep);
  EXPECT_EQ(safety.rfind(shownRoot, 0), 0u) << safety;
  EXPECT_EQ(safety.size(), shownRoot.size() + 14 + Backslashed(kSep).size() + 1) << safety;
  const std::vector<std::string> errLines = Lines(real.err);
  EXPECT_EQ(std::multiset<std::string>(errLines.begin(), errLines.end()), warnings);
  // A name that no line can show is not put into a command to paste.
  for (const std::string& line : real.lines) {
    if (line.rfind("to undo the restore", 0) == 0) {
      EXPECT_NE(line.find("type korvella-datatool-cli restore --from SAFETY --to FOLDER all"),
                std::string::npos)
          << line;
    }
  }

  // The safety copy put back names what the restore added.
  std::string safetyFolder;
  for (const auto& entry : std::filesystem::directory_iterator(testsupport::ToPath(root)))
    safetyFolder = testsupport::FromPath(entry.path());
  const CliRun undone =
      Cli({"restore", "--from", safetyFolder, "--to", dir / "T", "--no-safety-copy", "all"});
  ASSERT_EQ(undone.code, 0) << undone.err;
  std::multiset<std::string> named;
  for (const std::string& line : NameLines(undone))
    if (line.rfind("added by", 0) == 0) named.insert(line);
  EXPECT_EQ(named, added);
}

// Whether `text` is well-formed UTF-8, as a JSON text must be.
bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The first byte gives the length. Continuation bytes, C0, C1 and everything from F5 up can't
    // start a character and give 0. For E8 87 at the end of the text the length is 3, more than is
    // left, so the text is refused before a byte past the end is read.
    const std::size_t length = lead < 0x80                   ? 1
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

void AppendUtf8(std::string& text, unsigned code) {
  // The four branches write one to four bytes, six bits in each byte after the first. U+80A1 takes
  // the third: 80A1 >> 12 is 8, giving E8, then 82 and A1. The caller passes no code above 10FFFF,
  // the highest that a surrogate pair can make.
  if (code < 0x80) {
    text += static_cast<char>(code);
  } else if (code < 0x800) {
    text += static_cast<char>(0xC0 | (code >> 6));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    text += static_cast<char>(0xE0 | (code >> 12));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (code >> 18));
    text += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// The JSON string that starts at `at` (its opening quote), read as a JSON
// reader reads it, with a lone \udcXX taken back as the byte XX, as the
// manual page says; nothing when it is no valid JSON string.
std::optional<std::string> JsonStringAt(const std::string& json, std::size_t at) {
  // Stops at the closing quote and pays no attention to what follows, so it can read a value out
  // of the middle of a larger JSON text. The optional tells an invalid string from a valid empty
  // one.
  if (at >= json.size() || json[at] != '"') return std::nullopt;
  std::string text;
  // Reads exactly four hex digits, in either case, from the given position. Too few characters or
  // any other character gives nothing, which the caller passes on as an invalid string.
  auto hex = [&](std::size_t from) -> std::optional<unsigned> {
    if (from + 4 > json.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = from; i < from + 4; ++i) {
      const char c = json[i];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
  };
  for (std::size_t i = at + 1; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '"') return text;
    // JSON doesn't allow a raw control character within a string. Refusing it shows that the
    // program escapes them; DEL and bytes from 80 up are above the limit and are copied as they
    // stand.
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      text += c;
      continue;
    }
    // Steps onto the character after the backslash. A text that ends there is invalid.
    if (++i >= json.size()) return std::nullopt;
    // The two strings belong together position by position: 'n' is at index 5 of the first and a
    // newline at index 5 of the second. An addition has to go into both at the same place.
    static const std::string kSimple = "\"\\/bfnrt", kMeant = "\"\\/\b\f\n\r\t";
    if (const std::size_t simple = kSimple.find(json[i]); simple != std::string::npos) {
      text += kMeant[simple];
      continue;
    }
    if (json[i] != 'u') return std::nullopt;
    const std::optional<unsigned> unit = hex(i + 1);
    if (!unit) return std::nullopt;
    // Leaves i on the last hex digit, since the loop's own ++i moves past it.
    i += 4;
    if (*unit >= 0xD800 && *unit < 0xDC00) {
      const std::optional<unsigned> low =
          i + 2 < json.size() && json[i + 1] == '\\' && json[i + 2] == 'u' ? hex(i + 3)
                                                                           : std::nullopt;
      if (!low || *low < 0xDC00 || *low >= 0xE000) return std::nullopt;
      AppendUtf8(text, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
      i += 6;
    } else if (*unit >= 0xDC80 && *unit < 0xDD00) {
      text += static_cast<char>(*unit - 0xDC00);
    } else {
      AppendUtf8(text, *unit);
    }
  }
  // Reached when the text ends before a closing quote.
  return std::nullopt;
}

// Uses a folder name that comes back in three forms: the last line of a backup, a line of list,
// and a JSON value. The first two have to look alike, and the third has to give back the exact
// bytes.
TEST(CliProgram, ListShowsAnyFolderNameAndItsJsonReadsBackToTheName) {
  const std::vector<NameCase> roots = {
      {"not UTF-8", "r\xe9", true, R"(r\351)", false},
      {"DEL", "r\x7f", true, R"(r\177)", true},
      {"Chinese, blanks and a single quote", "备份 it's", false, "", true},
  };
  TempDir dir;
  WriteFile(dir / "T/user.ini", "u");
  for (const NameCase& c : roots) {
    if (kWindows && !c.onWindows) continue;
    SCOPED_TRACE(c.what);
    const std::string root = dir / c.name;
    testsupport::MakeDirs(root);
    const CliRun backup = Cli({"backup", "--from", dir / "T/", "--into", root, "12"});
    ASSERT_EQ(backup.code, 0) << backup.err;
    std::string stamp;
    // The root has just been made, so the folder of this backup is taken to be its one entry. The
    // loop picks up its name, which depends on the time and can't be written into the test.
    for (const auto& entry : std::filesystem::directory_iterator(testsupport::ToPath(root)))
      stamp = testsupport::FromPath(entry.path().filename());
    const std::string folder = root + kSep + stamp + kSep;
    // The name to show is now the root's name followed by the new folder and a final separator.
    // inside is extended to match, with the separators escaped, because a root that needs quoting
    // puts the quotes around the whole path.
    NameCase inFolder = c;
    inFolder.name += kSep + stamp + kSep;
    inFolder.inside += Backslashed(kSep + stamp + kSep);
    const std::string shown = ShownAfter(dir.Prefix(), inFolder);
    EXPECT_EQ(backup.lines.back(), shown) << "the new folder's line";

    const CliRun list = Cli({"list", root});
    ASSERT_EQ(list.code, 0) << list.err;
    ASSERT_EQ(list.lines.size(), 1u) << list.out;
    // The two blanks end the column with the folder, so a longer name that merely starts the same
    // would not pass.
    EXPECT_EQ(list.lines[0].substr(0, shown.size() + 2), shown + "  ");

    const CliRun json = Cli({"list", "--json", root});
    ASSERT_EQ(json.code, 0) << json.err;
    // Checked on its own because the folder's name may not be UTF-8: the output has to be valid
    // all the same, which it can be only if the odd byte was escaped.
    EXPECT_TRUE(IsUtf8(json.out)) << json.out;
    const std::string key = "{\"folder\": ";
    const std::size_t at = json.out.find(key);
    ASSERT_NE(at, std::string::npos) << json.out;
    // Compared with the raw path, so the byte E9 has to survive the way through its escape and
    // back. An invalid string gives an empty optional, which is equal to no path.
    EXPECT_EQ(JsonStringAt(json.out, at + key.size()), folder) << json.out;
  }
}

}  // namespace
