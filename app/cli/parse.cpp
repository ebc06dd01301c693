#include "app/cli/parse.h"

#include <algorithm>

#include "app/cli/output.h"
#include "maintenance/jobs.h"
#include "platform/files.h"

namespace cli {

namespace {

// A number of the table, with one leading zero allowed ("07").
std::optional<int> ParseCategory(std::string_view text) {
  // One leading zero is dropped and a second refused: "07" is 7, while "007", "00" and "0" are no
  // category. The limit of three characters also keeps the sum far from overflow.
  if (text.size() == 2 && text[0] == '0') text.remove_prefix(1);
  if (text.empty() || text.size() > 3 || text[0] == '0') return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  for (const maintenance::Category& category : maintenance::Categories())
    if (category.Number == value) return value;
  return std::nullopt;
}

// On Windows a quote is never part of a path: one inside a value is what
// Windows' rules for the command line make of a folder typed in quotes with
// its final backslash ("C:\Korvella\T0002\" reads as a quote, and what
// follows joins the value). `what` names the option or operand.
std::optional<std::string> CheckQuote(const std::string& what, const std::string& value) {
  if (platform::kPathSeparator != '\\' || value.find('"') == std::string::npos) return std::nullopt;
  return "the value of " + what + ", " + Quoted(value) +
         ", holds a quote: Windows reads \\\" as a quote, not as the end of a path in quotes; "
         "drop the final \\ before the closing quote, or double it";
}

// The reason `value` is not one for `option`.
std::optional<std::string> CheckValue(const OptionRow& option, const std::string& value) {
  const std::string shown(option.name);
  if (!value.empty() && value[0] == '-')
    return "the value of " + shown + " cannot start with '-': " + Quoted(value);
  // An unset variable in a script ("--into $ROOT") must not mean the current
  // folder.
  if (value.empty() && option.takes == Takes::Folder && !option.emptyToJob)
    return "the value of " + shown + " is empty";
  if (option.takes == Takes::Folder) return CheckQuote(shown, value);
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
  // A path pasted in quotes (Explorer's "copy as path") is the path, before
  // any other rule looks at it.
  if (option->takes == Takes::Folder) value = maintenance::WithoutQuotes(value);
  if (auto problem = CheckValue(*option, value)) return problem;
  // A folder is a folder: its separator is added where it has none, so that
  // a mistyped one fails as a folder that is not there, never as names
  // glued to a prefix.
  if (option->takes == Takes::Folder) value = maintenance::TargetPrefix(value);
  call.given.emplace_back(option, std::move(value));
  return std::nullopt;
}

std::optional<std::string> TakeOperand(Call& call, const std::string& arg) {
  const CommandRow& command = *call.command;
  switch (command.operands) {
    case Operands::Categories:
    case Operands::OptionalCategories:
      if (arg == "all") {
        call.chosen.set();
        call.all = true;
      } else if (auto number = ParseCategory(arg)) {
        call.chosen.set(static_cast<std::size_t>(*number - 1));
        call.named.set(static_cast<std::size_t>(*number - 1));
      } else {
        return "not a category: " + Quoted(arg) + " (a number from " + CategoryRange() +
               ", or all)";
      }
      return std::nullopt;
    case Operands::Folder:
      if (!call.operands.empty())
        return std::string(command.name) + " takes one " + std::string(command.operandName) +
               ", not also " + Quoted(arg);
      {
        const std::string folder = maintenance::WithoutQuotes(arg);
        const std::string what(command.operandName);
        if (folder.empty()) return "the " + what + " is empty";
        if (auto problem = CheckQuote(what, folder)) return problem;
        call.operands.push_back(maintenance::TargetPrefix(folder));
      }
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
  // These rules are checked once everything is read, so the order of the options does not matter.
  // Has also finds an exclusion declared by just one of the two, as long as both were given.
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
    case Operands::OptionalCategories:
      break;
    case Operands::Folder:
      if (call.operands.empty()) return name + " needs " + std::string(command.operandName);
      break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> Parse(const std::vector<std::string>& args, Call& call) {
  if (args.empty()) return "no command given";
  const std::string& first = args[0];
  // Cut at '=' to recognise an option typed with a value; without '=', find gives npos and the
  // whole argument is kept.
  const std::string firstName = first.substr(0, first.find('='));
  if (const OptionRow* option = FindOption(firstName);
      option != nullptr && option->where != Where::Commands) {
    if (firstName != first) return "option " + std::string(option->name) + " takes no value";
    // An option that stands alone refuses company, while one allowed anywhere ignores what follows
    // it.
    if (option->where == Where::Alone && args.size() > 1)
      return std::string(option->name) + " stands alone, without " + Quoted(args[1]);
    call.run = option->run;
    return std::nullopt;
  }
  call.command = FindCommand(first);
  if (call.command == nullptr) {
    // A known option in first place gets a reason about the order, which helps more than calling
    // it unknown.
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
      // Only the first '=' splits: "--into=a=b" has the value "a=b". "--into=" gives an empty
      // value, which is not the same as none, so the next argument is not taken for it.
      const std::size_t eq = arg.find('=');
      const std::optional<std::string> value =
          eq == std::string::npos ? std::nullopt : std::optional(arg.substr(eq + 1));
      problem = TakeOption(call, std::string_view(arg).substr(0, eq), value, args, i);
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      // A group of one-letter switches: -nv is -n -v.
      for (std::size_t k = 1; k < arg.size() && !problem; ++k)
        problem = TakeOption(call, std::string{'-', arg[k]}, std::nullopt, args, i);
    } else {
      // Operands also include a lone "-" and, after "--", words that begin with '-'.
      problem = TakeOperand(call, arg);
    }
    // A mistake before the request for help is still reported. After it, the rest is neither read
    // nor checked for completeness, so help works on an unfinished call.
    if (problem) return problem;
    // Help wins over what follows.
    if (call.run != call.command->run) return std::nullopt;
  }
  // This waits until all arguments are read, because only then is it known that no category was
  // named; the call then looks as if "all" had been typed.
  if (call.command->operands == Operands::OptionalCategories && call.chosen.none()) {
    call.chosen.set();
    call.all = true;
  }
  return CheckComplete(call);
}

}  // namespace cli
