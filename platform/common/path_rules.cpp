#include "platform/common/path_rules.h"

#include <atomic>

#include "platform/common/native.h"
#include "platform/files.h"

namespace platform::detail {

bool IsBlank(std::string_view path) {
  for (char c : path)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

bool HasInvalidPathChars(std::string_view path) {
  for (char c : path) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || c == '"' || c == '<' || c == '>' || c == '|') return true;
  }
  return false;
}

std::string CheckFolderPath(std::string_view path, bool mustExist) {
  // A blank path has no absolute form of its own; it breaks rule 3 whatever
  // the current folder is.
  if (IsBlank(path)) throw Failure(kMsgInvalidPathChars);
  std::string absolute = native::FullPath(path);
  CheckAbsoluteFolderPath(absolute, mustExist);
  return absolute;
}

void CheckAbsoluteFolderPath(const std::string& absolute, bool mustExist) {
  if (const char* message = native::CheckLengthAndFormat(absolute, false)) throw Failure(message);
  if (HasInvalidPathChars(absolute)) throw Failure(kMsgInvalidPathChars);
  if (mustExist && !DirectoryExists(absolute)) throw Failure(kMsgPathNotFound);
}

std::string CheckStrictDeletePath(std::string_view path) {
  if (const char* message = native::CheckLengthAndFormat(path, true)) throw Failure(message);
  if (IsBlank(path) || HasInvalidPathChars(path)) throw Failure(kMsgInvalidPathChars);
  std::string absolute = native::FullPath(path);
  if (!DirectoryExists(ExtractFilePath(absolute))) throw Failure(kMsgPathNotFound);
  return absolute;
}

std::string TemporaryName() {
  static std::atomic<unsigned> counter{0};
  return ".kv-" + std::to_string(native::ProcessId()) + "-" + std::to_string(counter++) + ".tmp";
}

std::string OperationFailureText(std::string_view operation, std::string_view path, int errorCode) {
  return FailureText(operation, path, SystemErrorText(errorCode));
}

}  // namespace platform::detail

namespace platform {

void RaiseOperationFailure(std::string_view operation, std::string_view path, int errorCode) {
  throw Failure(detail::OperationFailureText(operation, path, errorCode));
}

bool IsTemporaryName(std::string_view name) {
  constexpr std::string_view prefix = ".kv-", suffix = ".tmp";
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix))
    return false;
  for (char c : name.substr(prefix.size(), name.size() - prefix.size() - suffix.size())) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && c != '-') return false;
  }
  return true;
}

void RequireFolder(std::string_view folder) {
  if (folder.empty()) return;
  detail::CheckFolderPath(folder, false);
  if (DirectoryExists(folder)) return;
  // The folder test said no; reading it gives the system's reason.
  int error = native::ForEachEntry(std::string(folder), [](const native::DirEntry&) {});
  if (error == 0) error = native::NotFoundError();
  RaiseOperationFailure(kOpReadDirectory, folder, error);
}

}  // namespace platform
