#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The command line's work: parses the arguments (without the program's name),
// runs the job, prints its status lines (and the files, when asked) on `out`,
// and warnings and a failure on `err`. Returns the exit code: 0 done, 1 failed
// or refused, 2 wrong usage, 130 interrupted (platform::RequestStop).
// `liveProgress`: `err` is a terminal, where a long job shows a live count
// that overwrites itself, wiped before anything else is written.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool liveProgress = false);

// Parses the arguments as RunCommandLine does, and runs nothing: the reason
// they are wrong usage (what RunCommandLine prints before the usage text), or
// nothing when they are a valid call.
std::optional<std::string> ParseCommandLine(const std::vector<std::string>& args);

// The documents made from the command line's table at build time.
// The manual page from its template: the line "{{synopsis}}" becomes the
// SYNOPSIS (one .SY block a command, in man(7) macros), and each
// "{{category-range}}" the numbers of the categories ("1 to 13").
std::string ManualPage(std::string_view pageTemplate);
// A bash completion script for the commands, their options and the categories.
std::string BashCompletion();
