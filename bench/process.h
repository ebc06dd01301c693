#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct Timed {
  double seconds = 0;
  double cpuSeconds = 0;  // user and system time of the child and what it waited for
  long peakKiB = 0;       // largest resident set of the child
  int exitCode = -1;
};

// Runs a program (no shell) with its standard output and error discarded,
// and measures its wall time, CPU time and peak memory.
Timed RunTimed(const std::vector<std::string>& argv);

// Runs a shell command, untimed; throws when it fails.
void Shell(const std::string& command);

// Path of the running program.
std::string SelfPath();

// The argument list that runs a program on the first `cores` processors this
// program may use (`taskset -c LIST`); empty for 0 (no pinning). Throws when
// there are not that many.
std::vector<std::string> PinnedTo(unsigned cores);

// Calls `work` on the calling thread while it may use only the first
// `cores` processors (0: as it is), as a program run through PinnedTo would.
void WithCores(unsigned cores, const std::function<void()>& work);

// Load averages of the machine (1, 5 and 15 minutes), as uptime shows them.
std::string LoadAverage();

}  // namespace bench
