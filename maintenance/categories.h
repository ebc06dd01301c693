#pragma once

// The thirteen kinds of user data in a T0002 folder, one row each: its
// short caption (the window's check box, the command line's help), what the
// backup and the cleanup need to know of it (the names on disk) and its
// messages. Where the window puts its check boxes is the window's layout, in
// ui/MainLayout.h. Read only.

#include <array>
#include <bitset>
#include <span>
#include <string_view>

namespace maintenance {

enum class ItemKind {
  Files,    // a fixed list of single files
  Folder,   // one folder: the backup copies the tree, the cleanup empties its top level
  Pattern,  // the files directly in the prefix folder that match a mask
};

struct Category {
  int Number;                // 1 to 13
  std::string_view Caption;  // short, as the check boxes show it: "配色方案"
  ItemKind Kind;
  std::array<std::string_view, 6> Files;  // Files: the names, in order; unused slots empty
  std::string_view Folder;   // Folder: its name; Files of number 4: the folder the cleanup empties
  std::string_view Pattern;  // Pattern: the mask
  std::string_view BackupMessage;
  std::string_view CleanupMessage;
  bool StrictDelete = false;  // the cleanup reports a file it cannot delete, a missing one included

  // The file names of a Files category, in order, without the unused slots.
  constexpr std::span<const std::string_view> FileNames() const {
    std::size_t count = 0;
    while (count < Files.size() && !Files[count].empty()) ++count;
    return {Files.data(), count};
  }
};

inline constexpr int kCategoryCount = 13;

// The table, in number order (index 0 holds category 1).
const std::array<Category, kCategoryCount>& Categories();

// A set of chosen categories; bit n-1 stands for category n.
using CategorySet = std::bitset<kCategoryCount>;

inline constexpr std::string_view kBackupDone = "提示：所选项目全部备份完成！";
inline constexpr std::string_view kCleanupDone = "提示：所选项目全部清理完成！";

}  // namespace maintenance
