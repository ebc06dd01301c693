#pragma once

// The command line's one table of commands and options, and the look-ups
// over it. Every command and option is one row: the parsing, the usage
// text, --help, the manual page's SYNOPSIS and the bash completion are all
// made from the rows. A new command is a row of the commands and its
// handler (commands.h); a new option a row of the options (one per command
// when its value or help differs between them) that the handlers read by
// name.

#include <cstddef>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

inline constexpr std::string_view kProgram = "korvella-datatool-cli";

struct Call;
using Handler = int (*)(const Call&, std::ostream& out, std::ostream& err);

// What follows a command's options.
enum class Operands {
  Categories,          // CATEGORY...: at least one number of the category table, or "all"
  OptionalCategories,  // [CATEGORY...]: the same, and none given means every category
  Folder,              // exactly one folder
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
  Folder,   // a folder: the separator is added when it does not end in one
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
  // A folder whose empty value is the job's to refuse (the cleanup's
  // 没有选择路径, as the window refuses an empty box), not wrong usage.
  bool emptyToJob = false;
  Where where = Where::Commands;
  Handler run = nullptr;  // Alone and Anywhere: what it does instead of a command
};

// The rows, in table order.
std::span<const CommandRow> Commands();
std::span<const OptionRow> Options();

// Whether `command` takes `option`.
bool IsOptionOf(const OptionRow& option, const CommandRow& command);

// The rows of the options `command` takes, in table order.
std::vector<const OptionRow*> OptionsOf(const CommandRow& command);

const CommandRow* FindCommand(std::string_view name);

// The row of the option written `typed` ("--from", "-n"), of `command` when
// given and when it takes one of that name; else the first of that name.
const OptionRow* FindOption(std::string_view typed, const CommandRow* command = nullptr);

std::vector<std::string> CommandNames();

// "1 to 13", from the category table.
std::string CategoryRange();

// How many commands take `option`.
std::size_t CommandsOf(const OptionRow& option);

}  // namespace cli
