#include "platform/win32/win32.h"

#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/console.h"
#include "platform/files.h"

namespace platform {

std::vector<std::string> Utf8Arguments(int, char**) {
  // argv holds the arguments in the ANSI code page; the wide command line has
  // every character the caller typed.
  int count = 0;
  const win32::LocalBuffer<LPWSTR*> wide(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> result;
  for (int i = 1; wide.Valid() && i < count; ++i) result.push_back(win32::Narrow(wide.Get()[i]));
  return result;
}

namespace {

// The console's code pages before the program changed them; 0 where there
// was none to read (no console).
UINT savedOutputCodePage = 0;
UINT savedInputCodePage = 0;

void RestoreConsoleCodePages() {
  // What is still buffered was written for UTF-8: out with it first.
  std::fflush(nullptr);
  if (savedOutputCodePage != 0) ::SetConsoleOutputCP(savedOutputCodePage);
  if (savedInputCodePage != 0) ::SetConsoleCP(savedInputCodePage);
}

}  // namespace

void UseUtf8Console() {
  // The console belongs to whoever started the program (a command prompt, a
  // script), and code pages are a setting of the console, not of the
  // process: they are handed back at exit, whatever the exit code.
  static const bool saved = [] {
    savedOutputCodePage = ::GetConsoleOutputCP();
    savedInputCodePage = ::GetConsoleCP();
    std::atexit(RestoreConsoleCodePages);
    return true;
  }();
  static_cast<void>(saved);
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

bool StandardErrorIsTerminal() {
  // A console answers for its mode; a pipe or a file does not.
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

namespace {

// How long the handler of a closing console holds the process: the system
// ends it when the handler returns, and about five seconds after the event
// whatever the handler does.
constexpr DWORD kCloseGraceMs = 4500;

std::atomic<bool> interruptedOnce{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // The second one goes on to the system's own handling, which ends the
      // process at once.
      if (interruptedOnce.exchange(true)) return FALSE;
      RequestStop();
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Returning would end the process in the middle of the job: the job
      // stops at the next file and the program exits through its normal
      // path, which ends this thread too, before the grace runs out.
      RequestStop();
      ::Sleep(kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void StopOnInterrupt() {
  // A process started with Ctrl-C ignored (a new process group) keeps it
  // ignored; the handler still hears Ctrl-Break and the closing console.
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

}  // namespace platform
