#include "app/cli.h"

#include <optional>
#include <ostream>

#include "maintenance/jobs.h"
#include "platform/files.h"
#include "ui/version_text.h"

namespace {

constexpr const char* kUsage =
    "usage: korvella-datatool-cli backup  --from SOURCE [--to TARGET] [CATEGORY...]\n"
    "       korvella-datatool-cli cleanup --dest FOLDER [CATEGORY...]\n"
    "       korvella-datatool-cli --help | --version\n"
    "\n"
    "SOURCE, TARGET and FOLDER are folder prefixes, used exactly as given: names\n"
    "are appended to them without a separator, so end them in one.\n"
    "TARGET defaults to the program's folder, a new time stamp and a separator.\n"
    "CATEGORY is a number from 1 to 13 (01 to 09 also) or 'all'; none given\n"
    "means none chosen. Categories run in number order.\n";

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

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

struct Parsed {
  bool help = false;
  bool version = false;
  std::string command;
  std::optional<std::string> from, to, dest;
  maintenance::CategorySet chosen;
};

// Returns the reason when the arguments are not a valid call.
std::optional<std::string> Parse(const std::vector<std::string>& args, Parsed& p) {
  if (args.empty()) return "no command given";
  p.command = args[0];
  if (IsHelp(p.command)) {
    p.help = true;
    return std::nullopt;
  }
  if (p.command == "--version") {
    if (args.size() > 1) return "--version takes no arguments";
    p.version = true;
    return std::nullopt;
  }
  if (p.command != "backup" && p.command != "cleanup") return "unknown command '" + p.command + "'";
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (IsHelp(arg)) {  // not when it is the value of an option
      p.help = true;
      return std::nullopt;
    }
    std::optional<std::string>* option = nullptr;
    std::string name = arg, value;
    bool inlineValue = false;
    if (arg.rfind("--", 0) == 0) {
      if (auto eq = arg.find('='); eq != std::string::npos) {
        name = arg.substr(0, eq);
        value = arg.substr(eq + 1);
        inlineValue = true;
      }
      if (p.command == "backup" && name == "--from")
        option = &p.from;
      else if (p.command == "backup" && name == "--to")
        option = &p.to;
      else if (p.command == "cleanup" && name == "--dest")
        option = &p.dest;
      else
        return "unknown option '" + name + "'";
      if (*option) return "option " + name + " given twice";
      if (!inlineValue) {
        if (i + 1 >= args.size()) return "option " + name + " needs a value";
        value = args[++i];
      }
      *option = value;
      continue;
    }
    if (arg == "all") {
      p.chosen.set();
    } else if (auto number = ParseCategory(arg)) {
      p.chosen.set(static_cast<std::size_t>(*number - 1));
    } else {
      return "not a category: '" + arg + "'";
    }
  }
  if (p.command == "backup" && !p.from) return "backup needs --from SOURCE";
  if (p.command == "cleanup" && !p.dest) return "cleanup needs --dest FOLDER";
  return std::nullopt;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Parsed p;
  if (auto problem = Parse(args, p)) {
    err << "korvella-datatool-cli: " << *problem << "\n\n" << kUsage;
    return 2;
  }
  if (p.help) {
    out << kUsage;
    return 0;
  }

  auto status = [&out](const std::string& text) { out << text << '\n' << std::flush; };
  try {
    if (p.version) {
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
    } else if (p.command == "backup") {
      const std::string target =
          p.to
              ? *p.to
              : maintenance::NewBackupTarget(platform::ExtractFilePath(platform::ExecutablePath()));
      maintenance::Backup(*p.from, target, p.chosen, status);
    } else if (maintenance::Cleanup(*p.dest, p.chosen, status) ==
               maintenance::CleanupResult::Refused) {
      err << maintenance::kNoPathChosen << '\n';
      return 1;
    }
  } catch (const std::exception& e) {
    out << std::flush;
    err << platform::ErrorBoxText(e) << '\n';
    return 1;
  }
  // A status line that could not be written (a full disk behind a redirect)
  // must not pass for a job reported done.
  if (!(out << std::flush)) {
    err << (p.version ? "Unable to write the version to the standard output.\n"
                      : "Unable to write the status lines to the standard output.\n");
    return 1;
  }
  return 0;
}
