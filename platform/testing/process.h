#pragma once

// Runs a built program as a child process, as a user or a script runs it:
// for the tests that check a program from the outside (its exit code and
// what it writes). Built into a library that only the test programs link.

#include <string>
#include <vector>

namespace platform::testing {

struct ProgramRun {
  int code = -1;       // the exit code; -1 when the program could not be run
  std::string out;     // what it wrote on standard output and standard error,
  std::string err;     // as bytes (on Windows with the CR of each CR LF)
  std::string whyNot;  // why it could not be run, when it could not
};

// Runs `program` with `args` (UTF-8, passed one by one, whatever they hold:
// blanks, quotes, trailing backslashes, empty ones) with nothing on standard
// input, and waits for it to end.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform::testing
