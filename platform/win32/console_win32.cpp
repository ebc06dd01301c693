#include <windows.h>
#include <shellapi.h>

#include "platform/console.h"

namespace platform {

namespace {

std::string ToUtf8(const wchar_t* text) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string result(static_cast<std::size_t>(size - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, result.data(), size, nullptr, nullptr);
  return result;
}

}  // namespace

std::vector<std::string> Utf8Arguments(int, char**) {
  // argv holds the arguments in the ANSI code page; the wide command line has
  // every character the caller typed.
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> result;
  for (int i = 1; wide != nullptr && i < count; ++i) result.push_back(ToUtf8(wide[i]));
  if (wide != nullptr) ::LocalFree(wide);
  return result;
}

void UseUtf8Console() {
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

}  // namespace platform
