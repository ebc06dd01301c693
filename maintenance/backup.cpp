#include <string>

#include "maintenance/jobs.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace maintenance {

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

  for (const Category& category : Categories()) {
    if (!chosen.test(category.Number - 1)) continue;
    switch (category.Kind) {
      case ItemKind::Files:
        for (std::string_view name : category.Files) {
          if (name.empty()) break;
          platform::CopySingleFile(s + std::string(name), t + std::string(name));
        }
        break;
      case ItemKind::Folder:
        platform::CopyDirectory(s + std::string(category.Folder), t + std::string(category.Folder));
        break;
      case ItemKind::Pattern:
        platform::CopyFilesInto(platform::ListFiles(s, category.Pattern), t);
        break;
    }
    status(std::string(category.BackupMessage));
  }
  status(std::string(kBackupDone));
}

}  // namespace maintenance
