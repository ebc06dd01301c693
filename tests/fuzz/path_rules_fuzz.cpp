// Any bytes as a path through the path rules of the file layer
// (platform/common/path_rules.*): each rule passes, giving the absolute path,
// or raises platform::Failure with one of its messages; nothing else happens
// (no other exception, no crash, no sanitizer report). Only rules that look
// at the file system run here: nothing is created, copied or deleted.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/common/path_rules.h"
#include "platform/files.h"

namespace {

using platform::detail::CheckFolderPath;
using platform::detail::CheckStrictDeletePath;
using platform::detail::HasInvalidPathChars;
using platform::detail::IsBlank;

// A broken promise of the rules: reported with the input, then the run stops
// as at a crash, keeping the input.
[[noreturn]] void Broken(const char* what, std::string_view detail) {
  std::fprintf(stderr, "path rules: %s: \"%.*s\"\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

bool IsRuleMessage(std::string_view message) {
  for (const char* known :
       {platform::kMsgPathTooLong, platform::kMsgPathFormat, platform::kMsgInvalidPathChars,
        platform::kMsgPathNotFound, platform::kMsgDriveNotFound})
    if (message == known) return true;
  return false;
}

// What a rule that passed returns: an absolute path, in its own normal form,
// that breaks none of the character rules.
void CheckPassed(const std::string& absolute) {
  if (IsBlank(absolute)) Broken("a passing path is blank", absolute);
  if (HasInvalidPathChars(absolute)) Broken("a passing path has invalid characters", absolute);
  if (platform::MakeAbsolute(absolute) != absolute)
    Broken("a passing path is not in its absolute form", absolute);
}

// Runs one rule: its result when it passed, or nothing when it failed as
// the rules fail.
template <typename Rule>
std::optional<std::string> Apply(Rule rule, const std::string& path) {
  try {
    return rule();
  } catch (const platform::Failure& failure) {
    if (!IsRuleMessage(failure.what())) Broken(failure.what(), path);
    return std::nullopt;
  } catch (const std::exception& other) {
    Broken(other.what(), path);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path(reinterpret_cast<const char*>(data), size);

  const auto anyFolder = Apply([&] { return CheckFolderPath(path, false); }, path);
  const auto existing = Apply([&] { return CheckFolderPath(path, true); }, path);
  if (anyFolder) {
    CheckPassed(*anyFolder);
    // The rules hold for their own result, which is a fixed point.
    const auto again = Apply([&] { return CheckFolderPath(*anyFolder, false); }, *anyFolder);
    if (again != anyFolder) Broken("the folder rules change their own result", *anyFolder);
    // The existence of the folder is the last rule: it alone can fail now.
    if (existing && *existing != *anyFolder) Broken("the existence check changes the path", path);
    if (!existing && platform::DirectoryExists(*anyFolder))
      Broken("an existing folder fails the rules", path);
  } else if (existing) {
    Broken("a path passes with the existence check only", path);
  }

  if (const auto strict = Apply([&] { return CheckStrictDeletePath(path); }, path)) {
    CheckPassed(*strict);
    if (IsBlank(path) || HasInvalidPathChars(path))
      Broken("the strict delete takes a blank path or invalid characters", path);
  }

  // A temporary file's name never leaves its folder.
  if (platform::IsTemporaryName(path) &&
      (path.find('/') != std::string::npos || path.find('\\') != std::string::npos ||
       path.find(':') != std::string::npos || path.find('\0') != std::string::npos))
    Broken("a temporary name holds a separator", path);
  return 0;
}
