/*
 * Keeps the category rows as a compile-time table and hands it out by constant reference, so code
 * that walks the categories reads names, kinds and messages from one place. The row's kind decides
 * which of the name fields counts: the file list, the folder or the mask. A compile-time check on
 * two rows confirms that unused file slots are left out of the count.
 */
#include "maintenance/categories.h"

namespace maintenance {

namespace {

using K = ItemKind;

// clang-format off
constexpr std::array<Category, kCategoryCount> kTable = {{
    {1, "配色方案", K::Files, {"scheme.dat"}, {}, {},
     "提示：配色方案文件备份完成！", "提示：配色方案文件清理完成！", true},
    {2, "画线工具数据", K::Files, {"kvlline.dat"}, {}, {},
     "提示：画线工具数据备份完成！", "提示：画线工具数据清理完成！"},
    {3, "标记信息", K::Files, {"mark.dat"}, {}, {},
     "提示：标记数据备份完成！", "提示：标记数据清理完成！"},
    {4, "自定义公式等", K::Files,
     {"PriCS.dat", "PriDefault.dat", "PriGS.dat", "PriLoc.dat", "PriPack.dat", "PriPack_def.dat"},
     "gs_bak", {},
     "提示：自定义公式及指标模板等备份完成！", "提示：自定义公式及指标模板等清理完成！"},
    {5, "行情标签设置", K::Files, {"gridtab.dat"}, {}, {},
     "提示：行情标签设置备份完成！", "提示：行情标签设置清理完成！"},
    {6, "自选股等板块", K::Folder, {}, "blocknew", {},
     "提示：自选股等板块备份完成！", "提示：自选股等板块清理完成！"},
    {7, "定制版面", K::Folder, {}, "pad", {},
     "提示：定制版面备份完成！", "提示：定制版面清理完成！"},
    {8, "DLL函数", K::Folder, {}, "dlls", {},
     "提示：DLL函数备份完成！", "提示：DLL函数清理完成！"},
    {9, "股票池", K::Folder, {}, "tpool", {},
     "提示：股票池备份完成！", "提示：股票池清理完成！"},
    {10, "自定义数据", K::Folder, {}, "extdata", {},
     "提示：自定义数据备份完成！", "提示：自定义数据清理完成！"},
    {11, "条件选股方案", K::Pattern, {}, {}, "*.cos",
     "提示：条件选股方案备份完成！", "提示：条件选股方案清理完成！"},
    {12, "用户配置文件", K::Files, {"user.ini"}, {}, {},
     "提示：用户配置文件备份完成！", "提示：用户配置文件清理完成！"},
    {13, "自动选股", K::Files, {"fastxginfo.dat"}, {}, {},
     "提示：自动选股备份完成！", "提示：自动选股清理完成！"},
}};
// clang-format on

static_assert(kTable[3].FileNames().size() == 6 && kTable[0].FileNames().size() == 1);

}  // namespace

// The table lives as long as the program, so references to its rows and views of its texts stay
// valid.
const std::array<Category, kCategoryCount>& Categories() { return kTable; }

}  // namespace maintenance
