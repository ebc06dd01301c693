#include "app/cli.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>

#include "maintenance/backups.h"
#include "maintenance/jobs.h"
#include "platform/console.h"
#include "platform/files.h"
#include "ui/version_text.h"

namespace {

using maintenance::Category;
using maintenance::ItemKind;

constexpr std::string_view kProgram = "korvella-datatool-cli";

// ---- the table -------------------------------------------------------------------
//
// Every command and option of the command line is one row below. The usage
// text, --help, the parsing, the manual page's SYNOPSIS and the bash
// completion are all made from these rows; a new command is a row of
// kCommands and its handler, a new option a row of kOptions (one per command
// when its value or help differs between them) that the handlers read by name.

struct Call;
using Handler = int (*)(const Call&, std::ostream& out, std::ostream& err);

// What follows a command's options.
enum class Operands {
  Categories,  // CATEGORY...: at least one number of the category table, or "all"
  Folder,      // exactly one folder
};

struct CommandRow {
  std::string_view name;
  Operands operands;
  std::string_view operandName;  // "CATEGORY", "ROOT"
  std::string_view help;         // what it does, for --help
  Handler run;
};

// What an option's value is.
enum class Takes {
  Nothing,  // a switch
  Prefix,   // a folder prefix, as typed into the window's boxes
  Folder,   // a folder
  Number,   // a whole number, at least 1
};

// Where an option may stand.
enum class Where {
  Commands,  // after one of its commands
  Alone,     // as the whole command line, in place of a command
  Anywhere,  // in place of a command or after any; it wins over what follows
};

struct OptionRow {
  std::string_view name;  // "--from"
  char letter = 0;        // 'n' for -n
  Takes takes = Takes::Nothing;
  std::string_view valueName{};  // "SOURCE"
  std::string_view commands{};   // the commands that take it, blank-separated
  bool required = false;         // every one of them needs it
  std::string_view excludes{};   // an option it cannot go with (synopsis: [--to T | --into R])
  std::string_view needs{};  // an option it is given with only (synopsis: [--into R [--keep N]])
  std::string_view help{};
  Where where = Where::Commands;
  Handler run = nullptr;  // Alone and Anywhere: what it does instead of a command
};

int RunBackup(const Call& call, std::ostream& out, std::ostream& err);
int RunRestore(const Call& call, std::ostream& out, std::ostream& err);
int RunCleanup(const Call& call, std::ostream& out, std::ostream& err);
int RunList(const Call& call, std::ostream& out, std::ostream& err);
int RunVerify(const Call& call, std::ostream& out, std::ostream& err);
int PrintHelp(const Call& call, std::ostream& out, std::ostream& err);
int PrintVersion(const Call& call, std::ostream& out, std::ostream& err);

constexpr CommandRow kCommands[] = {
    {"backup", Operands::Categories, "CATEGORY",
     "copies the chosen categories of the T0002 folder SOURCE to TARGET.", RunBackup},
    {"restore", Operands::Categories, "CATEGORY",
     "copies the chosen categories of the backup BACKUP back into the T0002 folder FOLDER, "
     "which must exist. Close the client first.",
     RunRestore},
    {"cleanup", Operands::Categories, "CATEGORY",
     "deletes the chosen categories in the T0002 folder FOLDER.", RunCleanup},
    {"list", Operands::Folder, "ROOT",
     "lists the backups in folder ROOT (those named by a time stamp), newest first: folder, "
     "time, files, bytes and the categories they hold.",
     RunList},
    {"verify", Operands::Categories, "CATEGORY",
     "compares the chosen categories of the backup BACKUP with the T0002 folder SOURCE it was "
     "made from, by content (not by time), and prints one line per difference: missing (in "
     "SOURCE only), differs or extra (in BACKUP only), then the path; exit status 1 when "
     "there is any.",
     RunVerify},
};

constexpr OptionRow kOptions[] = {
    {.name = "--from",
     .takes = Takes::Prefix,
     .valueName = "SOURCE",
     .commands = "backup",
     .required = true,
     .help = "the T0002 folder to back up"},
    {.name = "--to",
     .takes = Takes::Prefix,
     .valueName = "TARGET",
     .commands = "backup",
     .help = "where the copies go; by default a new folder named by the time "
             "(yyyyMMddHHmmss) in the program's folder, or in Korvella数据备份 in the "
             "documents folder for an installed program; its path follows the closing line"},
    {.name = "--into",
     .takes = Takes::Folder,
     .valueName = "ROOT",
     .commands = "backup",
     .excludes = "--to",
     .help = "back up into a new folder named by the time inside ROOT, which must exist (it "
             "is never created); its path is printed after the closing text"},
    {.name = "--keep",
     .takes = Takes::Number,
     .valueName = "N",
     .commands = "backup",
     .needs = "--into",
     .help = "after a backup that copied something, remove the oldest backups in ROOT beyond "
             "the newest N, the new one counted first; only folders named by a valid time "
             "stamp, never by following a link; each removal is printed"},
    {.name = "--from",
     .takes = Takes::Prefix,
     .valueName = "BACKUP",
     .commands = "restore",
     .required = true,
     .help = "the backup to restore"},
    {.name = "--to",
     .takes = Takes::Prefix,
     .valueName = "FOLDER",
     .commands = "restore",
     .required = true,
     .help = "the T0002 folder to restore into"},
    {.name = "--dest",
     .takes = Takes::Prefix,
     .valueName = "FOLDER",
     .commands = "cleanup",
     .required = true,
     .help = "the T0002 folder to clean"},
    {.name = "--json",
     .commands = "list",
     .help = "print the list as a JSON array of objects with folder, categories (numbers), "
             "files and bytes"},
    {.name = "--backup",
     .takes = Takes::Folder,
     .valueName = "BACKUP",
     .commands = "verify",
     .required = true,
     .help = "the backup folder to check"},
    {.name = "--against",
     .takes = Takes::Folder,
     .valueName = "SOURCE",
     .commands = "verify",
     .required = true,
     .help = "the T0002 folder the backup was made from"},
    {.name = "--dry-run",
     .letter = 'n',
     .commands = "backup restore cleanup",
     .help = "change nothing: list each file the job would copy (its source) or delete, "
             "then the number of files and bytes; every line starts with 'dry run:'"},
    {.name = "--verbose",
     .letter = 'v',
     .commands = "backup restore cleanup",
     .help = "list each file as it is copied or deleted, then the number of files and "
             "the time taken"},
    {.name = "--skip-missing",
     .commands = "backup restore cleanup",
     .help = "go on past a category that is not there, naming it and its path on "
             "standard error"},
    {.name = "--help",
     .letter = 'h',
     .help = "print this text",
     .where = Where::Anywhere,
     .run = PrintHelp},
    {.name = "--version",
     .help = "print the program's version",
     .where = Where::Alone,
     .run = PrintVersion},
};

// ---- reading the table -------------------------------------------------------------

bool Names(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    const std::size_t blank = list.find(' ');
    if (list.substr(0, blank) == word) return true;
    if (blank == std::string_view::npos) break;
    list.remove_prefix(blank + 1);
  }
  return false;
}

bool IsOptionOf(const OptionRow& option, const CommandRow& command) {
  return option.where == Where::Anywhere ||
         (option.where == Where::Commands && Names(option.commands, command.name));
}

// The rows of the options `command` takes, in table order.
std::vector<const OptionRow*> OptionsOf(const CommandRow& command) {
  std::vector<const OptionRow*> rows;
  for (const OptionRow& option : kOptions)
    if (IsOptionOf(option, command)) rows.push_back(&option);
  return rows;
}

const CommandRow* FindCommand(std::string_view name) {
  for (const CommandRow& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

// The row of the option written `typed` ("--from", "-n"), of `command` when
// given and when it takes one of that name; else the first of that name.
const OptionRow* FindOption(std::string_view typed, const CommandRow* command = nullptr) {
  const OptionRow* found = nullptr;
  for (const OptionRow& option : kOptions) {
    const bool named = option.name == typed || (option.letter != 0 && typed.size() == 2 &&
                                                typed[0] == '-' && typed[1] == option.letter);
    if (!named) continue;
    if (command == nullptr || IsOptionOf(option, *command)) return &option;
    if (found == nullptr) found = &option;
  }
  return found;
}

// "a, b or c"
std::string JoinedWithOr(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  return text;
}

std::vector<std::string> CommandNames() {
  std::vector<std::string> names;
  for (const CommandRow& command : kCommands) names.emplace_back(command.name);
  return names;
}

const Category& FirstCategory() { return maintenance::Categories().front(); }
const Category& LastCategory() { return maintenance::Categories().back(); }

// "1 to 13", from the table.
std::string CategoryRange() {
  return std::to_string(FirstCategory().Number) + " to " + std::to_string(LastCategory().Number);
}

// How many commands take `option`.
std::size_t CommandsOf(const OptionRow& option) {
  std::size_t count = 0;
  for (const CommandRow& command : kCommands) count += IsOptionOf(option, command) ? 1 : 0;
  return count;
}

// ---- the synopsis ----------------------------------------------------------------------

// How the synopsis writes its words: plain for the usage text, in roff for
// the manual page.
struct Style {
  std::string (*literal)(std::string_view);  // what is typed as it stands
  std::string (*value)(std::string_view);    // what the user fills in
  std::string_view blank;                    // a blank inside a word of the synopsis
};

std::string Plain(std::string_view text) { return std::string(text); }

std::string RoffEscaped(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '-' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}
std::string RoffBold(std::string_view text) { return "\\fB" + RoffEscaped(text) + "\\fR"; }
std::string RoffItalic(std::string_view text) { return "\\fI" + RoffEscaped(text) + "\\fR"; }

constexpr Style kPlain{Plain, Plain, " "};
// "\ " is a blank at which the manual's lines do not break.
constexpr Style kRoff{RoffBold, RoffItalic, "\\ "};

// "--from SOURCE", "-n|--dry-run", and inside it the options that need it.
std::string OptionWords(const OptionRow& option, const CommandRow& command, const Style& style) {
  std::string words;
  if (option.letter != 0) words = style.literal(std::string{'-', option.letter}) + "|";
  words += style.literal(option.name);
  if (option.takes != Takes::Nothing)
    words += std::string(style.blank) + style.value(option.valueName);
  for (const OptionRow* inner : OptionsOf(command))
    if (inner->needs == option.name)
      words += std::string(style.blank) + "[" + OptionWords(*inner, command, style) + "]";
  return words;
}

// The words of one command's synopsis, each a unit that no line break
// splits. The options that several commands take are "[options]".
std::vector<std::string> SynopsisWords(const CommandRow& command, const Style& style) {
  std::vector<std::string> words{style.literal(command.name)};
  bool shared = false;
  for (const OptionRow* option : OptionsOf(command)) {
    if (option->where != Where::Commands || !option->needs.empty()) continue;
    if (CommandsOf(*option) > 1) {
      shared = true;
      continue;
    }
    // An alternative is written in the brackets of the option it excludes.
    const OptionRow* excluded =
        option->excludes.empty() ? nullptr : FindOption(option->excludes, &command);
    if (excluded != nullptr && IsOptionOf(*excluded, command)) continue;
    std::string word = OptionWords(*option, command, style);
    for (const OptionRow* other : OptionsOf(command))
      if (other->excludes == option->name)
        word += std::string(style.blank) + "|" + std::string(style.blank) +
                OptionWords(*other, command, style);
    words.push_back(option->required ? word : "[" + word + "]");
  }
  if (shared) words.push_back("[" + style.value("options") + "]");
  words.push_back(command.operands == Operands::Categories
                      ? style.value(command.operandName) + "..."
                      : style.value(command.operandName));
  return words;
}

// The options that stand in place of a command: "--version | --help".
std::vector<std::string> StandAloneWords(const Style& style) {
  std::vector<std::string> words;
  for (const OptionRow& option : kOptions)
    if (option.where != Where::Commands) {
      if (!words.empty()) words.emplace_back("|");
      words.push_back(style.literal(option.name));
    }
  std::reverse(words.begin(), words.end());
  return words;
}

// ---- the usage text and --help ---------------------------------------------------------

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

constexpr std::size_t kWidth = 79;

// Appends `words` to `out` separated by blanks, in lines of at most kWidth
// columns, every line after the first indented by `indent` columns; `column`
// is where the first word starts.
void AppendWords(std::string& out, const std::vector<std::string>& words, std::size_t indent,
                 std::size_t column) {
  bool first = true;
  for (const std::string& word : words) {
    if (!first && column + 1 + Columns(word) > kWidth) {
      out += '\n' + std::string(indent, ' ');
      column = indent;
    } else if (!first) {
      out += ' ';
      ++column;
    }
    out += word;
    column += Columns(word);
    first = false;
  }
  out += '\n';
}

std::vector<std::string> Split(std::string_view text) {
  std::vector<std::string> words;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// `label` padded to `indent` columns, then `text` wrapped below it.
void AppendItem(std::string& out, std::string_view label, std::string_view text,
                std::size_t indent) {
  out += label;
  std::size_t column = Columns(label);
  if (column + 1 > indent) {
    out += '\n';
    column = 0;
  }
  out += std::string(indent - column, ' ');
  AppendWords(out, Split(text), indent, indent);
}

std::string UsageText() {
  std::size_t commandColumns = 0;
  for (const CommandRow& command : kCommands)
    commandColumns = std::max(commandColumns, Columns(command.name));
  std::string text;
  for (const CommandRow& command : kCommands) {
    std::string lead = (text.empty() ? "usage: " : "       ") + std::string(kProgram) + " ";
    text += lead;
    std::vector<std::string> words = SynopsisWords(command, kPlain);
    // The commands' names in a column.
    words[0] += std::string(commandColumns - Columns(command.name), ' ');
    AppendWords(text, words, lead.size() + commandColumns + 1, lead.size());
  }
  const std::string lead = "       " + std::string(kProgram) + " ";
  text += lead;
  AppendWords(text, StandAloneWords(kPlain), lead.size(), lead.size());
  return text;
}

std::string MoreHelp() {
  return "Run '" + std::string(kProgram) + " --help' for the options and the categories.\n";
}

// "-n, --dry-run", "--from SOURCE"
std::string OptionLabel(const OptionRow& option) {
  std::string label;
  if (option.letter != 0) label = std::string{'-', option.letter} + ", ";
  label += option.name;
  if (option.takes != Takes::Nothing) label += " " + std::string(option.valueName);
  return label;
}

// The commands that take `option`, when they are not all of them:
// " (backup, restore or cleanup)".
std::string TakenBy(const OptionRow& option) {
  std::vector<std::string> names;
  for (const CommandRow& command : kCommands)
    if (IsOptionOf(option, command)) names.emplace_back(command.name);
  if (option.where != Where::Commands || names.size() == std::size(kCommands)) return "";
  return " (" + JoinedWithOr(names) + ")";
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

constexpr std::string_view kExitStatus =
    "Exit status: 0 done, 1 failed or refused (also differences found by verify, a ROOT that "
    "is not there), 2 wrong usage, 130 interrupted, 141 output closed (Linux).";

std::string HelpText() {
  std::string text = UsageText() + "\n";
  std::size_t commandColumns = 0;
  for (const CommandRow& command : kCommands)
    commandColumns = std::max(commandColumns, Columns(command.name));
  std::size_t optionColumns = 0;
  for (const OptionRow& option : kOptions)
    optionColumns = std::max(optionColumns, 2 + Columns(OptionLabel(option)));

  // Each command, with the options it alone takes; then the others.
  for (const CommandRow& command : kCommands) {
    AppendItem(text, command.name, command.help, commandColumns + 2);
    for (const OptionRow* option : OptionsOf(command))
      if (option->where == Where::Commands && CommandsOf(*option) == 1)
        AppendItem(text, "  " + OptionLabel(*option), option->help, optionColumns + 2);
  }
  text += "\noptions:\n";
  for (const OptionRow& option : kOptions)
    if (option.where != Where::Commands || CommandsOf(option) > 1)
      AppendItem(text, "  " + OptionLabel(option), std::string(option.help) + TakenBy(option),
                 optionColumns + 2);

  // The values that are folder prefixes, as the table names them.
  std::vector<std::string> prefixes;
  for (const OptionRow& option : kOptions)
    if (option.takes == Takes::Prefix &&
        std::find(prefixes.begin(), prefixes.end(), option.valueName) == prefixes.end())
      prefixes.emplace_back(option.valueName);
  std::string names;
  for (std::size_t i = 0; i < prefixes.size(); ++i)
    names += (i == 0 ? "" : i + 1 == prefixes.size() ? " and " : ", ") + prefixes[i];
  text += '\n';
  AppendWords(
      text,
      Split(names + " are folder prefixes, as typed into the window's boxes: one that names an "
                    "existing folder is that folder, and a target is always a folder; any other "
                    "is glued to the names of the categories (T0002 takes T0002user.ini), with a "
                    "warning. An option's value never starts with '-' (write ./-x for a folder "
                    "of that name)."),
      0, 0);
  text += '\n';
  AppendWords(text,
              Split("CATEGORY is a number from " + CategoryRange() +
                    " (with a leading zero also) or 'all'; at least one must be given. "
                    "Categories run in number order; what each copies and deletes:"),
              0, 0);

  std::size_t captionColumns = 0;
  for (const Category& category : maintenance::Categories())
    captionColumns = std::max(captionColumns, Columns(category.Caption));
  const std::size_t indent = 6 + captionColumns + 2;
  for (const Category& category : maintenance::Categories()) {
    char number[8];
    std::snprintf(number, sizeof number, "  %2d  ", category.Number);
    text += number + std::string(category.Caption) +
            std::string(captionColumns - Columns(category.Caption) + 2, ' ');
    AppendWords(text, Split(CategoryItems(category)), indent, indent);
  }
  text += " all  every category\n\n";
  AppendWords(text, Split(kExitStatus), 0, 0);
  return text;
}

// ---- parsing -----------------------------------------------------------------------

struct Call {
  Handler run = nullptr;
  const CommandRow* command = nullptr;                          // none for what stands alone
  std::vector<std::pair<const OptionRow*, std::string>> given;  // the options, with their values
  maintenance::CategorySet chosen;
  std::vector<std::string> operands;  // a folder operand
  bool liveProgress = false;          // standard error is a terminal

  const std::pair<const OptionRow*, std::string>* Find(std::string_view name) const {
    for (const auto& entry : given)
      if (entry.first->name == name) return &entry;
    return nullptr;
  }
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  std::optional<std::string> Value(std::string_view name) const {
    const auto* entry = Find(name);
    return entry == nullptr ? std::nullopt : std::optional(entry->second);
  }
};

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// A number of the table, with one leading zero allowed ("07").
std::optional<int> ParseCategory(std::string_view text) {
  if (text.size() == 2 && text[0] == '0') text.remove_prefix(1);
  if (text.empty() || text.size() > 3 || text[0] == '0') return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  for (const Category& category : maintenance::Categories())
    if (category.Number == value) return value;
  return std::nullopt;
}

// The reason `value` is not one for `option`.
std::optional<std::string> CheckValue(const OptionRow& option, const std::string& value) {
  const std::string shown(option.name);
  if (!value.empty() && value[0] == '-')
    return "the value of " + shown + " cannot start with '-': " + Quoted(value);
  if (option.takes == Takes::Number) {
    const bool digits =
        !value.empty() && value.size() <= 9 &&
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits || std::stoi(value) < 1)
      return "option " + shown + " needs a whole number from 1, not " + Quoted(value);
  }
  return std::nullopt;
}

// Takes one option of `call.command` (`name` as typed, "-n" for a letter of a
// group), with the value written after '=' when there was one. Returns the
// reason when it is not one.
std::optional<std::string> TakeOption(Call& call, std::string_view name,
                                      const std::optional<std::string>& inlineValue,
                                      const std::vector<std::string>& args, std::size_t& i) {
  const OptionRow* option = FindOption(name, call.command);
  if (option == nullptr) return "unknown option " + Quoted(name);
  const std::string shown(option->name);
  if (option->where == Where::Alone) return shown + " stands alone, without a command";
  if (!IsOptionOf(*option, *call.command))
    return "option " + shown + " does not belong to " + std::string(call.command->name);
  if (option->takes == Takes::Nothing) {
    if (inlineValue) return "option " + shown + " takes no value";
    if (option->where == Where::Anywhere)
      call.run = option->run;
    else if (!call.Has(option->name))
      call.given.emplace_back(option, "");
    return std::nullopt;
  }
  if (call.Has(option->name)) return "option " + shown + " given twice";
  std::string value;
  if (inlineValue) {
    value = *inlineValue;
  } else {
    if (i + 1 >= args.size()) return "option " + shown + " needs a value";
    value = args[++i];
  }
  if (auto problem = CheckValue(*option, value)) return problem;
  call.given.emplace_back(option, std::move(value));
  return std::nullopt;
}

std::optional<std::string> TakeOperand(Call& call, const std::string& arg) {
  const CommandRow& command = *call.command;
  switch (command.operands) {
    case Operands::Categories:
      if (arg == "all") {
        call.chosen.set();
      } else if (auto number = ParseCategory(arg)) {
        call.chosen.set(static_cast<std::size_t>(*number - 1));
      } else {
        return "not a category: " + Quoted(arg) + " (a number from " + CategoryRange() +
               ", or all)";
      }
      return std::nullopt;
    case Operands::Folder:
      if (!call.operands.empty())
        return std::string(command.name) + " takes one " + std::string(command.operandName) +
               ", not also " + Quoted(arg);
      call.operands.push_back(arg);
      return std::nullopt;
  }
  return std::nullopt;
}

// What a valid call of its command must have, once all is read.
std::optional<std::string> CheckComplete(const Call& call) {
  const CommandRow& command = *call.command;
  const std::string name(command.name);
  for (const OptionRow* option : OptionsOf(command))
    if (option->required && !call.Has(option->name))
      return name + " needs " + std::string(option->name) + " " + std::string(option->valueName);
  for (const auto& [option, value] : call.given) {
    if (!option->excludes.empty() && call.Has(option->excludes))
      return "option " + std::string(option->name) + " cannot go with " +
             std::string(option->excludes);
    if (!option->needs.empty() && !call.Has(option->needs))
      return "option " + std::string(option->name) + " needs " + std::string(option->needs);
  }
  switch (command.operands) {
    case Operands::Categories:
      if (call.chosen.none())
        return "no category chosen: name one or more of " + CategoryRange() + ", or all";
      break;
    case Operands::Folder:
      if (call.operands.empty()) return name + " needs " + std::string(command.operandName);
      break;
  }
  return std::nullopt;
}

// Returns the reason when the arguments are not a valid call.
std::optional<std::string> Parse(const std::vector<std::string>& args, Call& call) {
  if (args.empty()) return "no command given";
  const std::string& first = args[0];
  const std::string firstName = first.substr(0, first.find('='));
  if (const OptionRow* option = FindOption(firstName);
      option != nullptr && option->where != Where::Commands) {
    if (firstName != first) return "option " + std::string(option->name) + " takes no value";
    if (option->where == Where::Alone && args.size() > 1)
      return std::string(option->name) + " stands alone, without " + Quoted(args[1]);
    call.run = option->run;
    return std::nullopt;
  }
  call.command = FindCommand(first);
  if (call.command == nullptr) {
    if (FindOption(firstName) != nullptr)
      return "the command (" + JoinedWithOr(CommandNames()) + ") comes before " + Quoted(first);
    if (first.rfind('-', 0) == 0) return "unknown option " + Quoted(first);
    return "unknown command " + Quoted(first);
  }
  call.run = call.command->run;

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
    } else {
      problem = TakeOperand(call, arg);
    }
    if (problem) return problem;
    // Help wins over what follows.
    if (call.run != call.command->run) return std::nullopt;
  }
  return CheckComplete(call);
}

// ---- running a job -------------------------------------------------------------------

// A prefix read from that names no folder glues the names to its last part
// ("T0002x" + "user.ini"), as the window does with what is typed into its
// boxes: legal, but rarely meant. (One that names a folder is that folder,
// and a target is always a folder.)
void WarnOfGluedPrefix(const std::string& typed, std::ostream& err) {
  if (typed.empty() || maintenance::EndsInSeparator(typed) ||
      maintenance::SourcePrefix(typed) != typed)
    return;
  err << "warning: \"" << typed << "\" does not end in \"" << platform::kPathSeparator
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

constexpr std::string_view kDryRunMark = "dry run: ";

// Prints the job's status texts, one a line, and counts its files; lists
// each file too when asked. Files come from the copy threads, several at
// once: each line is written whole, under the lock. On a terminal, a long
// category shows a live count on standard error, overwritten in place and
// wiped before any other line is written.
class Printer final : public maintenance::JobListener {
 public:
  struct Setup {
    bool listFiles = false;
    bool dryRun = false;
    bool restore = false;
    bool live = false;
  };
  Printer(std::ostream& out, std::ostream& err, const Setup& setup)
      : out_(out), err_(err), setup_(setup) {}
  ~Printer() override { EndLive(); }

  void Status(const std::string& text) override {
    std::lock_guard lock(mutex_);
    WipeLive();
    category_ = 0;
    out_ << Mark() << (setup_.restore ? AsRestoreText(text) : text) << '\n' << std::flush;
  }

  // A line of the command line's own on standard output, marked in a dry run.
  void Line(const std::string& text) {
    std::lock_guard lock(mutex_);
    WipeLive();
    out_ << Mark() << text << '\n' << std::flush;
  }

  void FileDone(const std::string& path, std::uint64_t bytes) override {
    std::lock_guard lock(mutex_);
    ++files_;
    bytes_ += bytes;
    if (!setup_.listFiles) return;
    WipeLive();
    out_ << Mark() << path << '\n';
  }

  // A temporary file of a killed copy, removed (or that a dry run would
  // remove), on a line of its own; never counted: it is no file of the user's.
  void LeftoverRemoved(const std::string& path) override {
    if (!setup_.listFiles) return;
    std::lock_guard lock(mutex_);
    WipeLive();
    out_ << Mark() << (setup_.dryRun ? "would remove partial copy: " : "removed partial copy: ")
         << path << '\n';
  }

  // A category --skip-missing passes over, on standard error.
  void Skipped(int number, const std::string& path) override {
    std::lock_guard lock(mutex_);
    WipeLive();
    const Category& category = maintenance::Categories()[static_cast<std::size_t>(number - 1)];
    err_ << Mark() << "skipped category " << (number < 10 ? "0" : "") << number << " ("
         << category.Caption << "): not present at \"" << path << "\"\n"
         << std::flush;
  }

  void Progress(int number, std::uint64_t /*files*/) override {
    std::lock_guard lock(mutex_);
    category_ = number;
  }

  bool WantsIdle() const override { return setup_.live; }

  // The files listed reach the terminal before the live count is drawn over
  // them; the count is drawn at most five times a second.
  void Idle() override {
    std::lock_guard lock(mutex_);
    if (setup_.listFiles) out_ << std::flush;
    // Only a terminal gets the count: never a byte of it in a pipe or a file.
    if (!setup_.live) return;
    const auto now = std::chrono::steady_clock::now();
    if (category_ == 0 || now - lastDrawn_ < std::chrono::milliseconds(200)) return;
    lastDrawn_ = now;
    const Category& category = maintenance::Categories()[static_cast<std::size_t>(category_ - 1)];
    char megabytes[32];
    std::snprintf(megabytes, sizeof megabytes, "%.1f MB",
                  static_cast<double>(bytes_) / 1'000'000.0);
    const std::string text = std::string(Mark()) + std::string(category.Caption) + ": " +
                             std::to_string(files_) + " files, " + megabytes;
    const std::size_t columns = Columns(text);
    err_ << '\r' << text << std::string(liveColumns_ > columns ? liveColumns_ - columns : 0, ' ')
         << std::flush;
    liveColumns_ = columns;
  }

  // Wipes the live count for good, before the job's last words.
  void EndLive() {
    std::lock_guard lock(mutex_);
    WipeLive();
    category_ = 0;
  }

  std::uint64_t Files() const { return files_; }
  std::uint64_t Bytes() const { return bytes_; }

 private:
  std::string_view Mark() const { return setup_.dryRun ? kDryRunMark : std::string_view(); }

  void WipeLive() {
    if (liveColumns_ == 0) return;
    err_ << '\r' << std::string(liveColumns_, ' ') << '\r' << std::flush;
    liveColumns_ = 0;
  }

  std::ostream& out_;
  std::ostream& err_;
  const Setup setup_;
  std::mutex mutex_;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  int category_ = 0;             // the category the live count names; 0 for none
  std::size_t liveColumns_ = 0;  // what the live count covers on the terminal now
  std::chrono::steady_clock::time_point lastDrawn_{};
};

// Seconds with one decimal, rounded, whatever the locale: "0.4".
std::string Seconds(std::chrono::steady_clock::duration elapsed) {
  const auto tenths =
      (std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() + 50) / 100;
  return std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10);
}

// The exit code of a job that stopped, said on standard error: 130 for an
// interrupt; for an output whose reader went away, the code a shell gives a
// broken pipe (1 on Windows). What was listed was done: it reaches the output
// before the word that the job stopped.
int StoppedStatus(const platform::Interrupted& stopped, std::ostream& out, std::ostream& err) {
  if (stopped.Reason() == platform::StopReason::OutputClosed) {
    err << "standard output closed\n";
    return platform::kOutputClosedExitStatus;
  }
  out << std::flush;
  err << "interrupted\n";
  return 130;
}

// What a job does once its inputs are known; returns 0, or 1 for a refusal
// it has reported.
using Work = std::function<int(Printer&, const maintenance::JobOptions&)>;

// Runs `work` with the listener and options of `call`, reports a failure or
// an interrupt, and closes with the figures of -n and -v (`done`: "copied",
// "deleted"). Returns the exit code.
int RunJob(const Call& call, std::ostream& out, std::ostream& err, std::string_view done,
           const Work& work) {
  const bool dryRun = call.Has("--dry-run");
  const bool verbose = call.Has("--verbose");
  // Ctrl-C and a closed output reach the job through its stop.
  const platform::StopToken stop(&platform::ConsoleStop());
  const maintenance::JobOptions options{
      .dryRun = dryRun, .skipMissing = call.Has("--skip-missing"), .stop = &stop};
  Printer printer(out, err,
                  {.listFiles = dryRun || verbose,
                   .dryRun = dryRun,
                   .restore = call.command->name == "restore",
                   .live = call.liveProgress});
  const auto started = std::chrono::steady_clock::now();
  try {
    const int code = work(printer, options);
    printer.EndLive();
    if (code != 0) return code;
  } catch (const platform::Interrupted& stopped) {
    printer.EndLive();
    return StoppedStatus(stopped, out, err);
  } catch (const std::exception& e) {
    printer.EndLive();
    out << std::flush;
    err << platform::ErrorBoxText(e) << '\n';
    return 1;
  }
  if (dryRun) {
    out << kDryRunMark << printer.Files() << " files, " << printer.Bytes() << " bytes would be "
        << done << "; nothing was changed\n";
  } else if (verbose) {
    const std::string seconds = Seconds(std::chrono::steady_clock::now() - started);
    out << done << ' ' << printer.Files() << " files";
    if (done != "deleted") out << " (" << printer.Bytes() << " bytes)";
    out << " in " << seconds << " s\n";
  }
  // The reader went away after the job's last file: it ran to its end, but
  // nobody read that it did.
  if (!(out << std::flush) && stop.Reason() == platform::StopReason::OutputClosed)
    return platform::kOutputClosedExitStatus;
  return 0;
}

// The folder of a new backup inside ROOT, which must exist: a stick that is
// not mounted must not become a folder on the system disk. A dry run claims
// nothing and names the folder the backup would get.
std::string BackupInto(const std::string& root, bool dryRun, maintenance::JobListener* listener) {
  platform::RequireFolder(root.empty() ? "." : root);
  const std::string prefix = maintenance::TargetPrefix(root);
  if (dryRun) return maintenance::NewBackupTarget(prefix);
  return maintenance::ClaimBackupTarget(prefix, false, listener);
}

int RunBackup(const Call& call, std::ostream& out, std::ostream& err) {
  const std::string source = *call.Value("--from");
  const std::optional<std::string> to = call.Value("--to");
  const std::optional<std::string> into = call.Value("--into");
  const std::optional<std::string> keep = call.Value("--keep");
  WarnOfGluedPrefix(source, err);
  return RunJob(call, out, err, "copied", [&](Printer& printer, const auto& options) {
    // The default target is a new folder of this backup's own, and so is one
    // inside ROOT (a dry run makes none, and names the one it would make).
    std::string target;
    if (to)
      target = *to;
    else if (into)
      target = BackupInto(*into, options.dryRun, &printer);
    else if (options.dryRun)
      target = maintenance::NewBackupTarget(maintenance::DefaultBackupFolder());
    else
      target = maintenance::ClaimBackupTarget(maintenance::DefaultBackupFolder(), true, &printer);
    maintenance::Backup(source, target, call.chosen, printer, options);
    // Where it went, for a script to read after the closing text.
    if (!to) printer.Line(target);
    // Old backups go only once a new one holds something.
    if (into && keep && printer.Files() > 0)
      maintenance::PruneBackups(
          *into, std::stoi(*keep), target,
          [&](const std::string& folder) {
            printer.Line((options.dryRun ? "would remove " : "removed ") + folder);
          },
          options.dryRun, options.stop);
    return 0;
  });
}

// One backup as a line for people: its folder, its time, files, bytes and
// categories.
std::string ListLine(const maintenance::BackupInfo& backup) {
  const std::string& s = backup.stamp;
  std::string line = backup.folder + "  " + s.substr(0, 4) + '-' + s.substr(4, 2) + '-' +
                     s.substr(6, 2) + ' ' + s.substr(8, 2) + ':' + s.substr(10, 2) + ':' +
                     s.substr(12, 2) + "  " + std::to_string(backup.files) + " files  " +
                     std::to_string(backup.bytes) + " bytes  categories ";
  std::string numbers;
  for (const Category& category : maintenance::Categories())
    if (backup.categories.test(static_cast<std::size_t>(category.Number - 1)))
      numbers += (numbers.empty() ? "" : ",") + std::to_string(category.Number);
  return line + (numbers.empty() ? "none" : numbers);
}

// A JSON string: quotes, backslashes and control characters escaped; the
// rest is UTF-8 as it stands.
std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + '"';
}

std::string JsonObject(const maintenance::BackupInfo& backup) {
  std::string categories;
  for (const Category& category : maintenance::Categories())
    if (backup.categories.test(static_cast<std::size_t>(category.Number - 1)))
      categories += (categories.empty() ? "" : ", ") + std::to_string(category.Number);
  return "{\"folder\": " + JsonString(backup.folder) + ", \"categories\": [" + categories +
         "], \"files\": " + std::to_string(backup.files) +
         ", \"bytes\": " + std::to_string(backup.bytes) + "}";
}

int RunList(const Call& call, std::ostream& out, std::ostream& err) {
  std::vector<maintenance::BackupInfo> backups;
  try {
    backups = maintenance::ListBackups(call.operands.front());
  } catch (const std::exception& e) {
    err << platform::ErrorBoxText(e) << '\n';
    return 1;
  }
  if (!call.Has("--json")) {
    for (const maintenance::BackupInfo& backup : backups) out << ListLine(backup) << '\n';
    return 0;
  }
  out << '[';
  for (std::size_t i = 0; i < backups.size(); ++i)
    out << (i == 0 ? "\n  " : ",\n  ") << JsonObject(backups[i]);
  out << (backups.empty() ? "]\n" : "\n]\n");
  return 0;
}

int RunVerify(const Call& call, std::ostream& out, std::ostream& err) {
  const platform::StopToken stop(&platform::ConsoleStop());
  try {
    const std::size_t differences = maintenance::Verify(
        *call.Value("--backup"), *call.Value("--against"), call.chosen,
        [&](platform::Difference difference, const std::string& path) {
          out << maintenance::DifferenceWord(difference) << ' ' << path << '\n';
        },
        &stop);
    return differences == 0 ? 0 : 1;
  } catch (const platform::Interrupted& stopped) {
    return StoppedStatus(stopped, out, err);
  } catch (const std::exception& e) {
    out << std::flush;
    err << platform::ErrorBoxText(e) << '\n';
    return 1;
  }
}

int RunRestore(const Call& call, std::ostream& out, std::ostream& err) {
  const std::string backup = *call.Value("--from");
  WarnOfGluedPrefix(backup, err);
  return RunJob(call, out, err, "copied", [&](Printer& printer, const auto& options) {
    maintenance::Restore(backup, *call.Value("--to"), call.chosen, printer, options);
    return 0;
  });
}

int RunCleanup(const Call& call, std::ostream& out, std::ostream& err) {
  const std::string dest = *call.Value("--dest");
  WarnOfGluedPrefix(dest, err);
  return RunJob(call, out, err, "deleted", [&](Printer& printer, const auto& options) {
    if (maintenance::Cleanup(dest, call.chosen, printer, options) ==
        maintenance::CleanupResult::Refused) {
      err << maintenance::kNoPathChosen << '\n';
      return 1;
    }
    return 0;
  });
}

int PrintHelp(const Call&, std::ostream& out, std::ostream&) {
  out << HelpText();
  return 0;
}

int PrintVersion(const Call&, std::ostream& out, std::ostream& err) {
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
  out << kProgram << ' ' << version << '\n';
  return 0;
}

// ---- the documents ---------------------------------------------------------------------

// The words of a bash list: 'a b c'.
std::string BashWords(const std::vector<std::string>& words) {
  std::string text = "'";
  for (std::size_t i = 0; i < words.size(); ++i) text += (i == 0 ? "" : " ") + words[i];
  return text + "'";
}

// The names of the options whose value is of one of the kinds `takes`, as a
// case pattern ("--from|--to").
std::string OptionsTaking(std::initializer_list<Takes> takes) {
  std::vector<std::string> names;
  for (const OptionRow& option : kOptions)
    if (std::find(takes.begin(), takes.end(), option.takes) != takes.end() &&
        std::find(names.begin(), names.end(), option.name) == names.end())
      names.emplace_back(option.name);
  std::string pattern;
  for (const std::string& name : names) pattern += (pattern.empty() ? "" : "|") + name;
  return pattern;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool liveProgress) {
  Call call;
  if (auto problem = Parse(args, call)) {
    err << kProgram << ": " << *problem << "\n\n" << UsageText() << MoreHelp();
    return 2;
  }
  call.liveProgress = liveProgress;
  const int code = call.run(call, out, err);
  // A line that could not be written (a full disk behind a redirect) must not
  // pass for a job reported done.
  if (code == 0 && !(out << std::flush)) {
    err << (call.run == PrintVersion
                ? "Unable to write the version to the standard output.\n"
                : "Unable to write the status lines to the standard output.\n");
    return 1;
  }
  return code;
}

std::optional<std::string> ParseCommandLine(const std::vector<std::string>& args) {
  Call call;
  return Parse(args, call);
}

std::string ManualPage(std::string_view pageTemplate) {
  std::string synopsis;
  auto block = [&synopsis](const std::vector<std::string>& words) {
    synopsis += ".SY " + std::string(kProgram) + "\n";
    for (const std::string& word : words) synopsis += word + "\n";
    synopsis += ".YS\n";
  };
  for (const CommandRow& command : kCommands) {
    block(SynopsisWords(command, kRoff));
    synopsis += ".\n";
  }
  block(StandAloneWords(kRoff));

  std::string page(pageTemplate);
  auto replace = [&page](std::string_view token, const std::string& text) {
    for (std::size_t at; (at = page.find(token)) != std::string::npos;)
      page.replace(at, token.size(), text);
  };
  replace("{{synopsis}}\n", synopsis);
  replace("{{category-range}}", CategoryRange());
  return page;
}

std::string BashCompletion() {
  std::vector<std::string> first;
  for (const CommandRow& command : kCommands) first.emplace_back(command.name);
  for (const OptionRow& option : kOptions)
    if (option.where != Where::Commands) first.emplace_back(option.name);
  std::vector<std::string> categories;
  for (const Category& category : maintenance::Categories())
    categories.push_back(std::to_string(category.Number));
  categories.emplace_back("all");

  std::string text = "# bash completion for " + std::string(kProgram) +
                     ", made from the program's table of commands and options.\n"
                     "_korvella_datatool_cli()\n"
                     "{\n"
                     "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
                     "    COMPREPLY=()\n"
                     "    if (( COMP_CWORD == 1 )); then\n"
                     "        mapfile -t COMPREPLY < <(compgen -W " +
                     BashWords(first) +
                     " -- \"$cur\")\n"
                     "        return\n"
                     "    fi\n"
                     "    local options operands\n"
                     "    case ${COMP_WORDS[1]} in\n";
  for (const CommandRow& command : kCommands) {
    std::vector<std::string> names;
    for (const OptionRow* option : OptionsOf(command)) {
      if (option->letter != 0) names.push_back(std::string{'-', option->letter});
      names.emplace_back(option->name);
    }
    text += "        " + std::string(command.name) + ") options=" + BashWords(names) +
            " operands=" + (command.operands == Operands::Categories ? "categories" : "folders") +
            " ;;\n";
  }
  text += "        *) return ;;\n    esac\n";
  const std::string folders = OptionsTaking({Takes::Prefix, Takes::Folder});
  const std::string numbers = OptionsTaking({Takes::Number});
  text += "    case $prev in\n        " + folders +
          ")\n"
          "            compopt -o filenames 2>/dev/null\n"
          "            mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")\n"
          "            return ;;\n";
  if (!numbers.empty()) text += "        " + numbers + ") return ;;\n";
  text +=
      "    esac\n"
      "    if [[ $cur == -* ]]; then\n"
      "        mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
      "    elif [[ $operands == categories ]]; then\n"
      "        mapfile -t COMPREPLY < <(compgen -W " +
      BashWords(categories) +
      " -- \"$cur\")\n"
      "    else\n"
      "        compopt -o filenames 2>/dev/null\n"
      "        mapfile -t COMPREPLY < <(compgen -d -- \"$cur\")\n"
      "    fi\n"
      "}\n"
      "complete -F _korvella_datatool_cli " +
      std::string(kProgram) + "\n";
  return text;
}
