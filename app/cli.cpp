#include "app/cli.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>

#include "maintenance/jobs.h"
#include "platform/console.h"
#include "platform/files.h"
#include "ui/MainLayout.h"
#include "ui/version_text.h"

namespace {

using maintenance::Category;
using maintenance::ItemKind;

constexpr const char* kSynopsis =
    "usage: korvella-datatool-cli backup  --from SOURCE [--to TARGET] [-n|--dry-run] "
    "[-v|--verbose] [CATEGORY...]\n"
    "       korvella-datatool-cli restore --from BACKUP --to FOLDER   [-n|--dry-run] "
    "[-v|--verbose] [CATEGORY...]\n"
    "       korvella-datatool-cli cleanup --dest FOLDER               [-n|--dry-run] "
    "[-v|--verbose] [CATEGORY...]\n"
    "       korvella-datatool-cli --version | --help\n";

constexpr const char* kAbout =
    "\n"
    "backup   copies the chosen categories of the T0002 folder SOURCE to TARGET.\n"
    "restore  copies the chosen categories of the backup BACKUP back into the\n"
    "         T0002 folder FOLDER, which must exist. Close the client first.\n"
    "cleanup  deletes the chosen categories in the T0002 folder FOLDER.\n"
    "\n"
    "SOURCE, TARGET, BACKUP and FOLDER are folder prefixes, used exactly as given:\n"
    "names are appended to them without a separator, so end them in one (a\n"
    "warning says so when one does not). TARGET defaults to the program's folder,\n"
    "a new time stamp and a separator.\n"
    "\n"
    "  -n, --dry-run   change nothing: list each file the job would copy (its\n"
    "                  source) or delete, then the number of files and bytes\n"
    "  -v, --verbose   list each file as it is copied or deleted, then the number\n"
    "                  of files and the time taken\n"
    "  -h, --help      print this text\n"
    "  --version       print the program's version\n"
    "\n"
    "CATEGORY is a number from 1 to 13 (01 to 09 also) or 'all'; none given means\n"
    "none chosen. Categories run in number order; what each copies and deletes:\n";

constexpr const char* kExitStatus =
    "\n"
    "Exit status: 0 done, 1 failed or refused, 2 wrong usage, 130 interrupted,\n"
    "141 output closed (Linux).\n";

constexpr const char* kMoreHelp =
    "Run 'korvella-datatool-cli --help' for the options and the categories.\n";

// ---- the help's list of categories -------------------------------------------

// Columns a text takes in a terminal: the Chinese captions take two a character.
std::size_t Columns(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    columns += length >= 3 ? 2 : 1;
    i += length;
  }
  return columns;
}

// What backup and cleanup do with a category, from the table.
std::string CategoryItems(const Category& category) {
  std::string text;
  switch (category.Kind) {
    case ItemKind::Files:
      for (std::string_view name : category.FileNames())
        text += (text.empty() ? "" : ", ") + std::string(name);
      if (category.StrictDelete) text += "; cleanup fails when it is missing";
      if (!category.Folder.empty())
        text += "; cleanup: also the top-level files of " + std::string(category.Folder);
      break;
    case ItemKind::Folder:
      text =
          "folder " + std::string(category.Folder) + ", whole tree; cleanup: its top-level files";
      break;
    case ItemKind::Pattern:
      text = std::string(category.Pattern) + " directly in the folder";
      break;
  }
  return text;
}

// Appends `text` to `out`, broken into lines of at most `width` columns at
// blanks, every line after the first indented by `indent` columns.
void AppendWrapped(std::string& out, const std::string& text, std::size_t indent,
                   std::size_t width) {
  std::size_t column = indent;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (column > indent && column + 1 + word.size() > width) {
      out += '\n' + std::string(indent, ' ');
      column = indent;
    } else if (column > indent) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    start = end + 1;
  }
  out += '\n';
}

std::string HelpText() {
  std::string text = std::string(kSynopsis) + kAbout;
  std::size_t captionColumns = 0;
  for (const layout::CategoryBox& box : layout::kCategoryBoxes)
    captionColumns = std::max(captionColumns, Columns(box.Caption));
  const std::size_t indent = 6 + captionColumns + 2;
  for (const Category& category : maintenance::Categories()) {
    // The category's name as its check box in the window gives it.
    const std::string_view caption =
        layout::kCategoryBoxes[static_cast<std::size_t>(category.Number - 1)].Caption;
    char number[8];
    std::snprintf(number, sizeof number, "  %2d  ", category.Number);
    text += number + std::string(caption) + std::string(captionColumns - Columns(caption) + 2, ' ');
    AppendWrapped(text, CategoryItems(category), indent, 79);
  }
  text += " all  every category\n";
  return text + kExitStatus;
}

// ---- the arguments -------------------------------------------------------------

enum class Command { Backup, Restore, Cleanup };

constexpr const char* CommandName(Command command) {
  switch (command) {
    case Command::Backup:
      return "backup";
    case Command::Restore:
      return "restore";
    case Command::Cleanup:
      return "cleanup";
  }
  return "";
}

struct Call {
  bool help = false;
  bool version = false;
  Command command = Command::Backup;
  std::optional<std::string> from, to, dest;
  bool dryRun = false;
  bool verbose = false;
  maintenance::CategorySet chosen;
};

// The options, and the commands each belongs to.
struct Option {
  std::string_view name;                    // "--from"
  char letter;                              // 'n' for -n; 0 for none
  std::optional<std::string> Call::*value;  // null for a switch
  bool Call::*flag;                         // the switch; null for an option with a value
  bool backup, restore, cleanup;
};

constexpr Option kOptions[] = {
    {"--from", 0, &Call::from, nullptr, true, true, false},
    {"--to", 0, &Call::to, nullptr, true, true, false},
    {"--dest", 0, &Call::dest, nullptr, false, false, true},
    {"--dry-run", 'n', nullptr, &Call::dryRun, true, true, true},
    {"--verbose", 'v', nullptr, &Call::verbose, true, true, true},
    {"--help", 'h', nullptr, &Call::help, true, true, true},
};

bool BelongsTo(const Option& option, Command command) {
  switch (command) {
    case Command::Backup:
      return option.backup;
    case Command::Restore:
      return option.restore;
    case Command::Cleanup:
      return option.cleanup;
  }
  return false;
}

const Option* FindOption(std::string_view name) {
  for (const Option& option : kOptions)
    if (option.name == name || (name.size() == 2 && name[0] == '-' && name[1] == option.letter))
      return &option;
  return nullptr;
}

// "1" to "13", with one leading zero allowed.
std::optional<int> ParseCategory(const std::string& text) {
  std::string digits = text;
  if (digits.size() == 2 && digits[0] == '0') digits.erase(0, 1);
  if (digits.empty() || digits.size() > 2 || digits[0] == '0') return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > maintenance::kCategoryCount) return std::nullopt;
  return value;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Takes one option of `call.command` (`name` as typed, "-n" for a letter of a
// group), with the value written after '=' when there was one. Returns the
// reason when it is not one.
std::optional<std::string> TakeOption(Call& call, std::string_view name,
                                      const std::optional<std::string>& inlineValue,
                                      const std::vector<std::string>& args, std::size_t& i) {
  const Option* option = FindOption(name);
  if (option == nullptr) {
    if (name == "--version") return std::string("--version stands alone, without a command");
    return "unknown option " + Quoted(name);
  }
  const std::string shown(option->name);
  if (!BelongsTo(*option, call.command))
    return "option " + shown + " does not belong to " + CommandName(call.command);
  if (option->flag != nullptr) {
    if (inlineValue) return "option " + shown + " takes no value";
    call.*(option->flag) = true;
    return std::nullopt;
  }
  std::optional<std::string>& value = call.*(option->value);
  if (value) return "option " + shown + " given twice";
  if (inlineValue) {
    value = *inlineValue;
  } else {
    // The next argument is the value, whatever it looks like.
    if (i + 1 >= args.size()) return "option " + shown + " needs a value";
    value = args[++i];
  }
  return std::nullopt;
}

// Returns the reason when the arguments are not a valid call.
std::optional<std::string> Parse(const std::vector<std::string>& args, Call& call) {
  if (args.empty()) return "no command given";
  const std::string& first = args[0];
  if (first == "--help" || first == "-h") {
    call.help = true;
    return std::nullopt;
  }
  if (first == "--version") {
    if (args.size() > 1) return "--version stands alone, without " + Quoted(args[1]);
    call.version = true;
    return std::nullopt;
  }
  if (first == "backup")
    call.command = Command::Backup;
  else if (first == "restore")
    call.command = Command::Restore;
  else if (first == "cleanup")
    call.command = Command::Cleanup;
  else if (FindOption(first.substr(0, first.find('='))) != nullptr)
    return "the command (backup, restore or cleanup) comes before " + Quoted(first);
  else if (first.rfind('-', 0) == 0)
    return "unknown option " + Quoted(first);
  else
    return "unknown command " + Quoted(first);

  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::optional<std::string> problem;
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && arg.rfind("--", 0) == 0) {
      const std::size_t eq = arg.find('=');
      const std::optional<std::string> value =
          eq == std::string::npos ? std::nullopt : std::optional(arg.substr(eq + 1));
      problem = TakeOption(call, std::string_view(arg).substr(0, eq), value, args, i);
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      // A group of one-letter switches: -nv is -n -v.
      for (std::size_t k = 1; k < arg.size() && !problem; ++k)
        problem = TakeOption(call, std::string{'-', arg[k]}, std::nullopt, args, i);
    } else if (arg == "all") {
      call.chosen.set();
    } else if (auto number = ParseCategory(arg)) {
      call.chosen.set(static_cast<std::size_t>(*number - 1));
    } else {
      problem = "not a category: " + Quoted(arg) + " (a number from 1 to 13, or all)";
    }
    if (problem) return problem;
    // Help wins over what follows, but not as the value of an option.
    if (call.help) return std::nullopt;
  }
  switch (call.command) {
    case Command::Backup:
      if (!call.from) return std::string("backup needs --from SOURCE");
      break;
    case Command::Restore:
      if (!call.from) return std::string("restore needs --from BACKUP");
      if (!call.to) return std::string("restore needs --to FOLDER");
      break;
    case Command::Cleanup:
      if (!call.dest) return std::string("cleanup needs --dest FOLDER");
      break;
  }
  return std::nullopt;
}

// ---- running the job -------------------------------------------------------------

// A prefix that does not end in a separator glues the names to its last
// part ("T0002" + "user.ini"), as the window does with what is typed into its
// boxes: legal, but rarely meant.
void WarnOfGluedPrefix(const std::optional<std::string>& prefix, std::ostream& err) {
  if (!prefix || prefix->empty()) return;
  const char last = prefix->back();
  if (last == platform::kPathSeparator || last == '/') return;
  err << "warning: \"" << *prefix << "\" does not end in \"" << platform::kPathSeparator
      << "\", so names are appended to it as typed\n";
}

// The status texts of the backup, as a restore says them: "备份完成" (backup
// done) becomes "恢复完成" (restore done).
std::string AsRestoreText(std::string text) {
  static constexpr std::string_view kBackedUp = "备份完成";
  static constexpr std::string_view kRestored = "恢复完成";
  if (const std::size_t at = text.find(kBackedUp); at != std::string::npos)
    text.replace(at, kBackedUp.size(), kRestored);
  return text;
}

// Prints the job's status texts, one a line, and counts its files; lists
// each file too when asked. Files come from the copy threads, several at
// once: each line is written whole, under the lock.
class Printer final : public maintenance::JobListener {
 public:
  Printer(std::ostream& out, bool listFiles, bool restore)
      : out_(out), listFiles_(listFiles), restore_(restore) {}

  void Status(const std::string& text) override {
    std::lock_guard lock(mutex_);
    out_ << (restore_ ? AsRestoreText(text) : text) << '\n' << std::flush;
  }

  void FileDone(const std::string& path, std::uint64_t bytes) override {
    std::lock_guard lock(mutex_);
    ++files_;
    bytes_ += bytes;
    if (listFiles_) out_ << path << '\n';
  }

  // Never counted: it is no file of the user's.
  void LeftoverRemoved(const std::string& path) override {
    if (!listFiles_) return;
    std::lock_guard lock(mutex_);
    out_ << "removed partial copy: " << path << '\n';
  }

  // The files listed reach a pipe while the job runs, without a flush for
  // every one of them.
  void Idle() override {
    if (!listFiles_) return;
    std::lock_guard lock(mutex_);
    out_ << std::flush;
  }

  std::uint64_t Files() const { return files_; }
  std::uint64_t Bytes() const { return bytes_; }

 private:
  std::ostream& out_;
  const bool listFiles_;
  const bool restore_;
  std::mutex mutex_;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
};

// Seconds with one decimal, rounded, whatever the locale: "0.4".
std::string Seconds(std::chrono::steady_clock::duration elapsed) {
  const auto tenths =
      (std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() + 50) / 100;
  return std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10);
}

int PrintVersion(std::ostream& out, std::ostream& err) {
  // The same record the window's title shows, read from the program's own file.
  const std::string program = platform::ExecutablePath();
  const std::string version = GetFileVersionText(program);
  if (version.empty() || version == "-1") {
    err << "Unable to read the version of \"" << program << "\": "
        << (version.empty() ? "the file has no version record"
                            : "its version record cannot be read")
        << ".\n";
    return 1;
  }
  out << "korvella-datatool-cli " << version << '\n';
  return 0;
}

// Runs the job of a valid call; returns the exit code.
int RunJob(const Call& call, std::ostream& out, std::ostream& err) {
  WarnOfGluedPrefix(call.command == Command::Cleanup ? call.dest : call.from, err);
  WarnOfGluedPrefix(call.to, err);
  // A restore puts files back into a T0002 folder that is there: a typo
  // must not make a new tree somewhere else.
  if (call.command == Command::Restore && !platform::DirectoryExists(*call.to)) {
    err << platform::FailureText("Unable to restore into", *call.to, "the folder does not exist")
        << '\n';
    return 1;
  }

  // Ctrl-C and a closed output reach the job through its stop.
  const platform::StopToken stop(&platform::ConsoleStop());
  const maintenance::JobOptions options{.dryRun = call.dryRun, .stop = &stop};
  Printer printer(out, call.dryRun || call.verbose, call.command == Command::Restore);
  const auto started = std::chrono::steady_clock::now();
  try {
    switch (call.command) {
      case Command::Backup: {
        const std::string target = call.to ? *call.to
                                           : maintenance::NewBackupTarget(platform::ExtractFilePath(
                                                 platform::ExecutablePath()));
        maintenance::Backup(*call.from, target, call.chosen, printer, options);
        break;
      }
      case Command::Restore:
        // The backup with the folders the other way round, into the folder
        // as given: no stamp.
        maintenance::Backup(*call.from, *call.to, call.chosen, printer, options);
        break;
      case Command::Cleanup:
        if (maintenance::Cleanup(*call.dest, call.chosen, printer, options) ==
            maintenance::CleanupResult::Refused) {
          err << maintenance::kNoPathChosen << '\n';
          return 1;
        }
        break;
    }
  } catch (const platform::Interrupted& stopped) {
    if (stopped.Reason() == platform::StopReason::OutputClosed) {
      err << "standard output closed\n";
      return platform::kOutputClosedExitStatus;
    }
    // What was listed was done: it reaches the output before the word that
    // the job stopped.
    out << std::flush;
    err << "interrupted\n";
    return 130;
  } catch (const std::exception& e) {
    out << std::flush;
    err << platform::ErrorBoxText(e) << '\n';
    return 1;
  }
  const char* done = call.command == Command::Cleanup ? "deleted" : "copied";
  if (call.dryRun) {
    out << "dry run: " << printer.Files() << " files, " << printer.Bytes() << " bytes would be "
        << done << "; nothing was changed\n";
  } else if (call.verbose) {
    const std::string seconds = Seconds(std::chrono::steady_clock::now() - started);
    out << done << ' ' << printer.Files() << " files";
    if (call.command != Command::Cleanup) out << " (" << printer.Bytes() << " bytes)";
    out << " in " << seconds << " s\n";
  }
  // The reader went away after the job's last file: it ran to its end, but
  // nobody read that it did.
  if (!(out << std::flush) && stop.Reason() == platform::StopReason::OutputClosed)
    return platform::kOutputClosedExitStatus;
  return 0;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Call call;
  if (auto problem = Parse(args, call)) {
    err << "korvella-datatool-cli: " << *problem << "\n\n" << kSynopsis << kMoreHelp;
    return 2;
  }
  int code = 0;
  if (call.help)
    out << HelpText();
  else if (call.version)
    code = PrintVersion(out, err);
  else
    code = RunJob(call, out, err);
  // A line that could not be written (a full disk behind a redirect) must not
  // pass for a job reported done.
  if (code == 0 && !(out << std::flush)) {
    err << (call.version ? "Unable to write the version to the standard output.\n"
                         : "Unable to write the status lines to the standard output.\n");
    return 1;
  }
  return code;
}
