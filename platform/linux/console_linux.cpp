#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/common/console_output.h"
#include "platform/console.h"
#include "platform/files.h"

namespace platform {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  // Arguments arrive as the bytes the caller passed; file names are bytes too.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void UseUnicodeConsole() {}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

namespace {

// Only stores a lock-free flag: safe in a signal handler. SA_RESETHAND gives
// the next signal its default action.
extern "C" void OnInterrupt(int) { detail::RequestConsoleStop(StopReason::Interrupt); }

void Handle(int signal) {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: a read or write the signal lands in goes on rather than
  // failing with EINTR; the stop is seen at the next file.
  action.sa_flags = SA_RESETHAND | SA_RESTART;
  ::sigaction(signal, &action, nullptr);
}

}  // namespace

void StopOnInterrupt() {
  // A shell starts the background jobs of a script with SIGINT ignored, so
  // that a Ctrl-C meant for the script does not reach them; that stays so.
  struct sigaction current {};
  if (::sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) Handle(SIGINT);
  Handle(SIGTERM);
}

const int kOutputClosedExitStatus = 141;

namespace detail {

bool OutputReaderGone() { return errno == EPIPE; }

void IgnoreBrokenPipeSignal() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace detail

}  // namespace platform
