#pragma once

// The main window's layout, written once as data: every control's name,
// place (96-DPI pixels relative to its parent), caption and tab order, the
// places of the category check boxes of both pages (their captions are the
// category table's), and the window's own texts.

#include <array>
#include <string_view>

#include "maintenance/categories.h"
#include "platform/widgets.h"

namespace layout {

using platform::ControlLayout;

constexpr std::string_view kFormName = "FormMain";
constexpr int kClientWidth = 488;
constexpr int kClientHeight = 252;
constexpr std::string_view kFormCaption = "Korvella数据维护工具";

constexpr ControlLayout kRzPage{"RzPage", {0, 0, 488, 233}, "", 0};

struct PageLayout {
  std::string_view Name;
  std::string_view Caption;
  bool TabVisible;
};
// In page order; only the backup and the cleanup page have a tab.
constexpr PageLayout kTabSheet3{"TabSheet3", "数据恢复", false};
constexpr PageLayout kTabSheet4{"TabSheet4", "数据备份", true};
constexpr PageLayout kTabSheet5{"TabSheet5", "本地数据", false};
constexpr PageLayout kTabSheet1{"TabSheet1", "数据清理", true};

// Backup page (TabSheet4).
constexpr ControlLayout kGBox11{"GBox11", {3, 3, 478, 49}, "路径选择（源为T0002目录）：", 0};
constexpr ControlLayout kBtn1From{"Btn1From", {163, 16, 75, 25}, "源路径", 0};
constexpr ControlLayout kBtn1To{"Btn1To", {399, 16, 75, 25}, "目标路径", 1};
constexpr ControlLayout kEd1From{"Ed1From", {8, 18, 149, 21}, "", 2};
constexpr ControlLayout kEd1To{"Ed1To", {244, 18, 149, 21}, "", 3};
constexpr ControlLayout kGBox12{"GBox12", {3, 58, 478, 111}, "请选择需要备份的数据：", 1};
constexpr ControlLayout kBtn1SelectAll{"Btn1SelectAll", {240, 175, 75, 25}, "全选", 2};
constexpr ControlLayout kBtn1SelectNone{"Btn1SelectNone", {321, 175, 75, 25}, "全不选", 3};
constexpr ControlLayout kBtn1Action{"Btn1Action", {402, 175, 75, 25}, "执行操作", 4};

// Cleanup page (TabSheet1).
constexpr ControlLayout kGBox31{"GBox31", {3, 3, 478, 49}, "路径选择（目标路径为T0002目录）：", 0};
constexpr ControlLayout kBtn3Dest{"Btn3Dest", {399, 16, 75, 25}, "目标路径", 0};
constexpr ControlLayout kEd3Dest{"Ed3Dest", {8, 18, 385, 21}, "", 1};
constexpr ControlLayout kGBox32{"GBox32", {3, 58, 478, 111}, "请选择需要清理的数据：", 1};
constexpr ControlLayout kBtn3Action{"Btn3Action", {402, 175, 75, 25}, "执行操作", 2};
constexpr ControlLayout kBtn3SelectAll{"Btn3SelectAll", {240, 175, 75, 25}, "全选", 3};
constexpr ControlLayout kBtn3SelectNone{"Btn3SelectNone", {321, 175, 75, 25}, "全不选", 4};

constexpr std::string_view kStatusBarName = "StatusBar";

// The check box of one data category, the same on both pages but for its
// name: place inside the category group box, tab order within it. Its
// caption is the category's (maintenance/categories.h). A grid of four
// columns and four rows filled in number order; category 13 alone is 97 wide.
struct CategoryBox {
  std::string_view BackupName;   // on the backup page, in GBox12
  std::string_view CleanupName;  // on the cleanup page, in GBox32
  platform::Rect Bounds;
  int TabOrder;
};
// Index 0 is category 1.
constexpr std::array<CategoryBox, maintenance::kCategoryCount> kCategoryBoxes = {{
    {"CBox101", "CBox301", {8, 18, 100, 17}, 4},
    {"CBox102", "CBox302", {114, 18, 100, 17}, 2},
    {"CBox103", "CBox303", {220, 18, 100, 17}, 5},
    {"CBox104", "CBox304", {326, 18, 100, 17}, 1},
    {"CBox105", "CBox305", {8, 41, 100, 17}, 6},
    {"CBox106", "CBox306", {114, 41, 100, 17}, 0},
    {"CBox107", "CBox307", {220, 41, 100, 17}, 7},
    {"CBox108", "CBox308", {326, 41, 100, 17}, 8},
    {"CBox109", "CBox309", {8, 64, 100, 17}, 9},
    {"CBox110", "CBox310", {114, 64, 100, 17}, 3},
    {"CBox111", "CBox311", {220, 64, 100, 17}, 10},
    {"CBox112", "CBox312", {326, 64, 100, 17}, 11},
    {"CBox113", "CBox313", {8, 87, 97, 17}, 12},
}};

// ---- texts -------------------------------------------------------------------

constexpr std::string_view kTitlePrefix = "Korvella数据维护工具 V";
constexpr std::string_view kStartHint = "提示：请在关闭Korvella软件后进行数据维护！";
constexpr std::string_view kPickSource = "请选择源Korvella路径";
constexpr std::string_view kPickTarget = "请选择目标Korvella路径";
// The title of the program's own message boxes.
constexpr std::string_view kMessageTitle = "系统提示";

// While a category of a job runs for a while: what the job does, the
// category's check-box caption, and the files it has done so far, as in
// 提示：正在备份自定义数据（已复制 120 个文件）.
struct ProgressWords {
  std::string_view Doing;  // before the caption
  std::string_view Done;   // before the number
};
constexpr ProgressWords kBackupProgress{"提示：正在备份", "已复制"};
constexpr ProgressWords kCleanupProgress{"提示：正在清理", "已删除"};
constexpr std::string_view kProgressFiles = "个文件";

}  // namespace layout
