#pragma once

// The kinds of user data in a T0002 folder, one row each: its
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
  int Number;                // 1 to kCategoryCount, its row's place plus one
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

// The table, in number order (index 0 holds category 1). A new category is
// a new row here; the count and everything that walks the categories follow.
// clang-format off
inline constexpr auto kCategories = std::to_array<Category>({
    {1, "配色方案", ItemKind::Files, {"scheme.dat"}, {}, {},
     "提示：配色方案文件备份完成！", "提示：配色方案文件清理完成！", true},
    {2, "画线工具数据", ItemKind::Files, {"kvlline.dat"}, {}, {},
     "提示：画线工具数据备份完成！", "提示：画线工具数据清理完成！"},
    {3, "标记信息", ItemKind::Files, {"mark.dat"}, {}, {},
     "提示：标记数据备份完成！", "提示：标记数据清理完成！"},
    {4, "自定义公式等", ItemKind::Files,
     {"PriCS.dat", "PriDefault.dat", "PriGS.dat", "PriLoc.dat", "PriPack.dat", "PriPack_def.dat"},
     "gs_bak", {},
     "提示：自定义公式及指标模板等备份完成！", "提示：自定义公式及指标模板等清理完成！"},
    {5, "行情标签设置", ItemKind::Files, {"gridtab.dat"}, {}, {},
     "提示：行情标签设置备份完成！", "提示：行情标签设置清理完成！"},
    {6, "自选股等板块", ItemKind::Folder, {}, "blocknew", {},
     "提示：自选股等板块备份完成！", "提示：自选股等板块清理完成！"},
    {7, "定制版面", ItemKind::Folder, {}, "pad", {},
     "提示：定制版面备份完成！", "提示：定制版面清理完成！"},
    {8, "DLL函数", ItemKind::Folder, {}, "dlls", {},
     "提示：DLL函数备份完成！", "提示：DLL函数清理完成！"},
    {9, "股票池", ItemKind::Folder, {}, "tpool", {},
     "提示：股票池备份完成！", "提示：股票池清理完成！"},
    {10, "自定义数据", ItemKind::Folder, {}, "extdata", {},
     "提示：自定义数据备份完成！", "提示：自定义数据清理完成！"},
    {11, "条件选股方案", ItemKind::Pattern, {}, {}, "*.cos",
     "提示：条件选股方案备份完成！", "提示：条件选股方案清理完成！"},
    {12, "用户配置文件", ItemKind::Files, {"user.ini"}, {}, {},
     "提示：用户配置文件备份完成！", "提示：用户配置文件清理完成！"},
    {13, "自动选股", ItemKind::Files, {"fastxginfo.dat"}, {}, {},
     "提示：自动选股备份完成！", "提示：自动选股清理完成！"},
});
// clang-format on

inline constexpr int kCategoryCount = static_cast<int>(kCategories.size());

// Row n-1 holds category n: the number is the row's place plus one.
constexpr bool NumberedInOrder() {
  for (std::size_t i = 0; i < kCategories.size(); ++i)
    if (kCategories[i].Number != static_cast<int>(i) + 1) return false;
  return true;
}
static_assert(NumberedInOrder(), "the categories are numbered 1, 2, ... in table order");
static_assert(kCategories[3].FileNames().size() == 6 && kCategories[0].FileNames().size() == 1);

constexpr const std::array<Category, kCategories.size()>& Categories() { return kCategories; }

// A set of chosen categories; bit n-1 stands for category n.
using CategorySet = std::bitset<kCategoryCount>;

inline constexpr std::string_view kBackupDone = "提示：所选项目全部备份完成！";
inline constexpr std::string_view kCleanupDone = "提示：所选项目全部清理完成！";

}  // namespace maintenance
