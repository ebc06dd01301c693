// The Win32 back end of the file layer: the file operations through the
// wide-character API, and the primitives the portable path rules, listing
// and tree copy are written over. Paths arrive as UTF-8 and are widened here;
// lengths are counted in UTF-16 units, as Windows counts them.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/common/native.h"
#include "platform/common/path_rules.h"
#include "platform/files.h"
#include "platform/win32/win32.h"

namespace platform {

using win32::ApiPath;
using win32::FullPathWide;
using win32::kExtendedPrefix;
using win32::Narrow;
using win32::UniqueHandle;
using win32::Widen;

const char kPathSeparator = '\\';

namespace {

// Where the file-name part of a path begins. '/' counts as well as '\\':
// Windows takes it as a separator, and the listing joins a folder typed with
// a final '/' to its names without adding one, so "C:/T0002/a.cos" must give
// "a.cos", not "/T0002/a.cos".
bool IsNameDelimiter(char c) { return c == '\\' || c == '/' || c == ':'; }

std::wstring LowerCase(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(), size,
                                   nullptr, 0, nullptr, nullptr, 0);
  if (length <= 0) return std::wstring(text);
  std::wstring lower(static_cast<std::size_t>(length), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, text.data(), size, lower.data(), length,
                nullptr, nullptr, 0);
  return lower;
}

std::wstring WithoutTrailingSeparators(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// Opens a file or folder for reading its attributes only, following links.
// Such a handle does not conflict with any share mode.
UniqueHandle OpenForAttributes(const std::wstring& path) {
  return UniqueHandle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

bool ReadFileInformation(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* info) {
  const UniqueHandle handle = OpenForAttributes(path);
  return handle.Valid() && GetFileInformationByHandle(handle.Get(), info);
}

bool IsMissingError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Whether the folder test answers no for this error of GetFileAttributesW:
// the path was not found, its device is not ready, or it is not valid.
bool MeansNoFolder(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NOT_READY:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return true;
    default:
      return false;
  }
}

bool DirectoryExistsWide(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return !MeansNoFolder(GetLastError());
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A link: no folder when its target is not there.
  return OpenForAttributes(path).Valid() || !MeansNoFolder(GetLastError());
}

// Whether the system can address the link itself rather than its target:
// opened as a reparse point, the handle must show the reparse attribute.
// Wine ignores FILE_FLAG_OPEN_REPARSE_POINT, and its RemoveDirectoryW on a
// link to an empty folder removes that folder and leaves the link.
bool LinkItselfAddressable(const std::wstring& path) {
  const UniqueHandle link(CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  return link.Valid() && GetFileInformationByHandle(link.Get(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// DeleteFileW, then RemoveDirectoryW on a link to a folder. Returns 0 on
// success, otherwise the error of the last step tried.
DWORD DeleteFileOrFolderLink(std::string_view path) {
  const std::optional<std::wstring> api = ApiPath(path);
  if (!api) return ERROR_INVALID_NAME;
  const std::wstring& wide = *api;
  if (DeleteFileW(wide.c_str())) return 0;
  const DWORD error = GetLastError();
  if (win32::IsFolderLink(wide)) {
    // Where RemoveDirectoryW would reach the target, DeleteFileW's refusal
    // stands: a delete never removes what a link points to.
    if (!LinkItselfAddressable(wide)) return error;
    return RemoveDirectoryW(wide.c_str()) ? 0 : GetLastError();
  }
  return error;
}

// Opens the source for its information. Returns 0, or the error (a missing
// source, say); *info (never null) is filled on 0.
DWORD ReadSourceInformation(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* info) {
  const UniqueHandle handle = OpenForAttributes(path);
  if (!handle.Valid()) return GetLastError();
  return GetFileInformationByHandle(handle.Get(), info) ? 0 : GetLastError();
}

// Whether `to` is the very file `source` describes.
bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const std::wstring& to) {
  BY_HANDLE_FILE_INFORMATION b;
  return ReadFileInformation(to, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow &&
         // Guards against a volume serial shared by two file systems (as
         // under Wine): one file has one size and one modification time.
         a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
         CompareFileTime(&a.ftLastWriteTime, &b.ftLastWriteTime) == 0 &&
         CompareFileTime(&a.ftCreationTime, &b.ftCreationTime) == 0;
}

// What DeleteFileOrFolderLink(path) would meet, as far as can be known
// without trying: 0 (and the file's size in *size, never null), or the error
// code; ERROR_FILE_NOT_FOUND for a missing file.
DWORD DeleteCheck(std::string_view path, std::uint64_t* size) {
  const std::optional<std::wstring> wide = ApiPath(path);
  if (!wide) return ERROR_INVALID_NAME;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) return GetLastError();
  const DWORD attributes = data.dwFileAttributes;
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if ((folder && !(link && LinkItselfAddressable(*wide))) ||
      (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return ERROR_ACCESS_DENIED;
  // Opened for deleting, which asks for the right (and a volume that takes
  // writes) without using it.
  const UniqueHandle handle(CreateFileW(
      wide->c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!handle.Valid()) return GetLastError();
  *size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  return 0;
}

// Length of the part of a path that names its root and is never created:
// "C:", "C:\", "\", "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\".
std::size_t RootLength(std::wstring_view path) {
  auto isSep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  auto afterComponents = [&](std::size_t from, int count) {
    std::size_t i = from;
    for (int k = 0; k < count; ++k) {
      while (i < path.size() && !isSep(path[i])) ++i;
      if (k + 1 < count && i < path.size()) ++i;
    }
    return i;
  };
  std::size_t start = 0;
  if (path.starts_with(kExtendedPrefix) || path.starts_with(L"\\\\.\\")) {
    start = 4;
    if (path.substr(start).starts_with(L"UNC\\")) return afterComponents(start + 4, 2);
    if (!win32::DriveLetterAt(path, start)) return afterComponents(start, 1);
  } else if (path.size() >= 2 && isSep(path[0]) && isSep(path[1])) {
    return afterComponents(2, 2);
  }
  if (win32::DriveLetterAt(path, start)) return start + 2;
  if (start < path.size() && isSep(path[start])) return start + 1;
  return start;
}

// Whether `name`, as the system listed it in a folder, can be the name of
// an entry inside that folder. Wine shows a Linux file named "..\\..\\x"
// with its backslashes, and a share may list any name: joined to the
// folder's path, a name holding a separator or a drive's colon, or one that
// is "." or "..", leads elsewhere.
bool UsableName(std::wstring_view name) {
  return name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring_view::npos;
}

// Calls `visit` with each entry that the folder `folder` (its API form)
// lists, but the folder's own "." and "..", in the order the system lists
// them; every walk of ours lists folders here. Returns 0 when every entry
// was visited, the first error `visit` returned, the system's error that
// stopped the listing, or native::kUnusableName at an entry whose name is
// not UsableName, with the name in *unusable (when given).
int ForEachFound(const std::wstring& folder,
                 const std::function<int(const WIN32_FIND_DATAW&)>& visit, std::wstring* unusable) {
  std::wstring pattern = folder;
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  // Always "*": a pattern here would also match the 8.3 short names; the
  // caller matches the long names itself.
  pattern += L'*';
  WIN32_FIND_DATAW data;
  const win32::FindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                                FindExSearchNameMatch, nullptr,
                                                FIND_FIRST_EX_LARGE_FETCH));
  if (!find.Valid()) return static_cast<int>(GetLastError());
  bool seenSelf = false, seenParent = false;
  do {
    const std::wstring_view name(data.cFileName);
    // The folder's own two come once each (a root lists neither).
    if (name == L"." && !seenSelf) {
      seenSelf = true;
      continue;
    }
    if (name == L".." && !seenParent) {
      seenParent = true;
      continue;
    }
    if (!UsableName(name)) {
      if (unusable != nullptr) *unusable = std::wstring(name);
      return native::kUnusableName;
    }
    if (const int error = visit(data); error != 0) return error;
  } while (FindNextFileW(find.Get(), &data));
  const DWORD code = GetLastError();
  return code == ERROR_NO_MORE_FILES ? 0 : static_cast<int>(code);
}

// The copy of a file while it is written beside its target under a
// temporary name. Unless it was kept (moved over the target), it is removed
// when the object goes, read-only or not.
class TemporaryCopy {
 public:
  explicit TemporaryCopy(std::wstring path) : path_(std::move(path)) {}
  ~TemporaryCopy() {
    if (path_.empty()) return;
    SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path_.c_str());
  }
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;

  const std::wstring& Path() const { return path_; }
  void Kept() { path_.clear(); }

 private:
  std::wstring path_;
};

// What tells one version of an open file from the next: its size, its last
// write time and its change time (which every write and truncation moves;
// FAT keeps none, and gives the same for each).
struct FileVersion {
  LARGE_INTEGER size{}, lastWrite{}, change{};
  friend bool operator==(const FileVersion& a, const FileVersion& b) {
    return a.size.QuadPart == b.size.QuadPart && a.lastWrite.QuadPart == b.lastWrite.QuadPart &&
           a.change.QuadPart == b.change.QuadPart;
  }
};

// The version of the file open as `handle`; false, with the error in
// GetLastError, when it cannot be read.
bool ReadVersion(HANDLE handle, FileVersion* version) {
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard))
    return FALSE;
  *version = {standard.EndOfFile, basic.LastWriteTime, basic.ChangeTime};
  return TRUE;
}

// Whether the system's CopyFileExW calls its progress routine as it copies.
// Wine's copies without calling it: there every copy takes our own loop,
// which reports its chunks itself.
bool SystemReportsCopyProgress() {
  static const bool reports =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
  return reports;
}

// How a copy went: the bytes its last attempt wrote, and whether the source
// changed during every attempt.
struct CopyRun {
  std::uint64_t written = 0;
  bool changed = false;
};

// Reads `length` bytes of `in` from `offset` and writes them to `out` at
// the same place, a chunk at a time, each told to `job` (may be null) and
// added to run->written; a negative length copies to the end of `in`.
// Stops early where `in` ends. Leaves the error in GetLastError on failure.
BOOL CopyData(HANDLE in, HANDLE out, LONGLONG offset, LONGLONG length, std::vector<char>& buffer,
              FileJob* job, CopyRun* run) {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  if (!SetFilePointerEx(in, at, nullptr, FILE_BEGIN) ||
      !SetFilePointerEx(out, at, nullptr, FILE_BEGIN))
    return FALSE;
  while (length != 0) {
    const DWORD step = length < 0 || length > static_cast<LONGLONG>(buffer.size())
                           ? static_cast<DWORD>(buffer.size())
                           : static_cast<DWORD>(length);
    DWORD got = 0;
    if (!ReadFile(in, buffer.data(), step, &got, nullptr)) return FALSE;
    if (got == 0) break;
    DWORD put = 0;
    if (!WriteFile(out, buffer.data(), got, &put, nullptr)) return FALSE;
    run->written += got;
    if (job != nullptr) job->BytesCopied(got);
    if (length > 0) length -= got;
  }
  return TRUE;
}

// The ranges of data of the sparse file open as `in`, of `size` bytes, in
// order; nullopt where the system cannot tell (then all of it is data).
std::optional<std::vector<FILE_ALLOCATED_RANGE_BUFFER>> AllocatedRanges(HANDLE in, LONGLONG size) {
  std::vector<FILE_ALLOCATED_RANGE_BUFFER> ranges;
  FILE_ALLOCATED_RANGE_BUFFER query{};
  query.Length.QuadPart = size;
  FILE_ALLOCATED_RANGE_BUFFER found[64];
  for (;;) {
    DWORD returned = 0;
    const BOOL all = DeviceIoControl(in, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, found,
                                     sizeof found, &returned, nullptr);
    if (!all && GetLastError() != ERROR_MORE_DATA) return std::nullopt;
    const std::size_t count = returned / sizeof found[0];
    ranges.insert(ranges.end(), found, found + count);
    if (all) return ranges;
    if (count == 0) return std::nullopt;
    const LONGLONG next = found[count - 1].FileOffset.QuadPart + found[count - 1].Length.QuadPart;
    query.FileOffset.QuadPart = next;
    query.Length.QuadPart = size - next;
    if (query.Length.QuadPart <= 0) return ranges;
  }
}

// Copies the `size` bytes of `in` into the empty file `out` from their
// starts. A sparse source is copied range of data by range into a copy made
// sparse, which is then given its size, where the target's file system
// takes sparse files (NTFS); elsewhere (FAT, exFAT) its holes are written as
// the zeros they read as. Leaves the error in GetLastError on failure.
BOOL CopyContents(HANDLE in, HANDLE out, bool sparse, LONGLONG size, std::vector<char>& buffer,
                  FileJob* job, CopyRun* run) {
  DWORD ignored = 0;
  std::optional<std::vector<FILE_ALLOCATED_RANGE_BUFFER>> ranges;
  if (sparse &&
      DeviceIoControl(out, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr) != 0)
    ranges = AllocatedRanges(in, size);
  if (!ranges) return CopyData(in, out, 0, -1, buffer, job, run);
  for (const FILE_ALLOCATED_RANGE_BUFFER& range : *ranges) {
    const LONGLONG length = std::min(range.Length.QuadPart, size - range.FileOffset.QuadPart);
    if (length > 0 && !CopyData(in, out, range.FileOffset.QuadPart, length, buffer, job, run))
      return FALSE;
  }
  LARGE_INTEGER end;
  end.QuadPart = size;
  return SetFilePointerEx(out, end, nullptr, FILE_BEGIN) && SetEndOfFile(out);
}

// Copies `from` to the new file `to` with our own loop, a chunk at a time,
// each told to `job` (may be null), until a copy is of one version of the
// source (up to kCopyRetries more times), as CopyFileW does otherwise, but
// with `to` writable while it is written: CopyFileW gives the copy the
// read-only attribute from its first byte, so a copy cut short by a killed
// process would stand as a read-only leftover. A sparse source keeps its
// holes (CopyContents). The times come last, then, when `flush`, the copy is
// flushed to its disk, then its attributes. Leaves the error in
// GetLastError on failure, as CopyFileW does.
BOOL CopyWithOwnLoop(const std::wstring& from, const std::wstring& to, bool flush, FileJob* job,
                     CopyRun* run) {
  // Others may go on writing the file while it is read: what they change
  // makes the copy start again.
  const UniqueHandle in(CreateFileW(from.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.Valid()) return FALSE;
  UniqueHandle out(CreateFileW(to.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!out.Valid()) return FALSE;
  std::vector<char> buffer(1 << 20);
  BY_HANDLE_FILE_INFORMATION info;
  FileVersion before, after;
  for (int attempt = 0;; ++attempt) {
    if (!GetFileInformationByHandle(in.Get(), &info) || !ReadVersion(in.Get(), &before))
      return FALSE;
    run->written = 0;
    const bool sparse = (info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
    if (!CopyContents(in.Get(), out.Get(), sparse, before.size.QuadPart, buffer, job, run))
      return FALSE;
    if (!ReadVersion(in.Get(), &after)) return FALSE;
    run->changed = !(before == after);
    if (!run->changed || attempt == kCopyRetries) break;
    // Started again from the start of both files; what was written goes.
    if (job != nullptr) job->BytesCopied(-static_cast<std::int64_t>(run->written));
    const LARGE_INTEGER start{};
    if (!SetFilePointerEx(out.Get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(out.Get()))
      return FALSE;
  }
  if (!SetFileTime(out.Get(), &info.ftCreationTime, &info.ftLastAccessTime, &info.ftLastWriteTime))
    return FALSE;
  if (flush && !FlushFileBuffers(out.Get())) return FALSE;
  out.Reset();
  return SetFileAttributesW(to.c_str(), info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_SPARSE_FILE});
}

// What CopyFileExW's progress routine keeps for a copy.
struct SystemCopy {
  FileJob* job;
  std::uint64_t told = 0;  // bytes told to the job for this attempt
};

DWORD CALLBACK CopyProgress(LARGE_INTEGER, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER,
                            DWORD, DWORD, HANDLE, HANDLE, LPVOID data) {
  auto* copy = static_cast<SystemCopy*>(data);
  const auto total = static_cast<std::uint64_t>(transferred.QuadPart);
  if (copy->job != nullptr && total > copy->told)
    copy->job->BytesCopied(static_cast<std::int64_t>(total - copy->told));
  copy->told = std::max(copy->told, total);
  return PROGRESS_CONTINUE;
}

// Flushes the file `path` (not read-only) to its disk. Leaves the error in
// GetLastError on failure.
BOOL FlushCopy(const std::wstring& path) {
  const UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.Valid() && FlushFileBuffers(file.Get());
}

// Copies `from` to `to` with CopyFileExW, whose progress routine tells `job`
// (may be null) of each chunk, until a copy is of one version of the source
// (up to kCopyRetries more times): the version is read before and after
// each copy from a handle on the source held open meanwhile. When `flush`,
// the copy is then flushed to its disk. Leaves the error in GetLastError on
// failure, as CopyFileW does.
BOOL CopyWithSystem(const std::wstring& from, const std::wstring& to, bool flush, FileJob* job,
                    CopyRun* run) {
  const UniqueHandle watch = OpenForAttributes(from);
  if (!watch.Valid()) return FALSE;
  FileVersion before, after;
  for (int attempt = 0;; ++attempt) {
    if (!ReadVersion(watch.Get(), &before)) return FALSE;
    SystemCopy copy{job};
    if (!CopyFileExW(from.c_str(), to.c_str(), &CopyProgress, &copy, nullptr, 0)) return FALSE;
    if (!ReadVersion(watch.Get(), &after)) return FALSE;
    run->written = static_cast<std::uint64_t>(std::max<LONGLONG>(after.size.QuadPart, 0));
    if (job != nullptr && run->written > copy.told)
      job->BytesCopied(static_cast<std::int64_t>(run->written - copy.told));
    run->changed = !(before == after);
    if (!run->changed || attempt == kCopyRetries) return !flush || FlushCopy(to);
    if (job != nullptr) job->BytesCopied(-static_cast<std::int64_t>(run->written));
  }
}

}  // namespace

// ---- path helpers ----------------------------------------------------------

std::string ExtractFileName(std::string_view path) {
  std::size_t i = path.size();
  while (i > 0 && !IsNameDelimiter(path[i - 1])) --i;
  return std::string(path.substr(i));
}

std::string ExtractFilePath(std::string_view path) {
  std::size_t i = path.size();
  while (i > 0 && !IsNameDelimiter(path[i - 1])) --i;
  return std::string(path.substr(0, i));
}

std::string MakeAbsolute(std::string_view path) { return native::FullPath(path); }

std::string ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return Narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string SystemErrorText(int code) {
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  win32::LocalBuffer<wchar_t*> buffer;
  DWORD length = 0;
  for (DWORD language : {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)),
                         static_cast<DWORD>(MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL))}) {
    length = FormatMessageW(flags, nullptr, static_cast<DWORD>(code), language,
                            reinterpret_cast<LPWSTR>(buffer.Put()), 0, nullptr);
    if (length != 0) break;
  }
  std::string text;
  if (length != 0 && buffer.Valid()) text = Narrow(std::wstring_view(buffer.Get(), length));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "System error " + std::to_string(code);
  return text;
}

// ---- folder test and creation ---------------------------------------------

bool EndsInSeparator(std::string_view path) { return native::EndsInJoinSeparator(path); }

bool FileExists(std::string_view path) {
  const std::optional<std::wstring> wide = ApiPath(path);
  if (path.empty() || !wide) return false;
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(std::string_view path) {
  const std::optional<std::wstring> wide = ApiPath(path);
  return !path.empty() && wide && DirectoryExistsWide(*wide);
}

void ForceDirectories(std::string_view path) {
  if (path.empty()) throw Failure(kOpCreateDirectory);
  std::optional<std::wstring> api = ApiPath(path);
  if (!api) RaiseOperationFailure(kOpCreateDirectory, path, ERROR_INVALID_NAME);
  std::wstring& wide = *api;
  const std::size_t root = RootLength(wide);
  while (wide.size() > root && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
  if (DirectoryExistsWide(wide)) return;

  // Top down: each level below the root that is not a folder yet.
  DWORD failure = 0;
  for (std::size_t end = root; end <= wide.size(); ++end) {
    if (end < wide.size() && wide[end] != L'\\' && wide[end] != L'/') continue;
    if (end == root || wide[end - 1] == L'\\' || wide[end - 1] == L'/') continue;
    const std::wstring level = wide.substr(0, end);
    if (CreateDirectoryW(level.c_str(), nullptr)) continue;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS && DirectoryExistsWide(level)) continue;
    failure = error;
    break;
  }
  if (failure == 0 && DirectoryExistsWide(wide)) return;
  RaiseOperationFailure(kOpCreateDirectory, path,
                        static_cast<int>(failure != 0 ? failure : ERROR_PATH_NOT_FOUND));
}

// ---- copying ---------------------------------------------------------------

CopyResult CopySingleFile(std::string_view source, std::string_view target, FileJob* job) {
  const std::optional<std::wstring> fromApi = ApiPath(source);
  const std::optional<std::wstring> toApi = ApiPath(target);
  if (!fromApi || !toApi) RaiseOperationFailure(kOpCopy, source, ERROR_INVALID_NAME);
  const std::wstring& from = *fromApi;
  const std::wstring& to = *toApi;

  // One file under two names (or the same name): copying would only fail on
  // the file's own sharing, and there is nothing to do.
  BY_HANDLE_FILE_INFORMATION sourceInfo{};
  const DWORD sourceError = ReadSourceInformation(from, &sourceInfo);
  if (IsMissingError(sourceError)) return {CopyOutcome::SourceMissing};
  if (sourceError == 0 && SameFile(sourceInfo, to)) return {CopyOutcome::SameFile};

  // A folder in the target's place is refused before anything is written.
  // A read-only, hidden or system file there is replaced, as a merge into an
  // earlier backup must: CopyFileW and MoveFileExW refuse to replace it, so
  // those attributes are taken off first and given back if the move fails.
  const DWORD targetAttributes = GetFileAttributesW(to.c_str());
  constexpr DWORD kGuarding =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const bool targetExists = targetAttributes != INVALID_FILE_ATTRIBUTES;
  if (targetExists && (targetAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    RaiseOperationFailure(kOpWrite, target, ERROR_ACCESS_DENIED);

  // Copied under a temporary name beside the target and then moved over it,
  // so that a copy that fails half-way never stands under the final name.
  // The target's folder and a name of ours: it holds no NUL.
  TemporaryCopy aside(*ApiPath(ExtractFilePath(target) + detail::TemporaryName()));
  const bool readOnlySource =
      sourceError == 0 && (sourceInfo.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  // A sparse source takes our loop, which keeps its holes.
  const bool sparseSource =
      sourceError == 0 && (sourceInfo.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0;
  const bool flush = job != nullptr && job->FlushesCopies();
  CopyRun run;
  if (readOnlySource || sparseSource || !SystemReportsCopyProgress()
          ? CopyWithOwnLoop(from, aside.Path(), flush, job, &run)
          : CopyWithSystem(from, aside.Path(), flush, job, &run)) {
    const bool unguarded =
        targetExists && (targetAttributes & kGuarding) != 0 &&
        SetFileAttributesW(to.c_str(), (targetAttributes & ~kGuarding) | FILE_ATTRIBUTE_NORMAL);
    if (MoveFileExW(aside.Path().c_str(), to.c_str(),
                    MOVEFILE_REPLACE_EXISTING | (flush ? MOVEFILE_WRITE_THROUGH : 0))) {
      aside.Kept();
      return {run.changed ? CopyOutcome::Changed : CopyOutcome::Copied, run.written};
    }
    const DWORD moveError = GetLastError();
    if (unguarded) SetFileAttributesW(to.c_str(), targetAttributes);
    RaiseOperationFailure(kOpWrite, target, static_cast<int>(moveError));
  }
  const DWORD error = GetLastError();
  // "Not found" may be about the target's folder; only a source that is not
  // there is no failure.
  if (IsMissingError(error) && GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES &&
      IsMissingError(GetLastError()))
    return {CopyOutcome::SourceMissing};
  RaiseOperationFailure(kOpCopy, source, static_cast<int>(error));
}

// ---- deleting ----------------------------------------------------------------

void DeleteFileStrict(std::string_view path, FileJob* job) {
  detail::CheckStrictDeletePath(path);
  if (job != nullptr && job->DryRun()) {
    std::uint64_t size = 0;
    const DWORD error = DeleteCheck(path, &size);
    if (error != 0) throw Failure(SystemErrorText(static_cast<int>(error)));
    job->FileDone(std::string(path), size);
    return;
  }
  const DWORD error = DeleteFileOrFolderLink(path);
  if (error != 0) throw Failure(SystemErrorText(static_cast<int>(error)));
  if (job != nullptr) job->FileDone(std::string(path), 0);
}

bool DeleteFileLenient(std::string_view path) {
  const DWORD error = DeleteFileOrFolderLink(path);
  if (error == 0) return true;
  if (IsMissingError(error)) return false;
  RaiseOperationFailure(kOpDelete, path, static_cast<int>(error));
}

bool CreateDirectoryExclusive(std::string_view path) {
  if (path.empty()) throw Failure(kOpCreateDirectory);
  const std::optional<std::wstring> wide = ApiPath(path);
  if (!wide) RaiseOperationFailure(kOpCreateDirectory, path, ERROR_INVALID_NAME);
  if (CreateDirectoryW(wide->c_str(), nullptr)) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) return false;
  RaiseOperationFailure(kOpCreateDirectory, path, static_cast<int>(error));
}

// ---- removing a tree without following links -------------------------------

namespace {

// Takes the read-only attribute off, which DeleteFileW and RemoveDirectoryW
// refuse to pass.
void Unprotect(const std::wstring& path, DWORD attributes) {
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
    SetFileAttributesW(
        path.c_str(),
        (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) |
            ((attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) == 0 ? FILE_ATTRIBUTE_NORMAL : 0));
}

// Removes one entry (`path` in the extended form, `shown` for the messages)
// whose attributes are `attributes`, with everything below it when it is a
// folder and not a link. Returns 0, or the error with the failing entry in
// *failed; for native::kUnusableName, *failed is the folder and *unusable
// the name it lists.
DWORD RemoveEntry(const std::wstring& path, const std::string& shown, DWORD attributes,
                  std::string* failed, std::string* unusable) {
  const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  Unprotect(path, attributes);
  if (!folder) {
    // A file, or a link to one: DeleteFileW removes the link, not its target.
    if (DeleteFileW(path.c_str())) return 0;
    const DWORD error = GetLastError();
    if (IsMissingError(error)) return 0;
    *failed = shown;
    return error;
  }
  if (link) {
    // A symbolic link to a folder or a junction: RemoveDirectoryW removes the
    // link itself, where the system addresses the link rather than its target
    // (Wine does not: there its RemoveDirectoryW would take an empty target).
    if (!LinkItselfAddressable(path)) {
      *failed = shown;
      return ERROR_CANT_ACCESS_FILE;
    }
    if (RemoveDirectoryW(path.c_str())) return 0;
    const DWORD error = GetLastError();
    if (IsMissingError(error)) return 0;
    *failed = shown;
    return error;
  }
  {
    DWORD inner = 0;  // the failure of an entry inside, which set *failed
    std::wstring refused;
    const int error = ForEachFound(
        path,
        [&](const WIN32_FIND_DATAW& data) -> int {
          const std::wstring name(data.cFileName);
          inner = RemoveEntry(path + L"\\" + name, native::Join(shown, Narrow(name)),
                              data.dwFileAttributes, failed, unusable);
          return static_cast<int>(inner);
        },
        &refused);
    if (inner != 0) return inner;
    if (error == native::kUnusableName) *unusable = Narrow(refused);
    if (error != 0 && !IsMissingError(static_cast<DWORD>(error))) {
      *failed = shown;
      return static_cast<DWORD>(error);
    }
  }
  if (RemoveDirectoryW(path.c_str())) return 0;
  const DWORD error = GetLastError();
  if (IsMissingError(error)) return 0;
  *failed = shown;
  return error;
}

// The first link to a folder below `path` (a folder in the extended form,
// `shown` for the messages) that cannot be removed as a link (see
// RemoveEntry), or the first folder that lists an unusable name (see
// ForEachFound); 0 when there is none, else the error as RemoveEntry gives
// it. Looked for before anything goes, so that a tree that cannot go whole
// is left whole.
DWORD FindUnremovableLink(const std::wstring& path, const std::string& shown, std::string* failed,
                          std::string* unusable) {
  DWORD inner = 0;  // the failure found below an entry, which set *failed
  std::wstring refused;
  const int error = ForEachFound(
      path,
      [&](const WIN32_FIND_DATAW& data) -> int {
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return 0;
        const std::wstring child = path + L"\\" + data.cFileName;
        const std::string childShown = native::Join(shown, Narrow(data.cFileName));
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          if (LinkItselfAddressable(child)) return 0;
          *failed = childShown;
          inner = ERROR_CANT_ACCESS_FILE;
        } else {
          inner = FindUnremovableLink(child, childShown, failed, unusable);
        }
        return static_cast<int>(inner);
      },
      &refused);
  if (inner != 0) return inner;
  if (error != native::kUnusableName) return 0;  // the removal meets the rest and says why
  *failed = shown;
  *unusable = Narrow(refused);
  return static_cast<DWORD>(native::kUnusableName);
}

}  // namespace

void DeleteTree(std::string_view path) {
  std::string shown(path);
  while (shown.size() > 1 && (shown.back() == '\\' || shown.back() == '/') &&
         shown[shown.size() - 2] != ':')
    shown.pop_back();
  const std::optional<std::wstring> api = ApiPath(shown);
  if (!api) RaiseOperationFailure(kOpDelete, shown, ERROR_INVALID_NAME);
  // Always the extended form: the walk appends names without the classic
  // length limit, however deep the tree.
  std::wstring wide = *api;
  if (!wide.starts_with(kExtendedPrefix) && !wide.starts_with(L"\\\\.\\")) {
    const std::wstring full = FullPathWide(wide);
    if (full.empty()) RaiseOperationFailure(kOpDelete, shown, static_cast<int>(GetLastError()));
    wide = full.starts_with(L"\\\\") ? std::wstring(kExtendedPrefix) + L"UNC" + full.substr(1)
                                     : std::wstring(kExtendedPrefix) + full;
  }
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (IsMissingError(error)) return;
    RaiseOperationFailure(kOpDelete, shown, static_cast<int>(error));
  }
  std::string failed, unusable;
  const auto raise = [&](DWORD error) {
    if (static_cast<int>(error) == native::kUnusableName)
      throw Failure(detail::UnusableNameText(kOpDelete, failed, unusable));
    RaiseOperationFailure(kOpDelete, failed, static_cast<int>(error));
  };
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    if (const DWORD error = FindUnremovableLink(wide, shown, &failed, &unusable); error != 0)
      raise(error);
  }
  if (const DWORD error = RemoveEntry(wide, shown, attributes, &failed, &unusable); error != 0)
    raise(error);
}

// ---- files and their contents ----------------------------------------------

namespace {

// Reads up to `size` bytes, fewer only at the end of the file. Returns false
// with the error in GetLastError when a read fails.
bool ReadFull(HANDLE file, char* buffer, DWORD size, DWORD* read) {
  *read = 0;
  while (*read < size) {
    DWORD n = 0;
    if (!ReadFile(file, buffer + *read, size - *read, &n, nullptr)) return false;
    if (n == 0) break;
    *read += n;
  }
  return true;
}

// A file opened to compare, with its information; `error` 0 when it was.
struct OpenedToCompare {
  UniqueHandle handle;
  BY_HANDLE_FILE_INFORMATION info{};
  DWORD error = 0;
};

OpenedToCompare OpenToCompare(std::string_view path) {
  OpenedToCompare opened;
  const std::optional<std::wstring> wide = ApiPath(path);
  if (path.empty() || !wide) {
    opened.error = ERROR_INVALID_NAME;
    return opened;
  }
  // Backup semantics: a folder opens too, and is then told apart.
  opened.handle.Reset(CreateFileW(
      wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!opened.handle.Valid() || !GetFileInformationByHandle(opened.handle.Get(), &opened.info))
    opened.error = GetLastError();
  return opened;
}

}  // namespace

Comparison CompareFiles(std::string_view first, std::string_view second) {
  const OpenedToCompare a = OpenToCompare(first);
  const OpenedToCompare b = OpenToCompare(second);
  const bool missingA = IsMissingError(a.error);
  const bool missingB = IsMissingError(b.error);
  if (missingA) return missingB ? Comparison::BothMissing : Comparison::FirstMissing;
  if (missingB) return Comparison::SecondMissing;
  if (a.error != 0) RaiseOperationFailure(kOpRead, first, static_cast<int>(a.error));
  if (b.error != 0) RaiseOperationFailure(kOpRead, second, static_cast<int>(b.error));
  if (((a.info.dwFileAttributes | b.info.dwFileAttributes) & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return Comparison::Differ;
  const std::uint64_t size = (std::uint64_t{a.info.nFileSizeHigh} << 32) | a.info.nFileSizeLow;
  if (size != ((std::uint64_t{b.info.nFileSizeHigh} << 32) | b.info.nFileSizeLow))
    return Comparison::Differ;
  if (size == 0) return Comparison::Same;

  // One buffer per call, as large as the file (up to a step) and left
  // unwritten until read into: comparing small files touches few pages.
  // Never a thread_local with a destructor: in this build, thread-local
  // storage is emulated and freed when a thread ends before the destructors
  // of its objects run, which then free what another thread may already
  // have been given (a crash in the heap, under load, as a copy thread of
  // the pool ends).
  constexpr DWORD kBuffer = 1 << 20;
  const DWORD step = static_cast<DWORD>(std::min<std::uint64_t>(kBuffer, size + 1));
  const std::unique_ptr<char[]> buffers(new char[std::size_t{step} * 2]);
  char* const bufferA = buffers.get();
  char* const bufferB = buffers.get() + step;
  for (;;) {
    DWORD n = 0, m = 0;
    if (!ReadFull(a.handle.Get(), bufferA, step, &n))
      RaiseOperationFailure(kOpRead, first, static_cast<int>(GetLastError()));
    if (!ReadFull(b.handle.Get(), bufferB, step, &m))
      RaiseOperationFailure(kOpRead, second, static_cast<int>(GetLastError()));
    if (n != m || std::memcmp(bufferA, bufferB, n) != 0) return Comparison::Differ;
    if (n == 0) return Comparison::Same;
  }
}

// ---- primitives of the portable parts -------------------------------------

namespace native {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool EndsInJoinSeparator(std::string_view folder) {
  return !folder.empty() && (folder.back() == '\\' || folder.back() == '/' || folder.back() == ':');
}

std::string FullPath(std::string_view path) {
  // The text's own absolute form, never the extended one ApiPath gives: the
  // path rules judge its length.
  if (path.find('\0') != std::string_view::npos) throw Failure(SystemErrorText(ERROR_INVALID_NAME));
  const std::wstring full = FullPathWide(Widen(path));
  if (full.empty()) throw Failure(SystemErrorText(static_cast<int>(GetLastError())));
  return Narrow(full);
}

const char* CheckLengthAndFormat(std::string_view absolutePath, bool strictDelete) {
  const std::wstring wide = Widen(absolutePath);
  const bool extended = wide.starts_with(kExtendedPrefix);
  const std::size_t limit = strictDelete ? MAX_PATH : win32::kClassicFolderLimit;
  if (!extended && wide.size() >= limit) return kMsgPathTooLong;

  // The only colon allowed is the drive's, right after its letter.
  std::size_t start = extended ? kExtendedPrefix.size() : 0;
  if (extended && wide.substr(start).starts_with(L"UNC\\")) start += 4;
  if (win32::DriveLetterAt(wide, start)) start += 2;
  if (wide.find(L':', start) != std::wstring::npos) return kMsgPathFormat;
  return nullptr;
}

bool SamePathText(std::string_view a, std::string_view b) {
  // "C:\a\" and "C:\a" are one folder.
  return WithoutTrailingSeparators(LowerCase(Widen(a))) ==
         WithoutTrailingSeparators(LowerCase(Widen(b)));
}

std::string FoldCase(std::string_view name) { return Narrow(LowerCase(Widen(name))); }

bool PathInside(std::string_view outer, std::string_view inner) {
  const std::wstring o = WithoutTrailingSeparators(LowerCase(Widen(outer)));
  const std::wstring i = WithoutTrailingSeparators(LowerCase(Widen(inner)));
  return i.size() > o.size() && i.starts_with(o) && (i[o.size()] == L'\\' || i[o.size()] == L'/');
}

bool DriveExists(std::string_view absolutePath) {
  if (absolutePath.starts_with("\\\\")) return true;
  const std::wstring wide = Widen(absolutePath.substr(0, 2));
  if (!win32::DriveLetterAt(wide, 0)) return false;
  const wchar_t letter = wide[0] >= L'a' ? static_cast<wchar_t>(wide[0] - L'a' + L'A') : wide[0];
  return (GetLogicalDrives() & (DWORD{1} << (letter - L'A'))) != 0;
}

std::optional<FileId> FolderIdentity(const std::string& path) {
  const std::optional<std::wstring> wide = ApiPath(path);
  BY_HANDLE_FILE_INFORMATION info;
  if (!wide || !ReadFileInformation(*wide, &info)) return std::nullopt;
  return FileId{info.dwVolumeSerialNumber,
                (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

int ForEachEntry(const std::string& folder, const std::function<void(const DirEntry&)>& visit,
                 std::string* unusable) {
  const std::optional<std::wstring> api = ApiPath(folder);
  if (!api) return ERROR_INVALID_NAME;
  std::wstring refused;
  const int error = ForEachFound(
      *api,
      [&](const WIN32_FIND_DATAW& data) -> int {
        const std::wstring_view name(data.cFileName);
        bool isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A name that is not valid UTF-16 (an unpaired surrogate) has no UTF-8
        // form that would name the file again: stop rather than skip it unseen.
        if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name.data(),
                                static_cast<int>(name.size()), nullptr, 0, nullptr, nullptr) == 0)
          return ERROR_NO_UNICODE_TRANSLATION;
        const std::string narrow = Narrow(name);
        if (isDirectory && (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
          // A link counts as the folder it leads to; a dangling one is none.
          const std::optional<std::wstring> link = ApiPath(Join(folder, narrow));
          isDirectory = link && OpenForAttributes(*link).Valid();
        }
        visit(DirEntry{narrow, isDirectory,
                       (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
        return 0;
      },
      &refused);
  if (error == native::kUnusableName && unusable != nullptr) *unusable = Narrow(refused);
  // Nothing at all, not even "." (a root).
  return error == ERROR_FILE_NOT_FOUND ? 0 : error;
}

// The system's rules for names (final dots and spaces dropped) hold on
// every volume, and under Wine the host's file system is behind them.
bool MayChangeNames(const std::string&) { return true; }

std::optional<std::uint64_t> OwnFileSize(const std::string& path) {
  const std::optional<std::wstring> wide = ApiPath(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!wide || !GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
    return std::nullopt;
  return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

int CreateOneDirectory(const std::string& path) {
  const std::optional<std::wstring> wide = ApiPath(path);
  if (!wide) return ERROR_INVALID_NAME;
  if (CreateDirectoryW(wide->c_str(), nullptr)) return 0;
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS && DirectoryExistsWide(*wide)) return 0;
  return static_cast<int>(code);
}

int WriteCheck(const std::string& folder) {
  const std::optional<std::wstring> api = ApiPath(folder.empty() ? "." : folder);
  if (!api) return ERROR_INVALID_NAME;
  // A volume mounted read-only (a write-protected stick, a CD).
  std::wstring volume(MAX_PATH + 1, L'\0');
  DWORD flags = 0;
  if (GetVolumePathNameW(api->c_str(), volume.data(), static_cast<DWORD>(volume.size())) &&
      GetVolumeInformationW(volume.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
      (flags & FILE_READ_ONLY_VOLUME) != 0)
    return ERROR_WRITE_PROTECT;
  // Opening the folder for adding files and sub-folders checks the rights to
  // do so against its security, and writes nothing.
  const UniqueHandle handle(CreateFileW(api->c_str(), FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr));
  return handle.Valid() ? 0 : static_cast<int>(GetLastError());
}

int NameTakenError(bool) { return ERROR_ALREADY_EXISTS; }

bool IsNotFound(int error) { return IsMissingError(static_cast<DWORD>(error)); }

int NotFoundError() { return ERROR_PATH_NOT_FOUND; }

std::optional<std::uint64_t> PlanCopy(const std::string& source, const std::string& target) {
  const std::optional<std::wstring> from = ApiPath(source);
  const std::optional<std::wstring> to = ApiPath(target);
  if (!from || !to) RaiseOperationFailure(kOpCopy, source, ERROR_INVALID_NAME);
  BY_HANDLE_FILE_INFORMATION info{};
  const DWORD error = ReadSourceInformation(*from, &info);
  if (IsMissingError(error)) return std::nullopt;
  if (error != 0) RaiseOperationFailure(kOpCopy, source, static_cast<int>(error));
  // CopyFileW refuses a folder as its source.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    RaiseOperationFailure(kOpCopy, source, ERROR_ACCESS_DENIED);
  if (SameFile(info, *to)) return std::nullopt;
  // Opened for reading as CopyFileW opens it, and closed again: a file
  // another program holds without sharing, or that may not be read, fails
  // here as it fails the copy.
  {
    const UniqueHandle in(CreateFileW(from->c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!in.Valid()) RaiseOperationFailure(kOpCopy, source, static_cast<int>(GetLastError()));
  }
  const DWORD targetAttributes = GetFileAttributesW(to->c_str());
  if (targetAttributes != INVALID_FILE_ATTRIBUTES &&
      (targetAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    RaiseOperationFailure(kOpWrite, target, ERROR_ACCESS_DENIED);
  // The copy is written beside the target; a folder the walk would still
  // make has been checked as a folder to make.
  const std::string folder = ExtractFilePath(target);
  if (DirectoryExists(folder.empty() ? "." : folder))
    if (const int writeError = WriteCheck(folder); writeError != 0)
      RaiseOperationFailure(kOpWrite, target, writeError);
  return (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
}

std::optional<std::uint64_t> PlanDelete(const std::string& path) {
  std::uint64_t size = 0;
  const DWORD error = DeleteCheck(path, &size);
  if (IsMissingError(error)) return std::nullopt;
  if (error != 0) RaiseOperationFailure(kOpDelete, path, static_cast<int>(error));
  return size;
}

int RemoveLeftover(const std::string& path) {
  const std::optional<std::wstring> wide = ApiPath(path);
  if (!wide) return ERROR_INVALID_NAME;
  // A partial copy of a read-only source is read-only itself.
  const DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    SetFileAttributesW(wide->c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  return DeleteFileW(wide->c_str()) ? 0 : static_cast<int>(GetLastError());
}

void RemoveEmptyDirectory(const std::string& path) {
  if (const std::optional<std::wstring> wide = ApiPath(path)) RemoveDirectoryW(wide->c_str());
}

// Windows asks for administrator rights to flush a volume; what was written
// is left to the system's own writing.
int SyncFileSystem(const std::string&) { return 0; }

unsigned long ProcessId() { return GetCurrentProcessId(); }

unsigned ProcessorCount() {
  // The processors of the process's affinity mask, which a job object or
  // the user may have narrowed.
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned count = 0;
    for (DWORD_PTR bits = process; bits != 0; bits &= bits - 1) ++count;
    return count;
  }
  return 1;
}

std::string Join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (!EndsInJoinSeparator(path)) path += '\\';
  path += name;
  return path;
}

}  // namespace native

}  // namespace platform
