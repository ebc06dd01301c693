// A file's status and the sharing of a file's bytes on Windows: the file's
// information by handle (FILE_ID_INFO where the volume has 128-bit file
// IDs), block cloning on ReFS and Dev Drives, hard links with
// CreateHardLinkW.

#include <cstdio>
#include <string>

#include "platform/common/path_rules.h"
#include "platform/files.h"
#include "platform/win32/win32.h"

#include <winioctl.h>

namespace platform {

using win32::ApiPath;
using win32::UniqueHandle;

// NTFS stops at 1,024 names of a file.
const std::uint32_t kMostLinks = 1000;

namespace {

// Not in every SDK's headers.
constexpr DWORD kDuplicateExtentsToFile = 0x00098344;  // FSCTL_DUPLICATE_EXTENTS_TO_FILE
constexpr DWORD kSupportsBlockRefcounting = 0x08000000;
struct DuplicateExtents {
  HANDLE file;
  LARGE_INTEGER sourceOffset;
  LARGE_INTEGER targetOffset;
  LARGE_INTEGER byteCount;
};

std::int64_t Nanoseconds(LARGE_INTEGER ticks) {
  // 100 ns steps from 1601-01-01.
  return (ticks.QuadPart - 116444736000000000LL) * 100;
}

bool MeansUnsupported(DWORD error) {
  return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_NOT_SAME_DEVICE || error == ERROR_INVALID_PARAMETER ||
         error == ERROR_CALL_NOT_IMPLEMENTED;
}

ShareResult Refused(DWORD error) {
  return {false, static_cast<int>(error), MeansUnsupported(error)};
}

std::string Hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

// Puts the file at `temp` (a name of ours beside the target) in place of
// `target`, replacing one there whatever its attributes, as a copy does.
DWORD MoveInto(const std::wstring& temp, const std::wstring& target) {
  constexpr DWORD kGuarding =
      FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  const DWORD attributes = GetFileAttributesW(target.c_str());
  const bool unguarded =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & kGuarding) != 0 &&
      SetFileAttributesW(target.c_str(), (attributes & ~kGuarding) | FILE_ATTRIBUTE_NORMAL);
  if (MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  const DWORD error = GetLastError();
  if (unguarded) SetFileAttributesW(target.c_str(), attributes);
  return error;
}

// A name of ours in the folder of `target`.
std::optional<std::wstring> TemporaryBeside(std::string_view target) {
  return ApiPath(ExtractFilePath(target) + detail::TemporaryName());
}

ShareResult Link(std::string_view existing, std::string_view target) {
  const std::optional<std::wstring> from = ApiPath(existing), to = ApiPath(target);
  if (!from || !to) return Refused(ERROR_INVALID_NAME);
  if (CreateHardLinkW(to->c_str(), from->c_str(), nullptr)) return {true};
  const DWORD error = GetLastError();
  if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return Refused(error);
  const std::optional<std::wstring> temp = TemporaryBeside(target);
  if (!temp) return Refused(ERROR_INVALID_NAME);
  if (!CreateHardLinkW(temp->c_str(), from->c_str(), nullptr)) return Refused(GetLastError());
  if (const DWORD moveError = MoveInto(*temp, *to); moveError != 0) {
    DeleteFileW(temp->c_str());
    return {false, static_cast<int>(moveError), false};
  }
  return {true};
}

ShareResult Clone(std::string_view existing, std::string_view target) {
  const std::optional<std::wstring> from = ApiPath(existing), to = ApiPath(target);
  if (!from || !to) return Refused(ERROR_INVALID_NAME);
  const UniqueHandle in(CreateFileW(from->c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr));
  if (!in.Valid()) return Refused(GetLastError());
  DWORD flags = 0;
  if (!GetVolumeInformationByHandleW(in.Get(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
    return Refused(GetLastError());
  if ((flags & kSupportsBlockRefcounting) == 0) return Refused(ERROR_NOT_SUPPORTED);
  BY_HANDLE_FILE_INFORMATION info;
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandle(in.Get(), &info) ||
      !GetFileInformationByHandleEx(in.Get(), FileStandardInfo, &standard, sizeof standard))
    return Refused(GetLastError());
  const std::optional<std::wstring> temp = TemporaryBeside(target);
  if (!temp) return Refused(ERROR_INVALID_NAME);
  DWORD error = 0;
  {
    const UniqueHandle out(CreateFileW(temp->c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.Valid()) return Refused(GetLastError());
    // The clone's size first; the extents are cloned in whole clusters,
    // the last one reaching past the end.
    FILE_END_OF_FILE_INFO end{standard.EndOfFile};
    DuplicateExtents extents{in.Get(), {}, {}, {}};
    extents.byteCount.QuadPart = standard.AllocationSize.QuadPart;
    DWORD returned = 0;
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_SPARSE_FILE) != 0 &&
        !DeviceIoControl(out.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr))
      error = GetLastError();
    else if (!SetFileInformationByHandle(out.Get(), FileEndOfFileInfo, &end, sizeof end))
      error = GetLastError();
    else if (standard.EndOfFile.QuadPart > 0 &&
             !DeviceIoControl(out.Get(), kDuplicateExtentsToFile, &extents, sizeof extents, nullptr,
                              0, &returned, nullptr))
      error = GetLastError();
    else if (!SetFileTime(out.Get(), &info.ftCreationTime, &info.ftLastAccessTime,
                          &info.ftLastWriteTime))
      error = GetLastError();
  }
  if (error == 0) error = MoveInto(*temp, *to);
  if (error != 0) {
    DeleteFileW(temp->c_str());
    return Refused(error);
  }
  SetFileAttributesW(to->c_str(), info.dwFileAttributes & ~FILE_ATTRIBUTE_SPARSE_FILE);
  return {true};
}

}  // namespace

std::optional<FileStatus> StatusOf(std::string_view path) {
  const std::optional<std::wstring> api = ApiPath(path);
  if (path.empty() || !api) return std::nullopt;
  const UniqueHandle file(CreateFileW(api->c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.Valid()) return std::nullopt;
  FILE_BASIC_INFO basic;
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(file.Get(), FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(file.Get(), FileStandardInfo, &standard, sizeof standard) ||
      standard.Directory)
    return std::nullopt;
  FileStatus status;
  status.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  status.modified = Nanoseconds(basic.LastWriteTime);
  // FAT keeps no change time and gives zero.
  if (basic.ChangeTime.QuadPart != 0) status.changed = Nanoseconds(basic.ChangeTime);
  status.links = standard.NumberOfLinks;
  FILE_ID_INFO id;
  if (GetFileInformationByHandleEx(file.Get(), FileIdInfo, &id, sizeof id)) {
    std::string hex;
    for (int i = 15; i >= 0; --i) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", id.FileId.Identifier[i]);
      hex += pair;
    }
    status.identity = Hex(id.VolumeSerialNumber) + ':' + hex;
  } else {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(file.Get(), &info)) {
      char index[33];
      std::snprintf(
          index, sizeof index, "%016llx",
          (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
      // The 64-bit index as the low half of a 128-bit ID, so that both
      // readings of one file give one token.
      status.identity =
          Hex(info.dwVolumeSerialNumber) + ':' + std::string(16, '0') + std::string(index);
    }
  }
  return status;
}

ShareResult ShareFile(std::string_view existing, std::string_view target, Stored how) {
  switch (how) {
    case Stored::Cloned:
      return Clone(existing, target);
    case Stored::Linked:
      return Link(existing, target);
    case Stored::Copied:
      break;
  }
  return Refused(ERROR_INVALID_PARAMETER);
}

}  // namespace platform
