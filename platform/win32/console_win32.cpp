#include "platform/win32/win32.h"

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "platform/console.h"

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

}  // namespace platform
