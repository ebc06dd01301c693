// The path gate of the Win32 back end (see win32.h).

#include "platform/win32/win32.h"

namespace platform::win32 {

std::wstring FullPathWide(const std::wstring& path) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    SetLastError(0);
    const DWORD length =
        GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) {
      if (GetLastError() == 0) SetLastError(ERROR_INVALID_NAME);
      return {};
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);  // the size needed, terminating NUL included
  }
}

std::optional<std::wstring> ApiPath(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  std::wstring wide = Widen(path);
  if (wide.size() < kClassicFolderLimit || wide.starts_with(kExtendedPrefix) ||
      wide.starts_with(L"\\\\.\\"))
    return wide;
  std::wstring full = FullPathWide(wide);
  if (full.empty()) return wide;  // the API gives its own answer
  if (full.starts_with(L"\\\\")) return std::wstring(kExtendedPrefix) + L"UNC" + full.substr(1);
  return std::wstring(kExtendedPrefix) + full;
}

}  // namespace platform::win32
