#include "platform/win32/win32.h"

#include <shellapi.h>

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

void UseUtf8Console() {
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

}  // namespace platform
