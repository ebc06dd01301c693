#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// The command line's work: parses the arguments (without the program's name),
// runs the job, prints its status lines (and the files, when asked) on `out`,
// and warnings and a failure on `err`. Returns the exit code: 0 done, 1 failed
// or refused, 2 wrong usage, 130 interrupted (the console's stop), 141 output closed (Linux; 1 on
// Windows).
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
