#include "ui/version_text.h"

#include <cstdint>
#include <vector>

#include "platform/version.h"

std::string GetFileVersionText(const std::string& path) {
  try {
    const std::uint32_t size = platform::GetFileVersionInfoSize(path);
    if (size == 0) return {};

    // The buffer is released on every path, a raised failure included.
    std::vector<unsigned char> record(size);
    // The record is known to exist but cannot be read: a failure, as when
    // the buffer cannot be allocated.
    if (!platform::GetFileVersionInfo(path, size, record.data())) return "-1";

    const platform::FixedFileInfo* info = nullptr;
    if (!platform::QueryFixedFileInfo(record.data(), &info)) return {};

    const auto part = [](std::uint32_t word, int shift) {
      return std::to_string((word >> shift) & 0xFFFFu);
    };
    return part(info->dwFileVersionMS, 16) + '.' + part(info->dwFileVersionMS, 0) + '.' +
           part(info->dwFileVersionLS, 16) + '.' + part(info->dwFileVersionLS, 0);
  } catch (...) {
    return "-1";
  }
}
