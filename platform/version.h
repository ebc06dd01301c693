#pragma once

// Reading an executable's version record. On Windows these are the system's
// functions; on Linux they read the same binary record from a named section
// of the ELF executable at the path given.

#include <cstdint>
#include <string_view>

namespace platform {

// The fixed file-information block at the root of a version record.
struct FixedFileInfo {
  std::uint32_t dwSignature;  // 0xFEEF04BD
  std::uint32_t dwStrucVersion;
  std::uint32_t dwFileVersionMS;
  std::uint32_t dwFileVersionLS;
  std::uint32_t dwProductVersionMS;
  std::uint32_t dwProductVersionLS;
  std::uint32_t dwFileFlagsMask;
  std::uint32_t dwFileFlags;
  std::uint32_t dwFileOS;
  std::uint32_t dwFileType;
  std::uint32_t dwFileSubtype;
  std::uint32_t dwFileDateMS;
  std::uint32_t dwFileDateLS;
};

// Size in bytes of the file's version record; 0 when it has none.
std::uint32_t GetFileVersionInfoSize(std::string_view path);

// Copies the record into `buffer` of `size` bytes. False when it cannot.
bool GetFileVersionInfo(std::string_view path, std::uint32_t size, void* buffer);

// Finds the fixed file-information block at the root ("\") of a record read
// by GetFileVersionInfo. False when the record has none.
bool QueryFixedFileInfo(const void* buffer, const FixedFileInfo** info);

}  // namespace platform
