#include "ui/Main.h"

#include <string>
#include <utility>

#include "maintenance/jobs.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "ui/version_text.h"

namespace {

using platform::ControlLayout;

// ---- the layout, in 96-DPI pixels relative to the parent --------------------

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
constexpr int kStatusPanelWidth = 50;

// The check boxes come from the table of categories: caption, position and
// tab order are the same on both pages, the name differs.
using BoxName = std::string_view maintenance::Category::*;

template <std::size_t... I>
std::array<platform::TCheckBox, sizeof...(I)> MakeCategoryBoxes(platform::TWinControl* groupBox,
                                                                BoxName name,
                                                                std::index_sequence<I...>) {
  const auto& table = maintenance::Categories();
  return {platform::TCheckBox(
      groupBox, ControlLayout{table[I].*name, table[I].Position, table[I].Caption, table[I].TabOrder})...};
}

std::array<platform::TCheckBox, maintenance::kCategoryCount> MakeCategoryBoxes(
    platform::TWinControl* groupBox, BoxName name) {
  return MakeCategoryBoxes(groupBox, name, std::make_index_sequence<maintenance::kCategoryCount>());
}

// ---- texts ------------------------------------------------------------------

constexpr std::string_view kTitlePrefix = "Korvella数据维护工具 V";
constexpr std::string_view kStartHint = "提示：请在关闭Korvella软件后进行数据维护！";
constexpr std::string_view kPickSource = "请选择源Korvella路径";
constexpr std::string_view kPickTarget = "请选择目标Korvella路径";

}  // namespace

TFormMain::TFormMain()
    : TForm(kFormName, kClientWidth, kClientHeight, kFormCaption),
      RzPage(this, kRzPage),
      TabSheet3(&RzPage, kTabSheet3.Name, kTabSheet3.Caption, kTabSheet3.TabVisible),
      TabSheet4(&RzPage, kTabSheet4.Name, kTabSheet4.Caption, kTabSheet4.TabVisible),
      TabSheet5(&RzPage, kTabSheet5.Name, kTabSheet5.Caption, kTabSheet5.TabVisible),
      TabSheet1(&RzPage, kTabSheet1.Name, kTabSheet1.Caption, kTabSheet1.TabVisible),
      GBox11(&TabSheet4, kGBox11),
      Btn1From(&GBox11, kBtn1From, [this] { Btn1FromClick(); }),
      Btn1To(&GBox11, kBtn1To, [this] { Btn1ToClick(); }),
      Ed1From(&GBox11, kEd1From),
      Ed1To(&GBox11, kEd1To),
      GBox12(&TabSheet4, kGBox12),
      CBox1(MakeCategoryBoxes(&GBox12, &maintenance::Category::BackupBox)),
      Btn1SelectAll(&TabSheet4, kBtn1SelectAll, [this] { Btn1SelectAllClick(); }),
      Btn1SelectNone(&TabSheet4, kBtn1SelectNone, [this] { Btn1SelectNoneClick(); }),
      Btn1Action(&TabSheet4, kBtn1Action, [this] { Btn1ActionClick(); }),
      GBox31(&TabSheet1, kGBox31),
      Btn3Dest(&GBox31, kBtn3Dest, [this] { Btn3DestClick(); }),
      Ed3Dest(&GBox31, kEd3Dest),
      GBox32(&TabSheet1, kGBox32),
      CBox3(MakeCategoryBoxes(&GBox32, &maintenance::Category::CleanupBox)),
      Btn3Action(&TabSheet1, kBtn3Action, [this] { Btn3ActionClick(); }),
      Btn3SelectAll(&TabSheet1, kBtn3SelectAll, [this] { Btn3SelectAllClick(); }),
      Btn3SelectNone(&TabSheet1, kBtn3SelectNone, [this] { Btn3SelectNoneClick(); }),
      StatusBar(this, kStatusBarName, kStatusPanelWidth) {
  // The layout leaves the cleanup page in front; showing the window brings
  // the backup page forward.
  RzPage.SetActivePage(&TabSheet1);
  OnShow = [this] { FormShow(); };
}

void TFormMain::FormShow() {
  const std::string exe = platform::ExecutablePath();
  SetCaption(std::string(kTitlePrefix) + GetFileVersionText(exe));
  Ed1To.SetText(maintenance::NewBackupTarget(platform::ExtractFilePath(exe)));
  StatusBar.SetPanelText(0, kStartHint);
  RzPage.SetActivePage(&TabSheet4);
}

void TFormMain::Btn1SelectAllClick() {
  for (auto& box : CBox1) box.SetChecked(true);
}

void TFormMain::Btn1SelectNoneClick() {
  for (auto& box : CBox1) box.SetChecked(false);
}

void TFormMain::Btn3SelectAllClick() {
  for (auto& box : CBox3) box.SetChecked(true);
}

void TFormMain::Btn3SelectNoneClick() {
  for (auto& box : CBox3) box.SetChecked(false);
}

void TFormMain::Btn1ActionClick() {
  maintenance::CategorySet chosen;
  for (std::size_t i = 0; i < CBox1.size(); ++i) chosen.set(i, CBox1[i].Checked());
  maintenance::Backup(Ed1From.Text(), Ed1To.Text(), chosen, [this](const std::string& text) {
    StatusBar.SetPanelText(0, text);
    StatusBar.Repaint();
  });
}

void TFormMain::Btn3ActionClick() {
  maintenance::CategorySet chosen;
  for (std::size_t i = 0; i < CBox3.size(); ++i) chosen.set(i, CBox3[i].Checked());
  const auto result = maintenance::Cleanup(Ed3Dest.Text(), chosen, [this](const std::string& text) {
    StatusBar.SetPanelText(0, text);
    StatusBar.Repaint();
  });
  if (result == maintenance::CleanupResult::Refused)
    platform::ShowErrorMessage(maintenance::kNoPathChosen, maintenance::kMessageTitle);
}

void TFormMain::Btn1FromClick() {
  std::string directory = "";
  if (platform::SelectDirectory(kPickSource, "", directory))
    Ed1From.SetText(directory + platform::kPathSeparator);
  else
    platform::ShowErrorMessage(maintenance::kNoPathChosen, maintenance::kMessageTitle);
}

void TFormMain::Btn1ToClick() {
  std::string directory = "";
  if (platform::SelectDirectory(kPickTarget, "", directory))
    Ed1To.SetText(maintenance::NewBackupTarget(directory + platform::kPathSeparator));
  else
    platform::ShowErrorMessage(maintenance::kNoPathChosen, maintenance::kMessageTitle);
}

void TFormMain::Btn3DestClick() {
  std::string directory = "";
  if (platform::SelectDirectory(kPickTarget, "", directory))
    Ed3Dest.SetText(directory + platform::kPathSeparator);
  else
    platform::ShowErrorMessage(maintenance::kNoPathChosen, maintenance::kMessageTitle);
}
