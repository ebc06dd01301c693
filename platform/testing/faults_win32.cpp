/*
 * Creates locks, attributes, links, awkward names and processor limits for tests on Windows, and
 * removes whole trees. Under Wine, some of this is done by programs of the Unix host: HostPath
 * supplies the host's name for a path, and an empty answer means there is no such route.
 * StartOnHost cannot report how a program ended, so its callers poll with WaitFor until the result
 * shows through Windows calls. Objects that change something undo it in their destructors, as far
 * as they succeeded.
 */
#include "platform/testing/faults.h"

#include <string>

#include "platform/files.h"
#include "platform/win32/win32.h"

namespace platform::testing {

// The open handle is the lock: it lasts as long as this object owns it.
struct LockedFile::Lock {
  win32::UniqueHandle file;
};

LockedFile::LockedFile(const std::string& path) {
  // A share mode of 0 makes other attempts to open the file for reading, writing or deleting fail
  // until this handle is closed.
  win32::UniqueHandle file(CreateFileW(win32::ApiPath(path).value_or(L"").c_str(),
                                       GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    whyNot_ = "cannot open \"" + path + "\": " + SystemErrorText(static_cast<int>(GetLastError()));
    return;
  }
  lock_ = std::make_unique<Lock>(Lock{std::move(file)});
}

LockedFile::~LockedFile() = default;

namespace {

// Sets or clears one attribute of a file.
bool SetAttribute(const std::string& path, DWORD attribute, bool set, std::string* why) {
  const std::wstring wide = win32::ApiPath(path).value_or(L"");
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    attributes = set ? (attributes | attribute) : (attributes & ~attribute);
    // A file without attributes is written as FILE_ATTRIBUTE_NORMAL, not 0. Clearing read-only on
    // a file that has nothing else gets here: 0x1 & ~0x1 is 0.
    if (attributes == 0) attributes = FILE_ATTRIBUTE_NORMAL;
    if (SetFileAttributesW(wide.c_str(), attributes)) return true;
  }
  if (why) *why = SystemErrorText(static_cast<int>(GetLastError()));
  return false;
}

}  // namespace

bool SetReadOnly(const std::string& path, bool readOnly, std::string* why) {
  return SetAttribute(path, FILE_ATTRIBUTE_READONLY, readOnly, why);
}

RefusedModeChanges::RefusedModeChanges(int)
    : whyNot_("Windows keeps no mode bits: there is no mode change to refuse") {}

RefusedModeChanges::~RefusedModeChanges() = default;

bool SetHidden(const std::string& path, bool hidden, std::string* why) {
  return SetAttribute(path, FILE_ATTRIBUTE_HIDDEN, hidden, why);
}

namespace {

using win32::IsFolderLink;

// Under Wine, the host's name of a path ("" when not under Wine).
std::string HostPath(const std::wstring& path) {
  using ToUnix = char*(CDECL*)(LPCWSTR);
  // Only Wine's kernel32 exports this function, so a null pointer tells that the program runs on
  // Windows itself. The lookup is done once and kept.
  static const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (toUnix == nullptr) return {};
  // The name is on the process heap; HeapFree is Wine's way to give it back.
  char* name = toUnix(path.c_str());
  if (name == nullptr) return {};
  std::string result(name);
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

// Under Wine: starts a host program. It cannot be waited for; the caller
// watches for its effect.
bool StartOnHost(const std::string& commandLine) {
  // CreateProcessW may write into the command line it is given, hence a string of its own rather
  // than a constant one.
  std::wstring command = win32::Widen(commandLine);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process))
    return false;
  // Closing both handles on return does not end the program; it runs on by itself.
  const win32::UniqueHandle thread(process.hThread);
  const win32::UniqueHandle child(process.hProcess);
  return true;
}

// Checks first, then sleeps 20 ms between checks: 250 rounds give up after about 5 seconds, with
// one last look after the final sleep. The condition must be cheap and repeatable, as it may run
// 251 times.
template <typename Condition>
bool WaitFor(Condition condition) {
  for (int i = 0; i < 250; ++i) {
    if (condition()) return true;
    Sleep(20);
  }
  return condition();
}

}  // namespace

namespace {

// Whether folder `in` lists an entry named exactly `name`.
bool ListsExactly(const std::wstring& in, const std::wstring& name) {
  // Lists the whole folder and compares each name with case, because a search for the name itself
  // would also match an entry that differs only in case.
  WIN32_FIND_DATAW data;
  win32::FindHandle find(FindFirstFileExW((in + L"\\*").c_str(), FindExInfoBasic, &data,
                                          FindExSearchNameMatch, nullptr, 0));
  if (!find.Valid()) return false;
  do {
    if (name == data.cFileName) return true;
  } while (FindNextFileW(find.Get(), &data));
  return false;
}

}  // namespace

bool MakeHostEntry(const std::string& in, const std::string& name, bool folder,
                   const std::string& contents, std::string* why) {
  const std::wstring wideIn = win32::ApiPath(in).value_or(L"");
  // The folder's host name, then the new name as it is: the host name of
  // the whole path would be that of the entry it differs from only in case.
  const std::string hostIn = HostPath(wideIn);
  if (hostIn.empty()) {
    if (why) *why = "Windows itself cannot make two names that differ only in case";
    return false;
  }
  const std::string host = hostIn + "/" + name;
  // The contents go to a passing name first and mv then gives the real one. Written directly, the
  // file would be listed as soon as the shell opened it, and the wait below could end before its
  // contents were there. A folder needs no such step, since mkdir makes it at once.
  const std::string made = hostIn + "/.case-twin-being-made";
  const std::string command = folder ? "/bin/mkdir \"" + host + "\""
                                     : "/bin/sh -c \"printf %s '" + contents + "' >'" + made +
                                           "' && mv '" + made + "' '" + host + "'\"";
  // Success is judged by the exact name turning up in the listing, as the host program's exit code
  // is not available.
  if (StartOnHost(command) && WaitFor([&] { return ListsExactly(wideIn, win32::Widen(name)); }))
    return true;
  if (why) *why = "cannot make the entry on the host";
  return false;
}

bool RemoveHostEntry(const std::string& in, const std::string& name) {
  const std::wstring wideIn = win32::ApiPath(in).value_or(L"");
  const std::string hostIn = HostPath(wideIn);
  // Without a host name nothing is removed, matching MakeHostEntry, which makes nothing in that
  // case.
  if (hostIn.empty()) return false;
  return StartOnHost("/bin/rm -rf \"" + hostIn + "/" + name + "\"") &&
         WaitFor([&] { return !ListsExactly(wideIn, win32::Widen(name)); });
}

FolderLink::FolderLink(const std::string& target, const std::string& link) : link_(link) {
  const std::wstring wideTarget = win32::ApiPath(target).value_or(L"");
  const std::wstring wideLink = win32::ApiPath(link).value_or(L"");
  const std::string hostTarget = HostPath(wideTarget);
  const std::string hostLink = HostPath(wideLink);
  if (!hostTarget.empty() && !hostLink.empty()) {
    // Remembered for the destructor, which must remove the link by the same route that made it.
    onHost_ = true;
    made_ = StartOnHost("/bin/ln -s \"" + hostTarget + "\" \"" + hostLink + "\"") &&
            WaitFor([&] { return IsFolderLink(wideLink); });
    if (!made_) whyNot_ = "cannot make a folder link on the host with ln -s";
    return;
  }
  // Windows needs to be told that the link is to a directory. The second flag lets an account
  // without the symbolic link privilege make one when developer mode is on. The result is then
  // checked through IsFolderLink, as on the host route.
  made_ = CreateSymbolicLinkW(
              wideLink.c_str(), wideTarget.c_str(),
              SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
          IsFolderLink(wideLink);
  if (!made_)
    whyNot_ = "cannot make a folder link: " + SystemErrorText(static_cast<int>(GetLastError()));
}

FolderLink::~FolderLink() {
  const std::wstring wideLink = win32::ApiPath(link_).value_or(L"");
  // Does nothing unless this object made the link and a folder link is still there, so a real
  // folder now at that path is kept.
  if (!made_ || !IsFolderLink(wideLink)) return;
  if (onHost_) {
    if (StartOnHost("/bin/rm -f \"" + HostPath(wideLink) + "\""))
      WaitFor([&] { return !IsFolderLink(wideLink); });
  } else {
    // On a directory link this removes the link and leaves the target and its contents.
    RemoveDirectoryW(wideLink.c_str());
  }
}

namespace {

// Removes depth first, since RemoveDirectoryW takes only empty folders. The result is true only
// when everything at and below the path went.
bool RemoveTreeWide(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // A path that is already gone counts as removed; other errors, such as a missing parent folder,
  // do not.
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  // A link is left alone: under Wine, removing one can remove its target.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  // Windows refuses to delete read-only entries, so the attribute is cleared first.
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
      // The recursive call stands before "&& ok" so that it still runs after an earlier failure:
      // one stubborn entry does not keep its siblings from being removed.
      if (name != L"." && name != L"..") ok = RemoveTreeWide(path + L"\\" + name) && ok;
    } while (FindNextFileW(find.Get(), &data));
  }
  return RemoveDirectoryW(path.c_str()) && ok;
}

}  // namespace

bool RemoveTree(const std::string& path) {
  // Always in the extended form, whatever the length: the walk below appends
  // names to it without the classic limit.
  std::wstring wide = win32::ApiPath(path).value_or(L"");
  if (!wide.starts_with(win32::kExtendedPrefix)) {
    const std::wstring full = win32::FullPathWide(wide);
    if (full.empty()) return false;
    wide = std::wstring(win32::kExtendedPrefix) + full;  // temporary folders are on a drive
  }
  // Trailing separators go, but not the one of a drive's root ("\\?\C:\").
  const std::size_t rootLength = win32::kExtendedPrefix.size() + 3;
  while (wide.size() > rootLength && wide.back() == L'\\') wide.pop_back();
  return RemoveTreeWide(wide);
}

struct OneProcessor::Saved {
  DWORD_PTR allowed = 0;
};

OneProcessor::OneProcessor() : saved_(new Saved) {
  DWORD_PTR system = 0;
  // A zero mask is what Windows reports for a process whose threads span several processor groups;
  // it has no lowest processor to pick.
  if (!GetProcessAffinityMask(GetCurrentProcess(), &saved_->allowed, &system) ||
      saved_->allowed == 0) {
    whyNot_ = "GetProcessAffinityMask: error " + std::to_string(GetLastError());
    return;
  }
  // Isolates the lowest set bit. For a mask of 1100, the complement plus one ends in 0100, and the
  // two have only 0100 in common.
  const DWORD_PTR lowest = saved_->allowed & (~saved_->allowed + 1);
  if (!SetProcessAffinityMask(GetCurrentProcess(), lowest))
    whyNot_ = "SetProcessAffinityMask: error " + std::to_string(GetLastError());
}

OneProcessor::~OneProcessor() {
  // The mask belongs to the process, so this gives all its threads their processors back.
  if (Active()) SetProcessAffinityMask(GetCurrentProcess(), saved_->allowed);
}

}  // namespace platform::testing
