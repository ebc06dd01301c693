#include "app/cli/documents.h"

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "app/cli.h"
#include "app/cli/output.h"
#include "app/cli/table.h"
#include "maintenance/categories.h"
#include "platform/files.h"

namespace cli {

namespace {

// How the synopsis writes its words: plain for the usage text, in roff for
// the manual page.
struct Style {
  std::string (*literal)(std::string_view);  // what is typed as it stands
  std::string (*value)(std::string_view);    // what the user fills in
  std::string_view blank;                    // a blank inside a word of the synopsis
};

std::string Plain(std::string_view text) { return std::string(text); }

// Puts a backslash before each minus and backslash, so "--dry-run" becomes "\-\-dry\-run": roff
// would otherwise print the minus as a hyphen, which cannot be pasted into a shell.
std::string RoffEscaped(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    if (c == '-' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}
// The text is escaped before the font codes go round it; the other way round their own backslashes
// would be doubled and printed. The closing code selects roman, not the font before, so these
// cannot be nested.
std::string RoffBold(std::string_view text) { return "\\fB" + RoffEscaped(text) + "\\fR"; }
std::string RoffItalic(std::string_view text) { return "\\fI" + RoffEscaped(text) + "\\fR"; }

// An ordinary blank is enough here, since AppendWords breaks lines between the words of its list
// and never inside one.
constexpr Style kPlain{Plain, Plain, " "};
// "\ " is a blank at which the manual's lines do not break.
constexpr Style kRoff{RoffBold, RoffItalic, "\\ "};

// "--from SOURCE", "-n|--dry-run", and after it the options that need it,
// each a word of its own ("[--keep N]"), so that a line may break between them.
std::vector<std::string> OptionWords(const OptionRow& option, const CommandRow& command,
                                     const Style& style) {
  std::string word;
  if (option.letter != 0) word = style.literal(std::string{'-', option.letter}) + "|";
  word += style.literal(option.name);
  if (option.takes != Takes::Nothing)
    word += std::string(style.blank) + style.value(option.valueName);
  std::vector<std::string> words{word};
  for (const OptionRow* inner : OptionsOf(command))
    if (inner->needs == option.name) {
      std::vector<std::string> innerWords = OptionWords(*inner, command, style);
      innerWords.front() = "[" + innerWords.front();
      innerWords.back() += "]";
      words.insert(words.end(), innerWords.begin(), innerWords.end());
    }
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
    std::vector<std::string> group = OptionWords(*option, command, style);
    for (const OptionRow* other : OptionsOf(command))
      if (other->excludes == option->name) {
        group.emplace_back("|");
        for (std::string& word : OptionWords(*other, command, style))
          group.push_back(std::move(word));
      }
    if (!option->required) {
      group.front() = "[" + group.front();
      group.back() += "]";
    }
    words.insert(words.end(), group.begin(), group.end());
  }
  if (shared) words.push_back("[" + style.value("options") + "]");
  switch (command.operands) {
    case Operands::Categories:
      words.push_back(style.value(command.operandName) + "...");
      break;
    case Operands::OptionalCategories:
      words.push_back("[" + style.value(command.operandName) + "...]");
      break;
    case Operands::Folder:
      words.push_back(style.value(command.operandName));
      break;
  }
  return words;
}

// The options that stand in place of a command: "--version | --help".
std::vector<std::string> StandAloneWords(const Style& style) {
  std::vector<std::string> words;
  for (const OptionRow& option : Options())
    if (option.where != Where::Commands) {
      if (!words.empty()) words.emplace_back("|");
      words.push_back(style.literal(option.name));
    }
  // The options are gathered in table order and shown in the opposite one. The bars stand only
  // between options, so they still do after the reversal.
  std::reverse(words.begin(), words.end());
  return words;
}

// One column less than the usual 80 of a terminal. A single word that is wider still goes out
// whole and passes this limit.
constexpr std::size_t kWidth = 79;

// Appends `words` to `out` separated by blanks, in lines of at most kWidth
// columns, every line after the first indented by `indent` columns; `column`
// is where the first word starts.
void AppendWords(std::string& out, const std::vector<std::string>& words, std::size_t indent,
                 std::size_t column) {
  bool first = true;
  for (const std::string& word : words) {
    // The 1 is the blank before the word. At column 70 a word of 8 columns ends at 79 and stays;
    // one of 9 goes to the next line. The first word is never moved, because the caller has
    // already placed it.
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
  // Written even for an empty list, so what the caller appends next starts on a new line.
  out += '\n';
}

// Cuts at blanks only. Neighbouring blanks give no empty word: in "a  b" the second blank is found
// at its own start, so nothing is added and the search moves on.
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
  // At least one blank must fit between label and text. With an indent of 20, a label of 19
  // columns stays on the line and one of 20 pushes the text to the next. This also keeps the
  // unsigned subtraction below from going under zero.
  if (column + 1 > indent) {
    out += '\n';
    column = 0;
  }
  out += std::string(indent - column, ' ');
  AppendWords(out, Split(text), indent, indent);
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
  for (const CommandRow& command : Commands())
    if (IsOptionOf(option, command)) names.emplace_back(command.name);
  // Comparing the counts is enough, as the loop adds each command at most once. Options that stand
  // in place of a command never get the note.
  if (option.where != Where::Commands || names.size() == Commands().size()) return "";
  return " (" + JoinedWithOr(names) + ")";
}

// What backup and cleanup do with a category, from the table.
std::string CategoryItems(const maintenance::Category& category) {
  std::string text;
  switch (category.Kind) {
    case maintenance::ItemKind::Files:
      for (std::string_view name : category.FileNames())
        text += (text.empty() ? "" : ", ") + std::string(name);
      // These notes follow the names because they hold for cleanup alone, while the names hold for
      // backup as well.
      if (category.StrictDelete) text += "; cleanup fails when it is missing";
      if (!category.Folder.empty())
        text += "; cleanup: also the top-level files of " + std::string(category.Folder);
      break;
    case maintenance::ItemKind::Folder:
      text =
          "folder " + std::string(category.Folder) + ", whole tree; cleanup: its top-level files";
      break;
    case maintenance::ItemKind::Pattern:
      text = std::string(category.Pattern) + " directly in the folder";
      break;
  }
  return text;
}

// Written by hand and not taken from the table, so a change to the exit codes has to be repeated
// here.
constexpr std::string_view kExitStatus =
    "Exit status: 0 done, 1 failed or refused (also differences found by verify, a ROOT that "
    "is not there), 2 wrong usage, 130 interrupted, 141 output closed (Linux).";

// The words of a bash list: 'a b c'.
std::string BashWords(const std::vector<std::string>& words) {
  // The words go in as they are, between apostrophes and parted by blanks, so none may itself hold
  // a blank or an apostrophe. An empty list gives a pair of apostrophes, which bash reads as an
  // empty string.
  std::string text = "'";
  for (std::size_t i = 0; i < words.size(); ++i) text += (i == 0 ? "" : " ") + words[i];
  return text + "'";
}

// The names of the options whose value is of one of the kinds `takes`, as a
// case pattern ("--from|--to").
std::string OptionsTaking(std::initializer_list<Takes> takes) {
  // Several rows of the table may carry the same name, for different commands, and the pattern
  // needs it once. The result is empty when no option takes such a value.
  std::vector<std::string> names;
  for (const OptionRow& option : Options())
    if (std::find(takes.begin(), takes.end(), option.takes) != takes.end() &&
        std::find(names.begin(), names.end(), option.name) == names.end())
      names.emplace_back(option.name);
  std::string pattern;
  for (const std::string& name : names) pattern += (pattern.empty() ? "" : "|") + name;
  return pattern;
}

}  // namespace

std::string UsageText() {
  std::size_t commandColumns = 0;
  for (const CommandRow& command : Commands())
    commandColumns = std::max(commandColumns, Columns(command.name));
  std::string text;
  for (const CommandRow& command : Commands()) {
    // Both leads are 7 columns wide, so the program's name starts in the same column on each line.
    std::string lead = (text.empty() ? "usage: " : "       ") + std::string(kProgram) + " ";
    text += lead;
    std::vector<std::string> words = SynopsisWords(command, kPlain);
    // The commands' names in a column.
    words[0] += std::string(commandColumns - Columns(command.name), ' ');
    // Continuation lines start below the first word after the command's name: past the lead, the
    // name column and one blank. The padding is part of words[0], so AppendWords counts it.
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

std::string HelpText() {
  std::string text = UsageText() + "\n";
  std::size_t commandColumns = 0;
  for (const CommandRow& command : Commands())
    commandColumns = std::max(commandColumns, Columns(command.name));
  std::size_t optionColumns = 0;
  for (const OptionRow& option : Options())
    optionColumns = std::max(optionColumns, 2 + Columns(OptionLabel(option)));

  // Each command, with the options it alone takes; then the others.
  for (const CommandRow& command : Commands()) {
    AppendItem(text, command.name, command.help, commandColumns + 2);
    for (const OptionRow* option : OptionsOf(command))
      if (option->where == Where::Commands && CommandsOf(*option) == 1)
        AppendItem(text, "  " + OptionLabel(*option), option->help, optionColumns + 2);
  }
  text += "\noptions:\n";
  for (const OptionRow& option : Options())
    if (option.where != Where::Commands || CommandsOf(option) > 1)
      AppendItem(text, "  " + OptionLabel(option), std::string(option.help) + TakenBy(option),
                 optionColumns + 2);

  // The values that are folders, as the table names them.
  std::vector<std::string> folders;
  const auto addFolder = [&folders](std::string_view name) {
    if (std::find(folders.begin(), folders.end(), name) == folders.end())
      folders.emplace_back(name);
  };
  for (const OptionRow& option : Options())
    if (option.takes == Takes::Folder) addFolder(option.valueName);
  for (const CommandRow& command : Commands())
    if (command.operands == Operands::Folder) addFolder(command.operandName);
  std::string names;
  for (std::size_t i = 0; i < folders.size(); ++i)
    names += (i == 0 ? "" : i + 1 == folders.size() ? " and " : ", ") + folders[i];
  text += '\n';
  AppendWords(
      text,
      Split(names + " are folders: one typed without its final " +
            std::string(1, platform::kPathSeparator) +
            " is that folder, so a mistyped one fails as a folder that is not there (only the "
            "window glues the names of the categories to what is typed into its boxes). A value "
            "in double quotes is taken without them. A value is never empty (an empty FOLDER of "
            "cleanup is refused with 没有选择路径, as the window refuses it) and never starts "
            "with '-' (write ./-x for a folder of that name); on Windows it never holds a quote "
            "(\"C:\\T0002\\\" ends in \\\", which Windows reads as a quote: drop the final \\ or "
            "double it)."),
      0, 0);
  text += '\n';
  AppendWords(text,
              Split("CATEGORY is a number from " + CategoryRange() +
                    " (with a leading zero also) or 'all'; at least one must be given (verify "
                    "checks every category when none is). A "
                    "backup's 'all' takes every category present in SOURCE and names each "
                    "absent one on standard error; a category named by its number must be "
                    "there (unless --skip-missing). A cleanup's 'all' is every category: it "
                    "stops at the first category it cannot find, as the window's 全选 does. "
                    "Categories run in number order; what each copies and deletes:"),
              0, 0);

  std::size_t captionColumns = 0;
  for (const maintenance::Category& category : maintenance::Categories())
    captionColumns = std::max(captionColumns, Columns(category.Caption));
  const std::size_t indent = 6 + captionColumns + 2;
  for (const maintenance::Category& category : maintenance::Categories()) {
    char number[8];
    std::snprintf(number, sizeof number, "  %2d  ", category.Number);
    text += number + std::string(category.Caption) +
            std::string(captionColumns - Columns(category.Caption) + 2, ' ');
    AppendWords(text, Split(CategoryItems(category)), indent, indent);
  }
  text += " all  every category (backup: every one present)\n\n";
  AppendWords(text, Split(kExitStatus), 0, 0);
  return text;
}

}  // namespace cli

std::string ManualPage(std::string_view pageTemplate) {
  using namespace cli;
  std::string synopsis;
  auto block = [&synopsis](const std::vector<std::string>& words) {
    synopsis += ".SY " + std::string(kProgram) + "\n";
    // In roff a line that starts with a dot or an apostrophe is a request. These words start with
    // a font code, a bracket or a bar, so each is read as text.
    for (const std::string& word : words) synopsis += word + "\n";
    synopsis += ".YS\n";
  };
  for (const CommandRow& command : Commands()) {
    block(SynopsisWords(command, kRoff));
    // A lone dot is an empty request: it parts the blocks in the source without the gap that a
    // blank line would print.
    synopsis += ".\n";
  }
  block(StandAloneWords(kRoff));

  std::string page(pageTemplate);
  auto replace = [&page](std::string_view token, const std::string& text) {
    // Searches from the start again after each replacement, so the loop ends only if the inserted
    // text does not contain the token.
    for (std::size_t at; (at = page.find(token)) != std::string::npos;)
      page.replace(at, token.size(), text);
  };
  // The token includes its line break because the blocks bring their own. The placeholder must
  // therefore end its line in the template, or it stays as it is.
  replace("{{synopsis}}\n", synopsis);
  replace("{{category-range}}", CategoryRange());
  return page;
}

std::string BashCompletion() {
  using namespace cli;
  std::vector<std::string> first;
  for (const CommandRow& command : Commands()) first.emplace_back(command.name);
  for (const OptionRow& option : Options())
    if (option.where != Where::Commands) first.emplace_back(option.name);
  std::vector<std::string> categories;
  for (const maintenance::Category& category : maintenance::Categories())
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
  for (const CommandRow& command : Commands()) {
    std::vector<std::string> names;
    for (const OptionRow* option : OptionsOf(command)) {
      if (option->letter != 0) names.push_back(std::string{'-', option->letter});
      names.emplace_back(option->name);
    }
    text += "        " + std::string(command.name) + ") options=" + BashWords(names) +
            " operands=" + (command.operands == Operands::Folder ? "folders" : "categories") +
            " ;;\n";
  }
  text += "        *) return ;;\n    esac\n";
  const std::string folders = OptionsTaking({Takes::Folder});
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
