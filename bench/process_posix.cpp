/*
 * Starts child processes, times them and limits which processors are used, for the benchmarks. A
 * timed run goes through fork, exec and wait4: the steady clock gives the wall time, and the usage
 * record from wait4 gives CPU time and peak memory. Failing to fork or wait throws, while a
 * child's own failure comes back in its exit code. Both ways of pinning choose their processors
 * through the same helper, so they agree as long as the calling thread's affinity is unchanged.
 */
#include "process.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace bench {

namespace {

double Seconds(const struct timeval& t) { return t.tv_sec + t.tv_usec / 1e6; }

// The first `cores` processors of the calling thread's set.
cpu_set_t FirstCores(unsigned cores) {
  cpu_set_t all;
  if (::sched_getaffinity(0, sizeof all, &all) != 0)
    throw std::runtime_error("sched_getaffinity failed");
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  unsigned taken = 0;
  // Walks the allowed set because its numbers may have gaps: with 2, 3 and 6 allowed, two cores
  // means 2 and 3.
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
    if (!CPU_ISSET(cpu, &all)) continue;
    CPU_SET(cpu, &chosen);
    ++taken;
  }
  if (taken < cores)
    throw std::runtime_error("only " + std::to_string(taken) + " processors to pin to, not " +
                             std::to_string(cores));
  return chosen;
}

}  // namespace

Timed RunTimed(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // Borrowed pointers: execvp only reads the strings, and argv outlives the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Child side. execvp returns only on failure; _exit then skips the exit handlers and stdio
    // buffers inherited from the parent, and the caller sees exit code 127.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) < 0) throw std::runtime_error("wait4 failed");
  Timed t;
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  // Linux reports ru_maxrss in KiB already.
  t.peakKiB = usage.ru_maxrss;
  // A child ended by a signal gives 128, whichever signal it was.
  t.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return t;
}

void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

std::string SelfPath() {
  char buffer[4096];
  // readlink adds no terminator, so the string is built from the returned length.
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) throw std::runtime_error("cannot read /proc/self/exe");
  return std::string(buffer, static_cast<std::size_t>(n));
}

std::vector<std::string> PinnedTo(unsigned cores) {
  if (cores == 0) return {};
  const cpu_set_t chosen = FirstCores(cores);
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &chosen)) continue;
    if (!list.empty()) list += ',';
    list += std::to_string(cpu);
  }
  return {"taskset", "-c", list};
}

void WithCores(unsigned cores, const std::function<void()>& work) {
  if (cores == 0) {
    work();
    return;
  }
  cpu_set_t before;
  if (::sched_getaffinity(0, sizeof before, &before) != 0)
    throw std::runtime_error("sched_getaffinity failed");
  const cpu_set_t chosen = FirstCores(cores);
  // Threads started inside work inherit this narrowed mask.
  if (::sched_setaffinity(0, sizeof chosen, &chosen) != 0)
    throw std::runtime_error("sched_setaffinity failed");
  work();
  ::sched_setaffinity(0, sizeof before, &before);
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double a = 0, b = 0, c = 0;
  if (!(in >> a >> b >> c)) return "?";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f %.2f %.2f", a, b, c);
  return text;
}

}  // namespace bench
