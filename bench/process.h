#pragma once

#include <string>
#include <vector>

namespace bench {

struct Timed {
  double seconds = 0;
  long peakKiB = 0;  // largest resident set of the child
  int exitCode = -1;
};

// Runs a program (no shell) with its standard output and error discarded,
// and measures its wall time and peak memory.
Timed RunTimed(const std::vector<std::string>& argv);

// Runs a shell command, untimed; throws when it fails.
void Shell(const std::string& command);

// Path of the running program.
std::string SelfPath();

}  // namespace bench
