// A folder's entries with what each one is itself, and the size of a tree,
// written over the back end's listing; for the backups kept in a folder.

#include <vector>

#include "platform/common/native.h"
#include "platform/common/path_rules.h"
#include "platform/files.h"

namespace platform {

std::vector<DirectoryEntry> ReadDirectory(std::string_view folder) {
  const std::string path(folder.empty() ? "." : folder);
  std::vector<DirectoryEntry> entries;
  std::string unusable;
  const int error = native::ForEachEntry(
      path,
      [&](const native::DirEntry& entry) {
        entries.push_back({std::string(entry.name), entry.isLink, entry.isDirectory});
      },
      &unusable);
  if (error != 0) throw Failure(detail::ListingFailureText(path, error, unusable));
  return entries;
}

TreeSize MeasureTree(std::string_view folder) {
  TreeSize size;
  // Folders still to be read; a link is never entered, so nothing is
  // reached twice and a loop of links cannot make it endless.
  std::vector<std::string> pending{std::string(folder)};
  while (!pending.empty()) {
    const std::string current = std::move(pending.back());
    pending.pop_back();
    for (const DirectoryEntry& entry : ReadDirectory(current)) {
      if (entry.isLink) continue;
      const std::string path = native::Join(current, entry.name);
      if (entry.isDirectory) {
        pending.push_back(path);
      } else if (const auto bytes = native::OwnFileSize(path)) {
        ++size.files;
        size.bytes += *bytes;
      }
    }
  }
  return size;
}

}  // namespace platform
