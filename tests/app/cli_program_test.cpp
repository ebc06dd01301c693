// The built command-line program, run as a child process as a script runs
// it (under Wine in the Windows build): dry runs against the real runs that
// follow them, the listings of -v, restore round trips, the warning about a
// prefix without its separator, and wrong usage.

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
#include "platform/files.h"
#include "platform/record_files.h"
#include "platform/testing/process.h"
#include "support/temp_tree.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kSep(1, platform::kPathSeparator);

std::string CliPath() {
  // KV_CLI is the program's path relative to this test program's folder.
  std::string path = platform::ExtractFilePath(platform::ExecutablePath()) + KV_CLI;
  for (char& c : path)
    if (c == '/') c = platform::kPathSeparator;
  return path;
}

struct CliRun {
  int code = -1;
  std::string out, err;            // without the CR of CR LF
  std::vector<std::string> lines;  // of out
};

std::string WithoutCr(std::string text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) result += text[i];
  return result;
}

std::string Shown(const std::vector<std::string>& args) {
  std::string shown = "korvella-datatool-cli";
  for (const std::string& arg : args) shown += " [" + arg + "]";
  return shown;
}

CliRun Cli(const std::vector<std::string>& args) {
  const platform::testing::ProgramRun child = platform::testing::RunProgram(CliPath(), args);
  EXPECT_EQ(child.whyNot, "") << Shown(args);
  CliRun run{child.code, WithoutCr(child.out), WithoutCr(child.err), {}};
  std::size_t start = 0;
  for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
    run.lines.push_back(run.out.substr(start, end - start));
  return run;
}

bool IsStatus(const std::string& line) { return line.rfind("提示：", 0) == 0; }

// The closing figures of -n and -v, without the mark of a dry run.
bool IsSummary(const std::string& line) {
  static const std::regex summary("([0-9]+ files, |[0-9]+ new, |copied |deleted ).*");
  return std::regex_match(line, summary);
}

constexpr std::string_view kDryRun = "dry run: ";

// What a run printed: its status lines in order, the files listed before
// each (and those of a category that failed, after the last), and the
// summary; of a dry run without the mark that starts each of its lines.
struct Listing {
  std::vector<std::string> status;
  std::vector<std::set<std::string>> files;  // files[i]: listed before status[i]
  std::vector<std::string> all;              // every file listed, in order
  std::vector<std::string> after;            // the summary line, and what follows it
};

Listing Parse(const CliRun& run, bool dryRun) {
  Listing listing;
  std::set<std::string> pending;
  for (std::string line : run.lines) {
    if (dryRun) {
      EXPECT_EQ(line.substr(0, kDryRun.size()), kDryRun) << "every line of a dry run is marked";
      line.erase(0, kDryRun.size());
    }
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
  if (!pending.empty()) listing.files.push_back(pending);
  return listing;
}

// Every file below `root` (relative, '/' between levels) with its contents.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const std::string& rel : testsupport::ListTree(root)) {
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
  auto write = [&](const std::string& rel) {
    std::string contents;
    for (std::size_t i = 0; i <= rel.size() % 7; ++i) contents += "contents of " + rel + "\n";
    WriteFile(dir / (root + "/" + rel), contents);
  };
  for (const auto& category : maintenance::Categories()) {
    for (std::string_view name : category.FileNames()) write(std::string(name));
    if (!category.Folder.empty()) {
      const std::string folder(category.Folder);
      write(folder + "/top.dat");
      write(folder + "/second.dat");
      write(folder + "/sub/inner.dat");
    }
  }
  write("one.cos");
  write("TWO.COS");
  write("sub/deep.cos");
  write("notes.txt");
}

// The path of `listed` relative to `dir`, with '/' between levels.
std::string Relative(const TempDir& dir, const std::string& listed) {
  const std::string base = dir.Prefix();
  if (listed.rfind(base, 0) != 0) {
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
  const char* name;
  std::function<void(const TempDir&)> setUp;
  // The arguments; the test adds -n, then -v.
  std::function<std::vector<std::string>(const TempDir&)> args;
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

const JobCase kJobCases[] = {
    {"BackupOfEveryCategory", [](const TempDir& d) { WriteT0002(d, "T0002"); },
     [](const TempDir& d) {
       return std::vector<std::string>{"backup", "--from", d / "T0002/", "--to", d / "bak/", "all"};
     },
     0, "T0002/", "bak/", ""},
    {"RestoreOfEveryCategoryIntoAnEmptyFolder",
     [](const TempDir& d) {
       WriteT0002(d, "bak");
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
       WriteFile(d / "T0002/scheme.dat", "changed since");
       WriteFile(d / "T0002/blocknew/sub/inner.dat", "changed since");
       WriteFile(d / "T0002/one.cos", "");
       std::filesystem::remove(testsupport::ToPath(d / "T0002/user.ini"));
       std::filesystem::remove_all(testsupport::ToPath(d / "T0002/pad"));
     },
     [](const TempDir& d) {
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
       return std::vector<std::string>{
           "backup", "--from", d / "T0002/", "--to", d / "T0002/blocknew/copy/", "2", "6"};
     },
     1, "T0002/", "T0002/blocknew/copy/",
     "The destination directory is inside the source directory.\ncategory 06 (自选股等板块): "
     "failed at \"{dir}T0002" +
         kSep + "blocknew\"\n"},
    {"BackupFromAPathWithAnInvalidCharacter", [](const TempDir& d) { WriteT0002(d, "T0002"); },
     [](const TempDir& d) {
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
       return std::vector<std::string>{"cleanup", "--dest", "", "all"};
     },
     1, "", "", std::string(maintenance::kNoPathChosen) + "\n"},
};

void PrintTo(const JobCase& c, std::ostream* os) { *os << c.name; }

// `text` with "dry run: " before each of its lines.
std::string DryRunMarked(const std::string& text) {
  std::string marked;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1)
    marked += "dry run: " + text.substr(start, end + 1 - start);
  return marked;
}

class DryRunThenRealRun : public ::testing::TestWithParam<JobCase> {};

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
    for (std::size_t at; (at = err.find("{dir}")) != std::string::npos;)
      err.replace(at, 5, dir.Prefix());
    EXPECT_EQ(dry.err, DryRunMarked(err));
  }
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
  std::size_t copies = 0;
  std::map<std::string, std::size_t> words;                 // a restore's: new, replace, same
  std::vector<std::pair<std::string, std::string>> copied;  // target, source
  std::set<std::string> expected;
  for (const std::string& line : dryListing.all) {
    std::string word, file = line;
    if (restore) {
      word = line.substr(0, line.find(' '));
      file = line.substr(std::min(line.size(), word.size() + 1));
      ++words[word];
    }
    const std::string rel = Relative(dir, file);
    std::string source = rel, target;
    if (restore) {
      ASSERT_EQ(rel.rfind(c.to, 0), 0u) << line;
      target = rel;
      source = c.from + rel.substr(c.to.size());
    } else if (!cleanup) {
      ASSERT_EQ(rel.rfind(c.from, 0), 0u) << line;
      target = c.to + rel.substr(c.from.size());
    }
    const auto found = before.find(source);
    EXPECT_NE(found, before.end()) << "listed, but not there: " << line;
    if (found == before.end()) continue;
    if (restore) {
      const auto old = before.find(target);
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
    expected.insert((before.count(target) ? "changed " : "added ") + target);
    copied.emplace_back(target, source);
  }
  EXPECT_EQ(std::set<std::string>(dryListing.all.begin(), dryListing.all.end()).size(),
            dryListing.all.size())
      << "a file listed twice";
  const std::string changes = restore ? std::to_string(words["new"]) + " new, " +
                                            std::to_string(words["replace"]) + " replaced, " +
                                            std::to_string(words["same"]) + " unchanged; "
                                      : "";
  if (c.code == 0) {
    EXPECT_EQ(dryListing.after,
              std::vector<std::string>{changes + std::to_string(copies) + " files, " +
                                       std::to_string(bytes) + " bytes would be " +
                                       (cleanup ? "deleted" : "copied") + "; nothing was changed"});
    EXPECT_GT(dryListing.all.size(), 20u) << "every category has files";
  } else {
    EXPECT_EQ(dryListing.after, std::vector<std::string>{});
  }

  std::vector<std::string> realArgs = args;
  realArgs.push_back("-v");
  const CliRun real = Cli(realArgs);
  SCOPED_TRACE(Shown(realArgs) + "\n" + real.out + real.err);
  ASSERT_EQ(real.code, dry.code);
  EXPECT_EQ(DryRunMarked(real.err), dry.err);
  const Listing realListing = Parse(real, false);
  EXPECT_EQ(realListing.status, dryListing.status);
  EXPECT_EQ(realListing.files, dryListing.files) << "the same files, category by category";
  if (c.code == 0) {
    ASSERT_EQ(realListing.after.size(), 1u);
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
  EXPECT_EQ(changed, expected);
  for (const auto& [target, source] : copied) {
    const auto found = after.find(target);
    ASSERT_NE(found, after.end()) << target;
    EXPECT_EQ(found->second, before.at(source)) << target;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DryRunThenRealRun, ::testing::ValuesIn(kJobCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- what each command prints, exactly ------------------------------------------

// A small T0002 folder "T": two categories' folders missing (8 dlls, 9
// tpool, 7 pad), one of category 4's six files, a backup "bak" of
// category 12 alone, and a target "left" in whose blocknew a killed copy
// left its temporary file.
void WriteSmallT0002(const TempDir& dir) {
  WriteFile(dir / "T/user.ini", "u");
  WriteFile(dir / "T/blocknew/x.blk", "b");
  WriteFile(dir / "T/PriCS.dat", "p");
  testsupport::MakeDirs(dir / "T/gs_bak");
  WriteFile(dir / "bak/user.ini", "backed up");
  testsupport::MakeDirs(dir / "empty");
  WriteFile(dir / "left/blocknew/.kv-123-456.tmp", "partial");
}

struct OutputCase {
  const char* name;
  std::vector<std::string> args;  // "{dir}" is the test folder's prefix; '/' its separator
  int code;
  std::vector<std::string> out;  // "in S s" for the seconds of -v
  std::vector<std::string> err;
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
    // A cleanup: a backup through a glued prefix that finds nothing fails.
    {"DryRunMarksTheWarningOfAGluedPrefix",
     {"cleanup", "--dest", "{dir}T/user", "-n", "12"},
     0,
     {"dry run: 提示：用户配置文件清理完成！", "dry run: 提示：所选项目全部清理完成！",
      "dry run: 0 files, 0 bytes would be deleted; nothing was changed"},
     {"dry run: warning: \"{dir}T/user\" does not end in \"/\", so names are appended to it as "
      "typed"}},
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
    {"QuotedListRootIsItsPath", {"list", "\"{dir}empty\""}, 0, {}, {}},
    {"ALoneQuoteStaysInvalid",
     {"backup", "--from", "{dir}T\"", "--to", "{dir}out/", "11"},
     1,
     {},
     {"warning: \"{dir}T\"\" does not end in \"/\", so names are appended to it as typed",
      "Invalid characters in path."}},
    {"DryRunMarksEveryLine",
     {"backup", "--from", "{dir}T", "--to", "{dir}out", "-n", "--skip-missing", "12", "8"},
     0,
     {"dry run: {dir}T/user.ini", "dry run: 提示：用户配置文件备份完成！",
      "dry run: 提示：所选项目全部备份完成！",
      "dry run: 1 files, 1 bytes would be copied; nothing was changed"},
     {"dry run: skipped category 08 (DLL函数): not present at \"{dir}T/dlls\""}},
    {"VerboseCleanupCountsOnlyTheFilesThere",
     {"cleanup", "--dest", "{dir}T/", "-v", "4"},
     0,
     {"{dir}T/PriCS.dat", "提示：自定义公式及指标模板等清理完成！", "提示：所选项目全部清理完成！",
      "deleted 1 files in S s"},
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
      "0 new, 1 replaced, 0 unchanged; copied 1 files (9 bytes) in S s"},
     {"warning: the backup \"{dir}bak/\" has no record: its files could not be checked",
      "skipped category 07 (定制版面): not present at \"{dir}bak/pad\""}},
    {"RestoreDryRunSaysWhatWouldChangeAndWhereTheSafetyCopyGoes",
     {"restore", "--from", "{dir}bak/", "--to", "{dir}T/", "-n", "--safety-into", "{dir}empty",
      "12"},
     0,
     {"dry run: a safety copy of the 1 files replaced would go into \"{dir}empty/\"",
      "dry run: replace {dir}T/user.ini", "dry run: 提示：用户配置文件恢复完成！",
      "dry run: 提示：所选项目全部恢复完成！",
      "dry run: 0 new, 1 replaced, 0 unchanged; 1 files, 9 bytes would be copied; nothing was "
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
      "copied 1 files (1 bytes) in S s"},
     {}},
    {"DryRunNamesThePartialCopyItWouldRemove",
     {"backup", "--from", "{dir}T/", "--to", "{dir}left/", "-n", "6"},
     0,
     {"dry run: {dir}T/blocknew/x.blk",
      "dry run: would remove partial copy: {dir}left/blocknew/.kv-123-456.tmp",
      "dry run: 提示：自选股等板块备份完成！", "dry run: 提示：所选项目全部备份完成！",
      "dry run: 1 files, 1 bytes would be copied; nothing was changed"},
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

// `text` with '/' as the platform's separator and "{dir}" as `dir`.
std::string InFolder(const TempDir& dir, std::string text) {
  for (char& c : text)
    if (c == '/') c = platform::kPathSeparator;
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;)
    text.replace(at, 5, dir.Prefix());
  return text;
}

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
  TempDir dir;
  WriteSmallT0002(dir);
  std::vector<std::string> args;
  for (const std::string& arg : c.args) args.push_back(InFolder(dir, arg));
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
  EXPECT_EQ(Lines(run.err), expectedErr);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandOutput, ::testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without -n and -v the output is the status lines alone.
TEST(CliProgram, WithoutOptionsOnlyTheStatusLinesArePrinted) {
  TempDir dir;
  WriteT0002(dir, "T0002");
  const CliRun run = Cli({"backup", "--from", dir / "T0002/", "--to", dir / "bak/", "6", "12"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(
      run.out,
      "提示：自选股等板块备份完成！\n提示：用户配置文件备份完成！\n提示：所选项目全部备份完成！\n");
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
  EXPECT_EQ(restore.lines[1], "to undo the restore: korvella-datatool-cli restore --from \"" +
                                  safe.substr(0, safe.size() - 1) + "\" --to \"" + dir / "T0002" +
                                  "\" all");
  EXPECT_EQ(std::vector<std::string>(restore.lines.begin() + 2, restore.lines.end()),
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
  for (const char* flag : {"-v", "-n"}) {
    const std::string missing = dir / "T0002/";
    const CliRun run = Cli({"restore", "--from", dir / "bak/", "--to", missing, "all", flag});
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, std::string(flag == std::string("-n") ? "dry run: " : "") +
                           "Unable to restore into \"" + missing +
                           "\": the folder does not exist.\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Snapshot(dir.Path()), before);
  }
}

// ---- a prefix without its final separator ----------------------------------------

// A folder typed without its separator is that folder, as source, target and
// folder cleaned; only a prefix that names no folder is glued to the names,
// and only that one is warned about.
TEST(CliProgram, ATypedFolderIsAFolderAndOnlyAGluedPrefixIsWarnedOf) {
  TempDir dir;
  WriteT0002(dir, "T0002");
  testsupport::MakeDirs(dir / "bak");
  const std::string user = ReadFile(dir / "T0002/user.ini");
  WriteFile(dir / "T0002x-user.ini", "glued source");
  WriteFile(dir / "bak/old-user.ini", "glued backup");
  const std::string warning =
      "\" does not end in \"" + kSep + "\", so names are appended to it as typed\n";
  struct Case {
    std::vector<std::string> args;
    std::string warned;          // the prefix the warning names; "" for none
    std::string made;            // a file the job wrote
    std::string holds;           // what that file holds
    std::string unchecked = "";  // a restore's warning that it could not check the backup
  };
  const std::vector<Case> cases = {
      {{"backup", "--from", dir / "T0002", "--to", dir / "out1/", "12"},
       "",
       dir / "out1/user.ini",
       user},
      {{"backup", "--from", dir / "T0002x-", "--to", dir / "out2/", "12"},
       dir / "T0002x-",
       dir / "out2/user.ini",
       "glued source"},
      {{"backup", "--from", dir / "T0002/", "--to", dir / "out3/x-", "12"},
       "",
       dir / "out3/x-/user.ini",
       user},
      {{"backup", "--from", dir.Path() + "/T0002/", "--to", dir.Path() + "/out4/", "12"},
       "",
       dir / "out4/user.ini",
       user},
      {{"restore", "--from", dir / "T0002", "--to", dir / "bak", "12", "--no-safety-copy"},
       "",
       dir / "bak/user.ini",
       user,
       "warning: the backup \"" + dir / "T0002" + kSep +
           "\" has no record: its files could not be checked\n"},
      {{"restore", "--from", dir / "bak/old-", "--to", dir / "T0002", "12", "--no-safety-copy"},
       dir / "bak/old-",
       dir / "T0002/user.ini",
       "glued backup",
       "warning: \"" + dir / "bak/old-" +
           "\" names no backup folder: its files could not be checked against a record\n"},
  };
  for (const Case& c : cases) {
    const CliRun run = Cli(c.args);
    SCOPED_TRACE(Shown(c.args));
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, (c.warned.empty() ? "" : "warning: \"" + c.warned + warning) + c.unchecked);
    EXPECT_EQ(ReadFile(c.made), c.holds);
  }

  struct Cleanup {
    std::string dest;
    std::string warned;
    std::string deleted;  // the file the cleanup of category 12 deleted
  };
  WriteFile(dir / "T0002/user.ini", "u");
  const std::vector<Cleanup> cleanups = {
      {dir / "T0002", "", dir / "T0002/user.ini"},
      {dir / "T0002x-", dir / "T0002x-", dir / "T0002x-user.ini"},
  };
  for (const Cleanup& c : cleanups) {
    const CliRun run = Cli({"cleanup", "--dest", c.dest, "12"});
    SCOPED_TRACE(c.dest);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, c.warned.empty() ? "" : "warning: \"" + c.warned + warning);
    EXPECT_FALSE(testsupport::Exists(c.deleted));
  }
  EXPECT_TRUE(testsupport::Exists(dir / "T0002/scheme.dat"));
  // An empty prefix is not glued: it is refused.
  const CliRun empty = Cli({"cleanup", "--dest", "", "12"});
  EXPECT_EQ(empty.err, std::string(maintenance::kNoPathChosen) + "\n");
}

// ---- wrong usage and help ----------------------------------------------------------

TEST(CliProgram, WrongUsageNamesWhatWasWrongAndExitsTwo) {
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
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, run.err.find("\n\n")), "korvella-datatool-cli: " + problem);
    EXPECT_NE(run.err.find("\n\nusage: korvella-datatool-cli backup "), std::string::npos);
    EXPECT_NE(run.err.find("--help"), std::string::npos);
  }
}

TEST(CliProgram, HelpListsTheThirteenCategories) {
  const CliRun run = Cli({"--help"});
  ASSERT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "");
  for (const auto& category : maintenance::Categories()) {
    const std::string number = std::to_string(category.Number);
    const std::string caption(category.Caption);
    const std::regex line(" +" + number + "  " + caption + " +(.+)");
    std::string what;
    for (const std::string& l : run.lines) {
      std::smatch match;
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

struct NameCase {
  const char* what;
  std::string name;
  bool quoted;         // shown in double quotes, as `inside` between them
  std::string inside;  // the name escaped, when quoted
  bool onWindows;      // a name Windows allows
};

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
  std::string escaped;
  for (char c : path) {
    if (c == '\\' || c == '"') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// How the program shows the name of case `c` after `prefix`.
std::string ShownAfter(const std::string& prefix, const NameCase& c) {
  return c.quoted ? '"' + Backslashed(prefix) + c.inside + '"' : prefix + c.name;
}

// The lines of `run` that are not status lines nor the closing summary.
std::multiset<std::string> NameLines(const CliRun& run, const std::string& mark = "") {
  std::multiset<std::string> names;
  for (const std::string& line : run.lines) {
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
  EXPECT_EQ(std::multiset<std::string>(verify.lines.begin(), verify.lines.end()), differs);
}

// Whether `text` is well-formed UTF-8, as a JSON text must be.
bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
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
  if (at >= json.size() || json[at] != '"') return std::nullopt;
  std::string text;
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
    if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
    if (c != '\\') {
      text += c;
      continue;
    }
    if (++i >= json.size()) return std::nullopt;
    static const std::string kSimple = "\"\\/bfnrt", kMeant = "\"\\/\b\f\n\r\t";
    if (const std::size_t simple = kSimple.find(json[i]); simple != std::string::npos) {
      text += kMeant[simple];
      continue;
    }
    if (json[i] != 'u') return std::nullopt;
    const std::optional<unsigned> unit = hex(i + 1);
    if (!unit) return std::nullopt;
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
  return std::nullopt;
}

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
    for (const auto& entry : std::filesystem::directory_iterator(testsupport::ToPath(root)))
      stamp = testsupport::FromPath(entry.path().filename());
    const std::string folder = root + kSep + stamp + kSep;
    NameCase inFolder = c;
    inFolder.name += kSep + stamp + kSep;
    inFolder.inside += Backslashed(kSep + stamp + kSep);
    const std::string shown = ShownAfter(dir.Prefix(), inFolder);
    EXPECT_EQ(backup.lines.back(), shown) << "the new folder's line";

    const CliRun list = Cli({"list", root});
    ASSERT_EQ(list.code, 0) << list.err;
    ASSERT_EQ(list.lines.size(), 1u) << list.out;
    EXPECT_EQ(list.lines[0].substr(0, shown.size() + 2), shown + "  ");

    const CliRun json = Cli({"list", "--json", root});
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_TRUE(IsUtf8(json.out)) << json.out;
    const std::string key = "{\"folder\": ";
    const std::size_t at = json.out.find(key);
    ASSERT_NE(at, std::string::npos) << json.out;
    EXPECT_EQ(JsonStringAt(json.out, at + key.size()), folder) << json.out;
  }
}

}  // namespace
