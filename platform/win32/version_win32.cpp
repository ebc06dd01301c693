// The version record on Windows: the VERSIONINFO resource, read with the
// system's GetFileVersionInfoSizeW, GetFileVersionInfoW and VerQueryValueW.
// Paths of any length are taken (a long one goes to the system in its
// extended "\\?\" form, see win32::ApiPath), and the record may have any size
// the system reports.

#include "platform/version.h"

#include <cstddef>
#include <string>

#include "platform/win32/win32.h"

// <windows.h> maps these names to their W or A forms; here they name the
// functions of platform/version.h.
#undef GetFileVersionInfoSize
#undef GetFileVersionInfo

namespace platform {

static_assert(sizeof(FixedFileInfo) == sizeof(VS_FIXEDFILEINFO));
static_assert(offsetof(FixedFileInfo, dwFileVersionMS) ==
              offsetof(VS_FIXEDFILEINFO, dwFileVersionMS));
static_assert(offsetof(FixedFileInfo, dwFileVersionLS) ==
              offsetof(VS_FIXEDFILEINFO, dwFileVersionLS));
static_assert(offsetof(FixedFileInfo, dwFileDateLS) == offsetof(VS_FIXEDFILEINFO, dwFileDateLS));

std::uint32_t GetFileVersionInfoSize(std::string_view path) {
  const std::optional<std::wstring> file = win32::ApiPath(path);
  if (path.empty() || !file) return 0;
  DWORD ignored = 0;
  return GetFileVersionInfoSizeW(file->c_str(), &ignored);
}

bool GetFileVersionInfo(std::string_view path, std::uint32_t size, void* buffer) {
  const std::optional<std::wstring> file = win32::ApiPath(path);
  if (buffer == nullptr || path.empty() || !file) return false;
  return GetFileVersionInfoW(file->c_str(), 0, size, buffer) != FALSE;
}

bool QueryFixedFileInfo(const void* buffer, const FixedFileInfo** info) {
  if (buffer == nullptr || info == nullptr) return false;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(buffer, L"\\", &value, &length) || value == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO))
    return false;
  // The system hands out the block without checking it: it must lie inside
  // the record (whose length is the record's first word) and carry the
  // block's signature.
  const auto* record = static_cast<const unsigned char*>(buffer);
  const auto* fixed = static_cast<const unsigned char*>(value);
  const WORD recordLength = *static_cast<const WORD*>(buffer);
  if (fixed < record || static_cast<std::size_t>(fixed - record) > recordLength ||
      recordLength - static_cast<std::size_t>(fixed - record) < sizeof(VS_FIXEDFILEINFO))
    return false;
  const auto* block = static_cast<const VS_FIXEDFILEINFO*>(value);
  if (block->dwSignature != VS_FFI_SIGNATURE) return false;
  *info = reinterpret_cast<const FixedFileInfo*>(block);
  return true;
}

}  // namespace platform
