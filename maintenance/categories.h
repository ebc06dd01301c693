#pragma once

// The thirteen kinds of user data in a T0002 folder, with everything the
// window, the backup and the cleanup need to know of each. Read only.

#include <array>
#include <bitset>
#include <string_view>

#include "platform/widgets.h"

namespace maintenance {

enum class ItemKind {
  Files,    // a fixed list of single files
  Folder,   // one folder: the backup copies the tree, the cleanup empties its top level
  Pattern,  // the files directly in the prefix folder that match a mask
};

struct Category {
  int Number;                     // 1 to 13
  std::string_view Caption;       // check-box caption
  std::string_view BackupBox;     // name of the backup page's check box
  std::string_view CleanupBox;    // name of the cleanup page's check box
  platform::Rect Position;        // inside the category group box
  int TabOrder;                   // within the group box, the same on both pages
  ItemKind Kind;
  std::array<std::string_view, 6> Files;  // Files: the names, in order; unused slots empty
  std::string_view Folder;        // Folder: its name; Files of number 4: the folder the cleanup empties
  std::string_view Pattern;       // Pattern: the mask
  std::string_view BackupMessage;
  std::string_view CleanupMessage;
  bool StrictDelete = false;      // the cleanup reports a file it cannot delete, a missing one included
};

inline constexpr int kCategoryCount = 13;

// The table, in number order (index 0 holds category 1).
const std::array<Category, kCategoryCount>& Categories();

// A set of chosen categories; bit n-1 stands for category n.
using CategorySet = std::bitset<kCategoryCount>;

inline constexpr std::string_view kBackupDone = "提示：所选项目全部备份完成！";
inline constexpr std::string_view kCleanupDone = "提示：所选项目全部清理完成！";

// The program's own message for a missing folder choice, and the title of
// the program's own message boxes.
inline constexpr std::string_view kNoPathChosen = "没有选择路径";
inline constexpr std::string_view kMessageTitle = "系统提示";

}  // namespace maintenance
