/*
 * Asks the file layer, afresh on each call, whether the names a category gives exist below a
 * prefix, and gathers the yes answers into a set with bit Number - 1 per category.
 */
#include "maintenance/presence.h"

#include <string>

#include "platform/files.h"

namespace maintenance {

bool CategoryPresent(const Category& category, std::string_view prefix) {
  const std::string p(prefix);
  switch (category.Kind) {
    case ItemKind::Files:
      // One file is enough: of three names with the second present, the third is not tested.
      for (std::string_view name : category.FileNames())
        if (platform::FileExists(p + std::string(name))) return true;
      return false;
    case ItemKind::Folder:
      return platform::DirectoryExists(p + std::string(category.Folder));
    case ItemKind::Pattern:
      try {
        return !platform::ListFiles(p, category.Pattern).empty();
      } catch (const platform::Failure&) {
        return false;
      }
  }
  return false;
}

CategorySet PresentCategories(std::string_view prefix) {
  CategorySet present;
  for (const Category& category : Categories())
    if (CategoryPresent(category, prefix))
      present.set(static_cast<std::size_t>(category.Number - 1));
  return present;
}

}  // namespace maintenance
