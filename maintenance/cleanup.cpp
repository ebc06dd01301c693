#include <string>

#include "maintenance/category_loop.h"
#include "maintenance/jobs.h"
#include "platform/files.h"

namespace maintenance {

namespace {

// Deletes every file directly inside `folder` (never a folder, never what
// lies in its sub-folders) that matches `mask`.
void EmptyTopLevel(std::string_view folder, std::string_view mask) {
  platform::DeleteFilesLenient(platform::ListFiles(folder, mask));
}

// Deletes one category below folder prefix `d`.
void CleanCategory(const Category& category, const std::string& d) {
  switch (category.Kind) {
    case ItemKind::Files:
      for (std::string_view name : category.FileNames()) {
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
}

}  // namespace

CleanupResult Cleanup(std::string_view dest, const CategorySet& chosen, const StatusSink& status) {
  // An empty prefix would take every name relative to the current folder.
  if (dest.empty()) return CleanupResult::Refused;
  const std::string d(dest);
  detail::ForEachChosen(chosen, status, &Category::CleanupMessage, kCleanupDone,
                        [&](const Category& category) { CleanCategory(category, d); });
  return CleanupResult::Done;
}

}  // namespace maintenance
