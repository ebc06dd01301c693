#pragma once

// The Win32 back end's one way into <windows.h>: the conversion between the
// program's UTF-8 text and the API's UTF-16, the one gate that turns a path
// into what the file API is given, the few path tests the back end's files
// share, and one owner for the API's handles. Included only by
// platform/win32/*.cpp and the Windows test drivers.

// The wide-character API throughout, no min and max macros, the Windows 10
// API (per-monitor DPI awareness v2).
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00

#include <windows.h>
// After windows.h, which it needs: the file system controls (sparse files).
#include <winioctl.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform::win32 {

inline std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), length);
  return wide;
}

inline std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  if (length > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, narrow.data(), length, nullptr, nullptr);
  return narrow;
}

// ---- paths -------------------------------------------------------------------

// The prefix that lifts the classic length limit of the file API.
inline constexpr std::wstring_view kExtendedPrefix = L"\\\\?\\";

// The classic limit of a folder path, in UTF-16 units: MAX_PATH less room
// for an 8.3 file name (8 + 1 + 3) inside the folder, which CreateDirectoryW
// and the folder-path rules keep. A path of this length or more reaches the
// API only with the extended-length prefix.
inline constexpr std::size_t kClassicFolderLimit = MAX_PATH - 12;

// The path as the file API is given it; nullopt when the text cannot name a
// file at all (it holds a NUL, where the API would see the path end and might
// act on another file). The path rules have already judged the text: a path
// too long for the classic limit (a deep file inside a tree that passed them,
// a long program path) is made absolute and given the extended-length prefix
// ("\\?\UNC\" for a network path), so the system reaches what the rules
// allowed instead of answering "not found".
std::optional<std::wstring> ApiPath(std::string_view path);

// GetFullPathNameW of a path; empty when it fails, with the error in
// GetLastError.
std::wstring FullPathWide(const std::wstring& path);

// Whether path[at] and path[at + 1] are a drive letter and its colon.
inline bool DriveLetterAt(std::wstring_view path, std::size_t at) {
  if (at + 1 >= path.size() || path[at + 1] != L':') return false;
  const wchar_t c = path[at];
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// Whether the path is a link to a folder (a symbolic link or a junction),
// which DeleteFileW refuses and RemoveDirectoryW removes, link only.
inline bool IsFolderLink(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// ---- owners of the API's handles ---------------------------------------------------

// Owns a value that `Free` releases: a handle, a GDI object, a key, a buffer
// of the system's. Moving hands the value on; the owner frees it on every
// path. "None" is a null value, and for kernel handles also
// INVALID_HANDLE_VALUE, which CreateFileW and FindFirstFileExW return.
template <typename T, void (*Free)(T)>
class Owned {
 public:
  Owned() = default;
  explicit Owned(T value) : value_(value) {}
  ~Owned() { Reset(); }
  Owned(Owned&& other) noexcept : value_(other.Release()) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;

  bool Valid() const { return !IsNone(value_); }
  T Get() const { return value_; }
  // For an API that writes the value through a pointer: frees the old one.
  T* Put() {
    Reset();
    return &value_;
  }
  T Release() {
    T value = value_;
    value_ = T{};
    return value;
  }
  void Reset(T value = T{}) {
    if (Valid()) Free(value_);
    value_ = value;
  }

 private:
  static bool IsNone(T value) {
    if constexpr (std::is_same_v<T, HANDLE>)
      return value == nullptr || value == INVALID_HANDLE_VALUE;
    else
      return value == nullptr;
  }

  T value_{};
};

namespace release {
inline void Handle(HANDLE h) { CloseHandle(h); }
inline void Find(HANDLE h) { FindClose(h); }
inline void Font(HFONT f) { DeleteObject(f); }
inline void Icon(HICON i) { DestroyIcon(i); }
inline void Key(HKEY k) { RegCloseKey(k); }
template <typename P>
void Local(P p) {
  LocalFree(reinterpret_cast<HLOCAL>(p));
}
}  // namespace release

using UniqueHandle = Owned<HANDLE, release::Handle>;  // CloseHandle
using FindHandle = Owned<HANDLE, release::Find>;      // FindClose
using UniqueFont = Owned<HFONT, release::Font>;       // DeleteObject
using UniqueIcon = Owned<HICON, release::Icon>;       // DestroyIcon
using UniqueKey = Owned<HKEY, release::Key>;          // RegCloseKey
template <typename P>
using LocalBuffer = Owned<P, release::Local<P>>;  // LocalFree

}  // namespace platform::win32
