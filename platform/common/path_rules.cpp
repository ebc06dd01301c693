#include "platform/common/path_rules.h"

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

std::string OperationFailureText(std::string_view operation, std::string_view path, int errorCode) {
  return FailureText(operation, path, SystemErrorText(errorCode));
}

}  // namespace platform::detail

namespace platform {

void RaiseOperationFailure(std::string_view operation, std::string_view path, int errorCode) {
  throw Failure(detail::OperationFailureText(operation, path, errorCode));
}

}  // namespace platform
