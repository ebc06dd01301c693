/*
 * Puts files and folders into states that get in the way of other code, and clears up afterwards:
 * a file held open without sharing, a read-only attribute, a folder reached through a link, a tree
 * to be deleted. The lock and the link last as long as their objects, whose constructors record
 * success or a reason instead of throwing one of their own. Links have two routes: Windows makes
 * them itself, while under Wine a host program does, and its effect is polled for because it
 * cannot be waited on. Deletion refuses to go through links, so a link must be removed by its own
 * object first.
 */
#include "platform/faults.h"

#include <string>

#include "platform/files.h"
#include "platform/win32/win32.h"

namespace platform::faults {

LockedFile::LockedFile(const std::string& path) {
  // A share mode of 0 makes other attempts to open the file for reading, writing or deleting fail
  // while the handle is open. The file must already exist.
  HANDLE handle = CreateFileW(win32::Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    whyNot_ = "cannot open \"" + path + "\": " + SystemErrorText(static_cast<int>(GetLastError()));
    return;
  }
  handle_ = handle;
  held_ = true;
}

LockedFile::~LockedFile() {
  if (held_) CloseHandle(static_cast<HANDLE>(handle_));
}

bool SetReadOnly(const std::string& path, bool readOnly, std::string* why) {
  const std::wstring wide = win32::Widen(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    // The other attributes are kept: 0x20 becomes 0x21 when set and 0x20 again when cleared.
    attributes = readOnly ? (attributes | FILE_ATTRIBUTE_READONLY)
                          : (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    // Clearing a lone read-only bit leaves 0; FILE_ATTRIBUTE_NORMAL is how Windows spells "no
    // attributes".
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    if (SetFileAttributesW(wide.c_str(), attributes)) return true;
  }
  if (why) *why = SystemErrorText(static_cast<int>(GetLastError()));
  return false;
}

namespace {

// The attributes are those of the link itself, not of its target. Both bits are needed, since a
// link to a file is a reparse point too.
bool IsFolderLink(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Under Wine, the host's name of a path ("" when not under Wine).
std::string HostPath(const std::wstring& path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  // Looked up once, on the first call; on Windows itself the export does not exist and the pointer
  // stays null.
  static const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (toUnix == nullptr) return {};
  char* name = toUnix(path.c_str());
  if (name == nullptr) return {};
  std::string result(name);
  // The name was allocated on the process heap and is freed once copied.
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// Under Wine: starts a host program. It cannot be waited for; the caller
// watches for its effect.
bool StartOnHost(const std::string& commandLine) {
  // CreateProcessW may write into the command line, so it gets a buffer of its own.
  std::wstring command = win32::Widen(commandLine);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  // Closing the handles does not end the program.
  if (process.hThread != nullptr) CloseHandle(process.hThread);
  if (process.hProcess != nullptr) CloseHandle(process.hProcess);
  return true;
}

template <typename Condition>
bool WaitFor(Condition condition) {
  // Up to 250 waits of 20 ms, about 5 seconds, with one last look after the final wait.
  for (int i = 0; i < 250; ++i) {
    if (condition()) return true;
    Sleep(20);
  }
  return condition();
}

}  // namespace

FolderLink::FolderLink(const std::string& target, const std::string& link) : link_(link) {
  const std::wstring wideTarget = win32::Widen(target);
  const std::wstring wideLink = win32::Widen(link);
  const std::string hostTarget = HostPath(wideTarget);
  const std::string hostLink = HostPath(wideLink);
  if (!hostTarget.empty() && !hostLink.empty()) {
    // Remembered so that the destructor removes the link the way it was made.
    onHost_ = true;
    made_ = StartOnHost("/bin/ln -s \"" + hostTarget + "\" \"" + hostLink + "\"") &&
            WaitFor([&] { return IsFolderLink(wideLink); });
    if (!made_) whyNot_ = "cannot make a folder link on the host with ln -s";
    return;
  }
  made_ = CreateSymbolicLinkW(wideLink.c_str(), wideTarget.c_str(),
                              SYMBOLIC_LINK_FLAG_DIRECTORY |
                                  SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
          IsFolderLink(wideLink);
  if (!made_)
    whyNot_ = "cannot make a folder link: " + SystemErrorText(static_cast<int>(GetLastError()));
}

FolderLink::~FolderLink() {
  const std::wstring wideLink = win32::Widen(link_);
  // Nothing is removed unless this object made a link and a link is still there; a real folder now
  // at that path is left alone.
  if (!made_ || !IsFolderLink(wideLink)) return;
  if (onHost_) {
    if (StartOnHost("/bin/rm -f \"" + HostPath(wideLink) + "\""))
      WaitFor([&] { return !IsFolderLink(wideLink); });
  } else {
    // On a link this removes the link and not the folder it points to.
    RemoveDirectoryW(wideLink.c_str());
  }
}

namespace {

bool RemoveTreeWide(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // A path that is already gone counts as removed; other errors, including a missing parent
  // folder, do not.
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  // A link is left alone: under Wine, removing one can remove its target.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  // Windows refuses to delete a read-only file.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
    SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return DeleteFileW(path.c_str());
  bool ok = true;
  WIN32_FIND_DATAW data;
  win32::FindHandle find(FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &data,
                                          FindExSearchNameMatch, nullptr, 0));
  if (find.Valid()) {
    do {
      const std::wstring name(data.cFileName);
      // The recursive call stands first, so later entries are still removed after one has failed.
      if (name != L"." && name != L"..") ok = RemoveTreeWide(path + L"\\" + name) && ok;
    } while (FindNextFileW(find.Get(), &data));
  }
  // Tried even after a failure; an entry left behind keeps the folder from being empty, and it
  // stays.
  return RemoveDirectoryW(path.c_str()) && ok;
}

}  // namespace

bool RemoveTree(const std::string& path) {
  std::wstring wide = win32::Widen(path);
  if (!wide.starts_with(L"\\\\?\\")) {
    std::wstring full(32768, L'\0');
    const DWORD length =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // A length not below the buffer size means that the path did not fit.
    if (length == 0 || length >= full.size()) return false;
    full.resize(length);
    wide = L"\\\\?\\" + full;  // a temporary folder is on a drive, not a network share
  }
  while (wide.size() > 7 && wide.back() == L'\\') wide.pop_back();
  return RemoveTreeWide(wide);
}

}  // namespace platform::faults
