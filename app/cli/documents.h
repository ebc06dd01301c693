#pragma once

// What the command line's table is written out as: the usage text, --help,
// and (app/cli.h) the manual page's SYNOPSIS and the bash completion.

#include <string>

namespace cli {

// The short usage, one synopsis a command, for wrong usage and --help.
std::string UsageText();

// The line after the usage text of wrong usage.
std::string MoreHelp();

// --help: the usage, each command and option with its help, the folder
// prefixes, the categories and the exit status.
std::string HelpText();

}  // namespace cli
