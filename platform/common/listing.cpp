// The folder listing: the files directly inside one folder that match a mask.

#include "platform/common/native.h"
#include "platform/common/path_rules.h"
#include "platform/files.h"

namespace platform {

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ValidPatternChars(std::string_view pattern) {
  if (detail::IsBlank(pattern)) return false;
  for (char c : pattern) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || c == '"' || c == '<' || c == '>' || c == '|' || c == '/' || c == '\\' ||
        c == ':')
      return false;
  }
  return true;
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  if (mask == "*.*") return true;
  // Iterative wildcard match with backtracking to the last '*'.
  std::size_t n = 0, m = 0, starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == '?' || LowerAscii(mask[m]) == LowerAscii(name[n]))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      starMask = m++;
      starName = n;
    } else if (starMask != std::string_view::npos) {
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

std::vector<std::string> ListFiles(std::string_view folder, std::string_view pattern) {
  if (!detail::IsBlank(folder)) native::FullPath(folder);
  if (!ValidPatternChars(pattern)) throw Failure(kMsgInvalidPattern);
  const std::string absolute = detail::CheckFolderPath(folder, true);

  const bool glued = native::EndsInJoinSeparator(folder);
  std::vector<std::string> result;
  int error = 0;
  // A folder that cannot be read yields what was read of it, and no failure.
  native::ForEachEntry(
      absolute,
      [&](const native::DirEntry& entry) {
        if (!entry.isDirectory && MatchesMask(entry.name, pattern)) {
          std::string path(folder);
          if (!glued) path += kPathSeparator;
          path += entry.name;
          result.push_back(std::move(path));
        }
        return true;
      },
      &error);
  return result;
}

}  // namespace platform
