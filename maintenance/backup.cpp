#include <string>

#include "maintenance/category_loop.h"
#include "maintenance/jobs.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace maintenance {

namespace {

// Copies one category from source prefix `s` to target prefix `t`.
void BackUpCategory(const Category& category, const std::string& s, const std::string& t) {
  switch (category.Kind) {
    case ItemKind::Files:
      for (std::string_view name : category.FileNames())
        platform::CopySingleFile(s + std::string(name), t + std::string(name));
      break;
    case ItemKind::Folder:
      platform::CopyDirectory(s + std::string(category.Folder), t + std::string(category.Folder));
      break;
    case ItemKind::Pattern:
      platform::CopyFilesInto(platform::ListFiles(s, category.Pattern), t);
      break;
  }
}

}  // namespace

std::string NewBackupTarget(std::string_view folderPrefix) {
  return std::string(folderPrefix) + platform::BackupStamp() + platform::kPathSeparator;
}

void Backup(std::string_view source, std::string_view target, const CategorySet& chosen,
            const StatusSink& status) {
  const std::string s(source);
  const std::string t(target);

  // The target exists before any category is looked at, also when none is
  // chosen; a target that cannot be made stops the backup here rather than
  // letting every copy fail unseen.
  if (!platform::DirectoryExists(t)) platform::ForceDirectories(t);

  detail::ForEachChosen(chosen, status, &Category::BackupMessage, kBackupDone,
                        [&](const Category& category) { BackUpCategory(category, s, t); });
}

}  // namespace maintenance
