// The folder listing: the files directly inside one folder that match a mask.

#include <algorithm>
#include <optional>

#include "platform/common/job_poller.h"
#include "platform/common/native.h"
#include "platform/common/path_rules.h"
#include "platform/files.h"

namespace platform {

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// A pattern holds no character that paths may not hold, and no separator or
// drive colon: it names files inside one folder.
bool ValidPatternChars(std::string_view pattern) {
  return !detail::IsBlank(pattern) && !detail::HasInvalidPathChars(pattern) &&
         pattern.find_first_of("/\\:") == std::string_view::npos;
}

// Length of the UTF-8 character that begins with byte `lead`.
std::size_t CharLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask) {
  if (mask == "*.*") return true;
  // Iterative wildcard match with backtracking to the last '*'.
  std::size_t n = 0, m = 0, starMask = std::string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '?') {
      // One character, however many bytes it takes.
      n = std::min(name.size(), n + CharLength(static_cast<unsigned char>(name[n])));
      ++m;
    } else if (m < mask.size() && LowerAscii(mask[m]) == LowerAscii(name[n])) {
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

std::vector<std::string> ListFiles(std::string_view folder, std::string_view pattern,
                                   FileJob* job) {
  // The folder is made absolute first, then the pattern is checked, then the
  // folder's rules; a blank folder has no absolute form and breaks them.
  std::optional<std::string> absolute;
  if (!detail::IsBlank(folder)) absolute = native::FullPath(folder);
  if (!ValidPatternChars(pattern)) throw Failure(kMsgInvalidPattern);
  if (!absolute) throw Failure(kMsgInvalidPathChars);
  detail::CheckAbsoluteFolderPath(*absolute, true);

  const bool glued = native::EndsInJoinSeparator(folder);
  std::vector<std::string> result;
  // A folder of many thousand files takes long to read on a slow disk.
  detail::JobPoller poller(job);
  // A folder that cannot be read fails the listing: the job that asked for it
  // would otherwise report a category done with none of its files touched.
  std::string unusable;
  const int error = native::ForEachEntry(
      *absolute,
      [&](const native::DirEntry& entry) {
        poller.IfDue();
        if (entry.isDirectory || !MatchesMask(entry.name, pattern)) return;
        std::string path(folder);
        if (!glued) path += kPathSeparator;
        path += entry.name;
        result.push_back(std::move(path));
      },
      &unusable);
  if (error != 0) throw Failure(detail::ListingFailureText(*absolute, error, unusable));
  return result;
}

}  // namespace platform
