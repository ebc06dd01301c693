#include <string>

#include "maintenance/jobs.h"
#include "platform/files.h"

namespace maintenance {

namespace {

// Deletes every file directly inside `folder` (never a folder, never what
// lies in its sub-folders) that matches `mask`.
void EmptyTopLevel(std::string_view folder, std::string_view mask) {
  platform::DeleteFilesLenient(platform::ListFiles(folder, mask));
}

}  // namespace

CleanupResult Cleanup(std::string_view dest, const CategorySet& chosen, const StatusSink& status) {
  // An empty prefix would take every name relative to the current folder.
  if (dest.empty()) return CleanupResult::Refused;
  const std::string d(dest);

  for (const Category& category : Categories()) {
    if (!chosen.test(category.Number - 1)) continue;
    switch (category.Kind) {
      case ItemKind::Files:
        for (std::string_view name : category.Files) {
          if (name.empty()) break;
          if (category.StrictDelete)
            platform::DeleteFileStrict(d + std::string(name));
          else
            platform::DeleteFileLenient(d + std::string(name));
        }
        if (!category.Folder.empty()) EmptyTopLevel(d + std::string(category.Folder), "*.*");
        break;
      case ItemKind::Folder:
        EmptyTopLevel(d + std::string(category.Folder), "*.*");
        break;
      case ItemKind::Pattern:
        EmptyTopLevel(d, category.Pattern);
        break;
    }
    status(std::string(category.CleanupMessage));
  }
  status(std::string(kCleanupDone));
  return CleanupResult::Done;
}

}  // namespace maintenance
