// The main window on the real widgets of the back end: what it shows after
// start, its layout, the selection buttons, the two jobs run from their
// buttons, what the window does while a long one runs, the error box, and
// folder selection with the picker answered as a user would. What only the
// Qt back end's own picker does is in folder_picker_test.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "maintenance/jobs.h"
#include "maintenance/record.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/testing/faults.h"
#include "platform/testing/window_driver.h"
#include "platform/widgets.h"
#include "support/temp_tree.h"
#include "ui/Main.h"

namespace {

using platform::Rect;
using platform::TButton;
using platform::TCheckBox;
using platform::TEdit;
using platform::testing::BoxAnswerer;
using platform::testing::BoxSeen;
using platform::testing::PickerAnswerer;
using testsupport::TempDir;

// The test program carries a version record of its own with this file
// version (see tests/CMakeLists.txt).
constexpr std::string_view kTitle = "Korvella数据维护工具 V2.10.0.7";
// The application title derived from the test program's name.
constexpr std::string_view kApplicationTitle = "main_window_test";
constexpr std::string_view kStartHint = "提示：请在关闭Korvella软件后进行数据维护！";
constexpr std::string_view kPickSource = "请选择源Korvella路径";
constexpr std::string_view kPickTarget = "请选择目标Korvella路径";
constexpr std::string_view kMessageTitle = "系统提示";

const std::string kSep(1, platform::kPathSeparator);
const bool kWindows = platform::kPathSeparator == '\\';

// If `text` is `prefix`, fourteen digits and a separator, the digits; else
// nullopt.
std::optional<std::string> StampAfter(const std::string& text, const std::string& prefix) {
  if (text.size() != prefix.size() + 15 || text.compare(0, prefix.size(), prefix) != 0 ||
      text.back() != platform::kPathSeparator)
    return std::nullopt;
  std::string stamp = text.substr(prefix.size(), 14);
  for (char c : stamp)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return stamp;
}

class MainWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::testing::InitializeForTests(); }

  void SetUp() override {
    stampBeforeShow_ = platform::BackupStamp();
    form_ = std::make_unique<TFormMain>();
    form_->Show();
    platform::Application().ProcessMessages();
    stampAfterShow_ = platform::BackupStamp();
  }

  void TearDown() override {
    form_.reset();
    platform::Application().ProcessMessages();
  }

  TFormMain& Form() { return *form_; }

  using Boxes = std::array<TCheckBox, maintenance::kCategoryCount>;
  // The check box of category `number` on a page (CBox1nn, CBox3nn).
  static TCheckBox& Box(Boxes& boxes, int number) {
    return boxes.at(static_cast<std::size_t>(number - 1));
  }
  // The numbers of the categories whose boxes are ticked, in order.
  static std::vector<int> Ticked(const Boxes& boxes) {
    std::vector<int> ticked;
    for (const TCheckBox& box : boxes)
      if (box.Checked()) ticked.push_back(std::stoi(box.Name().substr(box.Name().size() - 2)));
    return ticked;
  }
  static inline const std::vector<int> kNone = {};
  static inline const std::vector<int> kAll = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

  void ExpectOneBox(const BoxAnswerer& boxes, std::string_view text, std::string_view title) {
    ASSERT_EQ(boxes.Seen().size(), 1u);
    const BoxSeen& box = boxes.Seen().front();
    EXPECT_EQ(box.Text, text);
    EXPECT_EQ(box.Title, title);
    EXPECT_TRUE(box.ErrorIcon);
    EXPECT_TRUE(box.OkButtonOnly);
    EXPECT_TRUE(box.OwnerDisabled);
  }

  std::string stampBeforeShow_;
  std::string stampAfterShow_;

 private:
  std::unique_ptr<TFormMain> form_;
};

TEST_F(MainWindow, ShowsTheStartState) {
  TFormMain& f = Form();
  EXPECT_TRUE(f.Showing());
  EXPECT_EQ(f.Caption(), kTitle);

  // A fresh backup folder beside the executable, named by the time of showing.
  const std::string exeFolder = platform::ExtractFilePath(platform::ExecutablePath());
  ASSERT_FALSE(exeFolder.empty());
  EXPECT_EQ(exeFolder.back(), platform::kPathSeparator);
  const auto stamp = StampAfter(f.Ed1To.Text(), exeFolder);
  ASSERT_TRUE(stamp) << f.Ed1To.Text();
  EXPECT_GE(*stamp, stampBeforeShow_);
  EXPECT_LE(*stamp, stampAfterShow_);

  EXPECT_EQ(f.Ed1From.Text(), "");
  EXPECT_EQ(f.Ed3Dest.Text(), "");
  EXPECT_EQ(f.StatusBar.PanelText(0), kStartHint);
  EXPECT_EQ(Ticked(f.CBox1), kNone);
  EXPECT_EQ(Ticked(f.CBox3), kNone);

  // The backup page in front, although the layout leaves the cleanup page
  // active; the two hidden pages have no tab.
  EXPECT_EQ(f.RzPage.ActivePage(), &f.TabSheet4);
  EXPECT_EQ(platform::testing::VisibleTabCaptions(f.RzPage),
            (std::vector<std::string>{"数据备份", "数据清理"}));
  EXPECT_TRUE(f.TabSheet4.Showing());
  EXPECT_TRUE(f.Btn1Action.Showing());
  EXPECT_TRUE(Box(f.CBox1, 13).Showing());
  EXPECT_FALSE(f.TabSheet1.Showing());
  EXPECT_FALSE(f.Btn3Action.Showing());
  EXPECT_FALSE(f.TabSheet3.Showing());
  EXPECT_FALSE(f.TabSheet5.Showing());
}

TEST_F(MainWindow, PagesInTheirOrder) {
  TFormMain& f = Form();
  struct Page {
    const platform::TRzTabSheet* sheet;
    std::string_view name;
    std::string_view caption;
    bool tabVisible;
  };
  const Page pages[] = {
      {&f.TabSheet3, "TabSheet3", "数据恢复", false},
      {&f.TabSheet4, "TabSheet4", "数据备份", true},
      {&f.TabSheet5, "TabSheet5", "本地数据", false},
      {&f.TabSheet1, "TabSheet1", "数据清理", true},
  };
  ASSERT_EQ(f.RzPage.Pages().size(), std::size(pages));
  for (std::size_t i = 0; i < std::size(pages); ++i) {
    SCOPED_TRACE(pages[i].name);
    EXPECT_EQ(f.RzPage.Pages()[i], pages[i].sheet);
    EXPECT_EQ(pages[i].sheet->Name(), pages[i].name);
    EXPECT_EQ(pages[i].sheet->Caption(), pages[i].caption);
    EXPECT_EQ(pages[i].sheet->TabVisible(), pages[i].tabVisible);
    EXPECT_EQ(pages[i].sheet->PageControl(), &f.RzPage);
    EXPECT_EQ(pages[i].sheet->Parent(), &f.RzPage);
  }
}

// Every control where the layout puts it, in 96-DPI pixels relative to its
// parent, with its caption and tab order.
TEST_F(MainWindow, LayoutAt96Dpi) {
  TFormMain& f = Form();
  EXPECT_EQ(f.Name(), "FormMain");
  EXPECT_EQ(f.ClientWidth(), 488);
  EXPECT_EQ(f.ClientHeight(), 252);
  EXPECT_EQ(f.RzPage.FixedDimension(), 19);

  struct Expected {
    const platform::TControl* control;
    std::string_view name;
    std::string_view parent;
    Rect bounds;
    std::optional<std::string_view> caption;  // nullopt: the control has none
    std::optional<int> tabOrder;
  };
  const Expected controls[] = {
      {&f.RzPage, "RzPage", "FormMain", {0, 0, 488, 233}, std::nullopt, 0},
      {&f.StatusBar, "StatusBar", "FormMain", {0, 233, 488, 19}, std::nullopt, std::nullopt},
      {&f.GBox11, "GBox11", "TabSheet4", {3, 3, 478, 49}, "路径选择（源为T0002目录）：", 0},
      {&f.Btn1From, "Btn1From", "GBox11", {163, 16, 75, 25}, "源路径", 0},
      {&f.Btn1To, "Btn1To", "GBox11", {399, 16, 75, 25}, "目标路径", 1},
      {&f.Ed1From, "Ed1From", "GBox11", {8, 18, 149, 21}, std::nullopt, 2},
      {&f.Ed1To, "Ed1To", "GBox11", {244, 18, 149, 21}, std::nullopt, 3},
      {&f.GBox12, "GBox12", "TabSheet4", {3, 58, 478, 111}, "请选择需要备份的数据：", 1},
      {&f.Btn1SelectAll, "Btn1SelectAll", "TabSheet4", {240, 175, 75, 25}, "全选", 2},
      {&f.Btn1SelectNone, "Btn1SelectNone", "TabSheet4", {321, 175, 75, 25}, "全不选", 3},
      {&f.Btn1Action, "Btn1Action", "TabSheet4", {402, 175, 75, 25}, "执行操作", 4},
      {&f.GBox31, "GBox31", "TabSheet1", {3, 3, 478, 49}, "路径选择（目标路径为T0002目录）：", 0},
      {&f.Btn3Dest, "Btn3Dest", "GBox31", {399, 16, 75, 25}, "目标路径", 0},
      {&f.Ed3Dest, "Ed3Dest", "GBox31", {8, 18, 385, 21}, std::nullopt, 1},
      {&f.GBox32, "GBox32", "TabSheet1", {3, 58, 478, 111}, "请选择需要清理的数据：", 1},
      {&f.Btn3Action, "Btn3Action", "TabSheet1", {402, 175, 75, 25}, "执行操作", 2},
      {&f.Btn3SelectAll, "Btn3SelectAll", "TabSheet1", {240, 175, 75, 25}, "全选", 3},
      {&f.Btn3SelectNone, "Btn3SelectNone", "TabSheet1", {321, 175, 75, 25}, "全不选", 4},
  };
  for (const Expected& e : controls) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.control->Name(), e.name);
    ASSERT_NE(e.control->Parent(), nullptr);
    EXPECT_EQ(e.control->Parent()->Name(), e.parent);
    EXPECT_EQ(e.control->BoundsRect(), e.bounds);
    if (e.caption) {
      EXPECT_EQ(e.control->Caption(), *e.caption);
    }
    if (e.tabOrder) {
      EXPECT_EQ(e.control->TabOrder(), *e.tabOrder);
    }
  }

  // The category boxes: a grid of four columns, the same on both pages.
  struct Box {
    std::string_view backup;
    std::string_view cleanup;
    std::string_view caption;
    Rect bounds;
    int tabOrder;
  };
  const Box boxes[] = {
      {"CBox101", "CBox301", "配色方案", {8, 18, 100, 17}, 4},
      {"CBox102", "CBox302", "画线工具数据", {114, 18, 100, 17}, 2},
      {"CBox103", "CBox303", "标记信息", {220, 18, 100, 17}, 5},
      {"CBox104", "CBox304", "自定义公式等", {326, 18, 100, 17}, 1},
      {"CBox105", "CBox305", "行情标签设置", {8, 41, 100, 17}, 6},
      {"CBox106", "CBox306", "自选股等板块", {114, 41, 100, 17}, 0},
      {"CBox107", "CBox307", "定制版面", {220, 41, 100, 17}, 7},
      {"CBox108", "CBox308", "DLL函数", {326, 41, 100, 17}, 8},
      {"CBox109", "CBox309", "股票池", {8, 64, 100, 17}, 9},
      {"CBox110", "CBox310", "自定义数据", {114, 64, 100, 17}, 3},
      {"CBox111", "CBox311", "条件选股方案", {220, 64, 100, 17}, 10},
      {"CBox112", "CBox312", "用户配置文件", {326, 64, 100, 17}, 11},
      {"CBox113", "CBox313", "自动选股", {8, 87, 97, 17}, 12},
  };
  ASSERT_EQ(std::size(boxes), f.CBox1.size()) << "a row for each category's boxes";
  for (std::size_t i = 0; i < std::size(boxes); ++i) {
    for (const auto& [control, name, parent] :
         {std::tuple{&f.CBox1[i], boxes[i].backup, &f.GBox12},
          std::tuple{&f.CBox3[i], boxes[i].cleanup, &f.GBox32}}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(control->Name(), name);
      EXPECT_EQ(control->Parent(), parent);
      EXPECT_EQ(control->BoundsRect(), boxes[i].bounds);
      EXPECT_EQ(control->Caption(), boxes[i].caption);
      EXPECT_EQ(control->TabOrder(), boxes[i].tabOrder);
    }
  }
}

std::string Text(const Rect& r) {
  return std::to_string(r.Left) + "," + std::to_string(r.Top) + " " + std::to_string(r.Width) +
         "x" + std::to_string(r.Height);
}

bool Inside(const Rect& inner, const Rect& outer) {
  return inner.Left >= outer.Left && inner.Top >= outer.Top &&
         inner.Left + inner.Width <= outer.Left + outer.Width &&
         inner.Top + inner.Height <= outer.Top + outer.Height;
}

// Every control the user sees lies inside its parent's client area, where
// nothing of the parent's own is drawn: no group box's frame or caption is
// covered or cut off by what it holds or by the page, no page covers the
// page control's frame or tabs. The places are the layout's; what is
// checked is where the back end puts the client areas they are relative to.
TEST_F(MainWindow, EveryControlLiesInsideItsParentsClientArea) {
  TFormMain& f = Form();
  for (platform::TRzTabSheet* page : {&f.TabSheet4, &f.TabSheet1}) {
    SCOPED_TRACE(page->Name());
    f.RzPage.SetActivePage(page);
    platform::Application().ProcessMessages();
    std::vector<std::string> seen;
    std::vector<const platform::TWinControl*> containers{&f};
    while (!containers.empty()) {
      const platform::TWinControl* parent = containers.back();
      containers.pop_back();
      const Rect area = platform::testing::ClientArea(*parent);
      for (const platform::TControl* control : parent->Controls()) {
        if (!control->Showing()) continue;
        seen.push_back(control->Name());
        EXPECT_TRUE(Inside(control->BoundsRect(), area))
            << control->Name() << " at " << Text(control->BoundsRect()) << " outside "
            << parent->Name() << "'s client area " << Text(area);
        if (const auto* holder = dynamic_cast<const platform::TWinControl*>(control))
          containers.push_back(holder);
      }
    }
    // The page and the controls deepest inside it were among those seen.
    const std::string digit = page == &f.TabSheet4 ? "1" : "3";
    for (const std::string& name : {page->Name(), "CBox" + digit + "01", "CBox" + digit + "13"})
      EXPECT_NE(std::find(seen.begin(), seen.end(), name), seen.end()) << name;
  }
}

// Select all and select none act on their own page only, and touch neither
// the folder boxes nor the status line.
TEST_F(MainWindow, SelectionButtonsActOnTheirOwnPage) {
  TFormMain& f = Form();
  f.Ed1From.SetText("from");
  f.Ed1To.SetText("to");
  f.Ed3Dest.SetText("dest");
  Box(f.CBox1, 3).SetChecked(true);
  Box(f.CBox3, 8).SetChecked(true);

  struct Step {
    std::string_view press;
    TButton TFormMain::*button;
    platform::TRzTabSheet TFormMain::*page;
    std::vector<int> backup;  // the ticked categories after the press
    std::vector<int> cleanup;
  };
  const Step steps[] = {
      {"Btn1SelectAll", &TFormMain::Btn1SelectAll, &TFormMain::TabSheet4, kAll, {8}},
      {"Btn3SelectAll", &TFormMain::Btn3SelectAll, &TFormMain::TabSheet1, kAll, kAll},
      {"Btn3SelectNone", &TFormMain::Btn3SelectNone, &TFormMain::TabSheet1, kAll, kNone},
      {"Btn3SelectNone again", &TFormMain::Btn3SelectNone, &TFormMain::TabSheet1, kAll, kNone},
      {"Btn1SelectNone", &TFormMain::Btn1SelectNone, &TFormMain::TabSheet4, kNone, kNone},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.press);
    f.RzPage.SetActivePage(&(f.*step.page));
    (f.*step.button).Click();
    EXPECT_EQ(Ticked(f.CBox1), step.backup);
    EXPECT_EQ(Ticked(f.CBox3), step.cleanup);
    EXPECT_EQ(f.Ed1From.Text(), "from");
    EXPECT_EQ(f.Ed1To.Text(), "to");
    EXPECT_EQ(f.Ed3Dest.Text(), "dest");
    EXPECT_EQ(f.StatusBar.PanelText(0), kStartHint);
  }
}

TEST_F(MainWindow, SwitchingTabsKeepsBoxesAndTicks) {
  TFormMain& f = Form();
  f.Ed1From.SetText("源");
  Box(f.CBox1, 2).SetChecked(true);
  Box(f.CBox1, 13).SetChecked(true);

  f.RzPage.SetActivePage(&f.TabSheet1);
  EXPECT_TRUE(f.TabSheet1.Showing());
  EXPECT_FALSE(f.TabSheet4.Showing());
  f.Ed3Dest.SetText("清理");
  Box(f.CBox3, 5).SetChecked(true);

  // A page without a tab cannot be brought forward.
  f.RzPage.SetActivePage(&f.TabSheet3);
  EXPECT_FALSE(f.TabSheet3.Showing());

  f.RzPage.SetActivePage(&f.TabSheet4);
  EXPECT_TRUE(f.TabSheet4.Showing());
  EXPECT_FALSE(f.TabSheet1.Showing());
  EXPECT_FALSE(f.TabSheet3.Showing());
  EXPECT_FALSE(f.TabSheet5.Showing());
  EXPECT_EQ(platform::testing::VisibleTabCaptions(f.RzPage),
            (std::vector<std::string>{"数据备份", "数据清理"}));

  EXPECT_EQ(Ticked(f.CBox1), (std::vector<int>{2, 13}));
  EXPECT_EQ(Ticked(f.CBox3), (std::vector<int>{5}));
  EXPECT_EQ(f.Ed1From.Text(), "源");
  EXPECT_EQ(f.Ed3Dest.Text(), "清理");
}

TEST_F(MainWindow, BackupButtonCopiesTheTickedCategories) {
  TempDir source, target;
  testsupport::WriteFile(source / "scheme.dat", "scheme");
  testsupport::MakeDirs(source / "blocknew/sub");
  testsupport::WriteFile(source / "blocknew/zxg.blk", "zxg");
  testsupport::WriteFile(source / "blocknew/sub/x.blk", "x");
  testsupport::WriteFile(source / "a.cos", "cos");
  testsupport::WriteFile(source / "user.ini", "ini");

  TFormMain& f = Form();
  f.Ed1From.SetText(source.Prefix());
  f.Ed1To.SetText(target.Prefix() + "备份" + kSep);
  Box(f.CBox1, 1).SetChecked(true);   // scheme.dat
  Box(f.CBox1, 6).SetChecked(true);   // blocknew
  Box(f.CBox1, 11).SetChecked(true);  // *.cos
  BoxAnswerer boxes;
  f.Btn1Action.Click();

  EXPECT_TRUE(boxes.Seen().empty());
  EXPECT_EQ(f.StatusBar.PanelText(0), maintenance::kBackupDone);
  const std::string copy = target / "备份";
  EXPECT_EQ(testsupport::ListBackup(copy),
            (std::vector<std::string>{"a.cos", "blocknew/", "blocknew/sub/", "blocknew/sub/x.blk",
                                      "blocknew/zxg.blk", "scheme.dat"}));
  EXPECT_EQ(testsupport::ReadFile(copy + kSep + "scheme.dat"), "scheme");
  EXPECT_EQ(testsupport::ReadFile(copy + kSep + "blocknew" + kSep + "sub" + kSep + "x.blk"), "x");
}

TEST_F(MainWindow, CleanupButtonDeletesTheTickedCategories) {
  TempDir t0002;
  testsupport::WriteFile(t0002 / "scheme.dat", "scheme");
  testsupport::WriteFile(t0002 / "mark.dat", "mark");
  testsupport::MakeDirs(t0002 / "blocknew/sub");
  testsupport::WriteFile(t0002 / "blocknew/zxg.blk", "zxg");
  testsupport::WriteFile(t0002 / "blocknew/sub/x.blk", "x");
  testsupport::WriteFile(t0002 / "user.ini", "ini");

  TFormMain& f = Form();
  f.RzPage.SetActivePage(&f.TabSheet1);
  f.Ed3Dest.SetText(t0002.Prefix());
  Box(f.CBox3, 1).SetChecked(true);  // scheme.dat
  Box(f.CBox3, 6).SetChecked(true);  // the files directly in blocknew
  BoxAnswerer boxes;
  f.Btn3Action.Click();

  EXPECT_TRUE(boxes.Seen().empty());
  EXPECT_EQ(f.StatusBar.PanelText(0), maintenance::kCleanupDone);
  EXPECT_EQ(testsupport::ListTree(t0002.Path()),
            (std::vector<std::string>{"blocknew/", "blocknew/sub/", "blocknew/sub/x.blk",
                                      "mark.dat", "user.ini"}));
}

// Every press of the backup button backs up into a folder of its own while
// the target box holds the prefix the program made, even within one second;
// a target the user typed is used as typed and merged into.
TEST_F(MainWindow, EachBackupOfTheMadeTargetGetsAFolderOfItsOwn) {
  TempDir source, targets;
  testsupport::WriteFile(source / "user.ini", "v1");
  TFormMain& f = Form();
  f.Ed1From.SetText(source.Prefix());
  Box(f.CBox1, 12).SetChecked(true);  // user.ini
  // As the program makes it when shown and by Btn1To: a folder, a stamp, a separator.
  f.Ed1To.SetText(maintenance::NewBackupTarget(targets.Prefix()));
  BoxAnswerer boxes;
  f.Btn1Action.Click();
  const std::string first = f.Ed1To.Text();
  testsupport::WriteFile(source / "user.ini", "v2");
  f.Btn1Action.Click();
  const std::string second = f.Ed1To.Text();

  EXPECT_NE(second, first);
  EXPECT_TRUE(StampAfter(second, targets.Prefix())) << second;
  EXPECT_EQ(testsupport::ReadFile(first + "user.ini"), "v1") << "the first backup is kept";
  EXPECT_EQ(testsupport::ReadFile(second + "user.ini"), "v2");
  EXPECT_EQ(testsupport::ListTree(targets.Path()).size(), 8u)
      << "two folders, a user.ini and the record's two files in each";

  const std::string typed = targets.Prefix() + "mine" + kSep;
  platform::testing::TypeText(f.Ed1To, typed);
  EXPECT_EQ(f.Ed1To.Text(), typed);
  f.Btn1Action.Click();
  testsupport::WriteFile(source / "user.ini", "v3");
  f.Btn1Action.Click();
  EXPECT_EQ(f.Ed1To.Text(), typed) << "a typed target is used as typed";
  EXPECT_EQ(testsupport::ReadFile(typed + "user.ini"), "v3");
  EXPECT_EQ(testsupport::ListTree(targets.Path()).size(), 12u) << "and merged into";
  EXPECT_TRUE(boxes.Seen().empty());
}

// A backup into the target the program made that fails before it copies
// anything leaves no folder: a source that is not there fails before the
// folder is claimed, and a claimed folder that the job then wrote nothing
// into (its first category's folder missing) is removed again. One that
// failed after a copy stays, with its record saying failed.
TEST_F(MainWindow, AFailedStartLeavesNoFolderInTheMadeTarget) {
  TempDir source, targets;
  testsupport::WriteFile(source / "user.ini", "ini");
  TFormMain& f = Form();
  Box(f.CBox1, 6).SetChecked(true);  // blocknew is missing
  Box(f.CBox1, 12).SetChecked(true);
  BoxAnswerer boxes;
  for (const std::string& from : {source / "missing" + kSep, source.Prefix()}) {
    SCOPED_TRACE(from);
    f.Ed1From.SetText(from);
    f.Ed1To.SetText(maintenance::NewBackupTarget(targets.Prefix()));
    f.Btn1Action.Click();
    EXPECT_EQ(testsupport::ListTree(targets.Path()), std::vector<std::string>{});
  }
  EXPECT_EQ(boxes.Seen().size(), 2u);

  Box(f.CBox1, 6).SetChecked(false);
  Box(f.CBox1, 1).SetChecked(true);  // scheme.dat is missing: skipped, 12 is copied
  testsupport::MakeDirs(source / "pad");
  Box(f.CBox1, 7).SetChecked(true);
  testsupport::WriteFile(source / "pad/a.sp", "a");
  f.Ed1To.SetText(maintenance::NewBackupTarget(targets.Prefix()));
  f.Btn1Action.Click();
  EXPECT_EQ(boxes.Seen().size(), 2u);
  EXPECT_EQ(maintenance::ReadRecord(f.Ed1To.Text()).record.state,
            maintenance::RecordState::Complete);
}

// A failure inside the job ends it with the error box; what was done before
// it stays done and the window goes on.
TEST_F(MainWindow, FailingBackupShowsTheErrorBox) {
  TempDir source, target;
  testsupport::WriteFile(source / "scheme.dat", "scheme");
  testsupport::WriteFile(source / "user.ini", "ini");  // category 12, after the failing 06

  TFormMain& f = Form();
  f.Ed1From.SetText(source.Prefix());
  f.Ed1To.SetText(target.Prefix());
  Box(f.CBox1, 1).SetChecked(true);
  Box(f.CBox1, 6).SetChecked(true);  // blocknew is missing
  Box(f.CBox1, 12).SetChecked(true);
  BoxAnswerer boxes;
  f.Btn1Action.Click();

  ExpectOneBox(boxes, "The specified path was not found.", kApplicationTitle);
  EXPECT_NE(boxes.Seen().front().Cursor, "wait") << "the box came before the job had ended";
  EXPECT_EQ(f.StatusBar.PanelText(0), "提示：配色方案文件备份完成！");
  EXPECT_EQ(testsupport::ListBackup(target.Path()), (std::vector<std::string>{"scheme.dat"}));
  const maintenance::RecordReading record = maintenance::ReadRecord(target.Path());
  EXPECT_EQ(record.record.state, maintenance::RecordState::Failed);
  EXPECT_EQ(record.record.failure, "The specified path was not found.");
  EXPECT_TRUE(f.Showing());

  // The window still works: the next run succeeds.
  Box(f.CBox1, 6).SetChecked(false);
  f.Btn1Action.Click();
  EXPECT_EQ(boxes.Seen().size(), 1u);
  EXPECT_EQ(f.StatusBar.PanelText(0), maintenance::kBackupDone);
}

// An empty cleanup folder deletes nothing, not even relative to the current
// folder, and says that no folder was chosen.
TEST_F(MainWindow, CleanupWithoutFolderIsRefused) {
  TempDir current;
  testsupport::WriteFile(current / "scheme.dat", "scheme");
  testsupport::CurrentDir inCurrent(current.Path());

  TFormMain& f = Form();
  f.RzPage.SetActivePage(&f.TabSheet1);
  Box(f.CBox3, 1).SetChecked(true);
  BoxAnswerer boxes;
  f.Btn3Action.Click();

  ExpectOneBox(boxes, maintenance::kNoPathChosen, kMessageTitle);
  EXPECT_TRUE(testsupport::Exists(current / "scheme.dat"));
  EXPECT_EQ(f.StatusBar.PanelText(0), kStartHint);
}

// A job whose one category takes a while: 36 files of custom data, each
// copy or delete slowed by 30 ms, with one copy thread. While it runs, a
// timer of the test, which only fires when the program handles its
// messages, samples the window and, once the count shows, puts a click on
// the action button, the space bar on it (it has the focus) and a close
// request into the queue.
struct SlowJob {
  std::string_view name;
  platform::TRzTabSheet TFormMain::*page;
  TButton TFormMain::*action;
  std::string_view progress;  // the count's text up to the number
  std::string categoryMessage;
  std::string_view doneMessage;
};

// What the timer saw.
struct Sample {
  std::string text;
  std::string cursor;
};

// The window's copies and deletes on one thread while alive, so that the
// slowed category takes its files' delays one after the other.
struct OneCopyThread {
  explicit OneCopyThread(TFormMain& form) : form_(form) { form_.JobOptions.copyThreads = 1; }
  ~OneCopyThread() { form_.JobOptions.copyThreads = 0; }
  TFormMain& form_;
};

// The figures of a progress text: `progress`, the count of files, " 个文件，",
// the megabytes with one decimal, " MB）"; nullopt for another text.
struct ProgressFigures {
  int files;
  double megabytes;
};
std::optional<ProgressFigures> ProgressOf(const std::string& text, std::string_view progress) {
  static const std::regex figures("([0-9]+) 个文件，([0-9]+\\.[0-9]) MB）");
  std::smatch match;
  if (!text.starts_with(progress)) return std::nullopt;
  const std::string rest = text.substr(progress.size());
  if (!std::regex_match(rest, match, figures)) return std::nullopt;
  return ProgressFigures{std::stoi(match[1].str()), std::stod(match[2].str())};
}

// The number of files of a progress text, or nullopt for another text.
std::optional<int> ProgressCount(const std::string& text, std::string_view progress) {
  const std::optional<ProgressFigures> figures = ProgressOf(text, progress);
  if (!figures) return std::nullopt;
  return figures->files;
}

TEST_F(MainWindow, SlowJobCountsItsFilesAndTakesNoInput) {
  constexpr int kFiles = 36;
  const SlowJob jobs[] = {
      {"backup", &TFormMain::TabSheet4, &TFormMain::Btn1Action, "提示：正在备份自定义数据（已复制 ",
       "提示：自定义数据备份完成！", maintenance::kBackupDone},
      {"cleanup", &TFormMain::TabSheet1, &TFormMain::Btn3Action,
       "提示：正在清理自定义数据（已删除 ", "提示：自定义数据清理完成！",
       maintenance::kCleanupDone},
  };
  TempDir t0002, target;
  for (int i = 0; i < kFiles; ++i)
    testsupport::WriteFile(t0002 / ("extdata/f" + std::to_string(i) + ".dat"), "data");
  TFormMain& f = Form();
  f.Ed1From.SetText(t0002.Prefix());
  f.Ed1To.SetText(target.Prefix() + "备份" + kSep);
  f.Ed3Dest.SetText(t0002.Prefix());
  Box(f.CBox1, 10).SetChecked(true);  // extdata
  Box(f.CBox3, 10).SetChecked(true);
  const OneCopyThread oneThread(f);
  BoxAnswerer boxes;

  for (const SlowJob& job : jobs) {  // the backup first: the cleanup empties extdata
    SCOPED_TRACE(job.name);
    f.RzPage.SetActivePage(&(f.*job.page));
    platform::testing::Focus(f.*job.action);
    const std::string focusBefore = platform::testing::FocusedControl(f);
    const std::string cursorBefore = platform::testing::CursorShown();
    const std::string textBefore = f.StatusBar.PanelText(0);
    EXPECT_EQ(focusBefore, (f.*job.action).Name());

    std::vector<Sample> samples;
    platform::testing::QueuedInput input;
    bool posted = false;
    bool goneDuringJob = false;  // the posted input left the queue while the job ran
    bool inJob = true;
    // A few files are done; the rest wait until the count has shown and the
    // input posted then has left the queue, then a few more until the count
    // has grown, however fast the machine.
    std::optional<platform::testing::HeldFileOperations> held;
    std::optional<int> firstCount;
    platform::testing::RepeatingTimer timer(std::chrono::milliseconds(20), [&] {
      if (!inJob) return;
      samples.push_back({f.StatusBar.PanelText(0), platform::testing::CursorShown()});
      const std::optional<int> count = ProgressCount(samples.back().text, job.progress);
      if (posted) {
        if (!goneDuringJob && !input.Pending()) {
          goneDuringJob = true;
          held->Pass(5);
        }
        if (goneDuringJob && count && firstCount && *count > *firstCount) held->Release();
      } else if (count) {
        firstCount = count;
        input.Click(f.*job.action);
        input.PressSpace(f);
        input.CloseRequest(f);
        posted = true;
      }
    });
    {
      platform::testing::SlowFileOperations slow(std::chrono::milliseconds(30));
      held.emplace(5);
      (f.*job.action).Click();
    }
    inJob = false;
    EXPECT_FALSE(held->TimedOut()) << "the job waited for a count or for its input to go";
    held.reset();
    EXPECT_FALSE(input.Pending()) << "input of the job's time still queued after it";
    // Whatever would act on the dropped input now has its chance.
    for (int i = 0; i < 5; ++i) platform::Application().ProcessMessages();

    // The job ran once, the window is still there and as it was.
    EXPECT_TRUE(f.Showing());
    EXPECT_EQ(f.StatusBar.PanelText(0), job.doneMessage);
    EXPECT_EQ(platform::testing::FocusedControl(f), focusBefore);
    EXPECT_EQ(platform::testing::CursorShown(), cursorBefore);
    EXPECT_TRUE(posted) << "no count was seen during the job";
    EXPECT_TRUE(goneDuringJob) << "the posted input was not taken from the queue during the job";

    // What the status line showed: what it showed before, the count growing,
    // the category's message, the closing one; the wait cursor throughout.
    std::vector<std::string> texts;
    for (const Sample& sample : samples) {
      EXPECT_EQ(sample.cursor, "wait") << sample.text;
      if (texts.empty() || texts.back() != sample.text) texts.push_back(sample.text);
    }
    std::vector<int> counts;
    std::size_t i = 0;
    if (i < texts.size() && texts[i] == textBefore) ++i;
    for (; i < texts.size(); ++i) {
      const std::optional<int> count = ProgressCount(texts[i], job.progress);
      if (!count) break;
      counts.push_back(*count);
    }
    if (i < texts.size() && texts[i] == job.categoryMessage) ++i;
    if (i < texts.size() && texts[i] == job.doneMessage) ++i;
    EXPECT_EQ(i, texts.size()) << "unexpected status text: " << (i < texts.size() ? texts[i] : "");
    ASSERT_GE(counts.size(), 2u);
    for (std::size_t c = 1; c < counts.size(); ++c) EXPECT_GT(counts[c], counts[c - 1]);
    EXPECT_LE(counts.back(), kFiles);
  }

  EXPECT_TRUE(boxes.Seen().empty());
  // One backup (no second folder beside the first, its record's two files
  // in it), and the cleanup's work.
  EXPECT_EQ(testsupport::ListTree(target.Path()).size(), 4u + kFiles);
  EXPECT_EQ(testsupport::ListTree(t0002.Path()), (std::vector<std::string>{"extdata/"}));
}

// While one large file is copied, the status line gives the megabytes
// copied of it, before any file is done: the copy is held between its
// second and third chunks (the hook runs before a chunk read is counted)
// until a timer of the test, which fires while the window handles its
// messages, has seen the count of its first chunk.
TEST_F(MainWindow, ProgressGivesTheMegabytesOfAFileWhileItIsCopied) {
  constexpr std::size_t kChunk = 256 * 1024;
  TempDir source, target;
  testsupport::WriteFile(source / "extdata/big.dat", std::string(8 * kChunk, 'b'));
  TFormMain& f = Form();
  f.Ed1From.SetText(source.Prefix());
  f.Ed1To.SetText(target.Prefix() + "备份" + kSep);
  Box(f.CBox1, 10).SetChecked(true);  // extdata
  const std::string expected = "提示：正在备份自定义数据（已复制 0 个文件，0.3 MB）";

  std::mutex mutex;
  std::condition_variable seen;
  bool shown = false;
  platform::testing::RepeatingTimer timer(std::chrono::milliseconds(20), [&] {
    if (f.StatusBar.PanelText(0) != expected) return;
    std::lock_guard lock(mutex);
    shown = true;
    seen.notify_all();
  });
  int calls = 0;
  BoxAnswerer boxes;
  {
    const platform::testing::BetweenChunks hook(kChunk, [&] {
      if (++calls != 2) return;
      std::unique_lock lock(mutex);
      // A guard against a window that never shows it, not a measure of time.
      seen.wait_for(lock, std::chrono::minutes(2), [&] { return shown; });
    });
    f.Btn1Action.Click();
  }
  EXPECT_TRUE(shown) << "the status line never showed " << expected;
  EXPECT_TRUE(boxes.Seen().empty());
  EXPECT_EQ(f.StatusBar.PanelText(0), maintenance::kBackupDone);
  EXPECT_EQ(testsupport::ReadFile(target / "备份/extdata/big.dat").size(), 8 * kChunk);
}

// Folders typed without their final separator are the folders: when the job
// starts, each box shows the prefix the job uses, and still counts as typed,
// so a typed target is merged into on the next press, not given a stamp. A
// folder pasted in one pair of quotes (Explorer's "copy as path") is the
// folder, in every box.
TEST_F(MainWindow, TypedFoldersAreFoldersAndShowTheirSeparator) {
  enum class Typed { WithoutSeparator, WithSeparator, InQuotes };
  for (const Typed typed : {Typed::WithoutSeparator, Typed::WithSeparator, Typed::InQuotes}) {
    SCOPED_TRACE(typed == Typed::WithSeparator ? "typed with the separator"
                 : typed == Typed::InQuotes    ? "pasted in quotes"
                                               : "typed without it");
    TempDir dir;
    testsupport::WriteFile(dir / "T0002/user.ini", "ini");
    testsupport::WriteFile(dir / "T0002/blocknew/zxg.blk", "zxg");
    const auto as = [typed](const std::string& folder) {
      if (typed == Typed::InQuotes) return '"' + folder + '"';
      return folder + (typed == Typed::WithSeparator ? kSep : "");
    };
    TFormMain& f = Form();
    f.RzPage.SetActivePage(&f.TabSheet4);
    f.CBox1[5].SetChecked(true);   // blocknew
    f.CBox1[11].SetChecked(true);  // user.ini
    platform::testing::TypeText(f.Ed1From, as(dir / "T0002"));
    platform::testing::TypeText(f.Ed1To, as(dir / "out3"));
    BoxAnswerer boxes;
    f.Btn1Action.Click();
    f.Btn1Action.Click();

    EXPECT_TRUE(boxes.Seen().empty());
    EXPECT_EQ(f.StatusBar.PanelText(0), maintenance::kBackupDone);
    for (TEdit* box : {&f.Ed1From, &f.Ed1To}) {
      EXPECT_TRUE(platform::EndsInSeparator(box->Text())) << box->Text();
      EXPECT_TRUE(box->Modified()) << box->Name() << " counts as typed";
    }
    EXPECT_EQ(f.Ed1From.Text(), dir / "T0002" + kSep);
    EXPECT_EQ(f.Ed1To.Text(), dir / "out3" + kSep) << "merged into, no stamp";
    EXPECT_EQ(testsupport::ListBackup(dir / "out3"),
              (std::vector<std::string>{"blocknew/", "blocknew/zxg.blk", "user.ini"}));
    EXPECT_FALSE(testsupport::Exists(dir / "out3user.ini"));

    f.RzPage.SetActivePage(&f.TabSheet1);
    f.CBox3[11].SetChecked(true);
    platform::testing::TypeText(f.Ed3Dest, as(dir / "T0002"));
    f.Btn3Action.Click();
    EXPECT_TRUE(boxes.Seen().empty());
    EXPECT_EQ(f.Ed3Dest.Text(), dir / "T0002" + kSep);
    EXPECT_TRUE(f.Ed3Dest.Modified());
    EXPECT_FALSE(testsupport::Exists(dir / "T0002/user.ini"));
    f.CBox1[5].SetChecked(false);
    f.CBox1[11].SetChecked(false);
    f.CBox3[11].SetChecked(false);
  }
}

// A backup that would copy nothing (a source that is no T0002, holding none
// of the ticked single files) fails before the stamped folder is claimed;
// with nothing ticked the target is still made. A cleanup of a folder that
// is not there fails before anything is deleted.
TEST_F(MainWindow, JobsThatWouldDoNothingFailBeforeTheyMakeOrDeleteAnything) {
  TempDir dir;
  testsupport::WriteFile(dir / "Users/notes.txt", "no T0002");
  TFormMain& f = Form();
  f.Ed1From.SetText(dir / "Users");
  f.Ed1To.SetText(maintenance::NewBackupTarget(dir / "backups" + kSep));
  Box(f.CBox1, 1).SetChecked(true);
  Box(f.CBox1, 12).SetChecked(true);
  {
    BoxAnswerer boxes;
    f.Btn1Action.Click();
    ExpectOneBox(boxes,
                 "Unable to back up from \"" + (dir / "Users") + kSep +
                     "\": the folder holds none of categories 01 and 12.",
                 kApplicationTitle);
  }
  EXPECT_EQ(f.StatusBar.PanelText(0), kStartHint);
  EXPECT_FALSE(testsupport::Exists(dir / "backups")) << "no folder is claimed for nothing";

  f.Btn1SelectNone.Click();
  {
    BoxAnswerer boxes;
    f.Btn1Action.Click();
    EXPECT_TRUE(boxes.Seen().empty());
  }
  EXPECT_EQ(f.StatusBar.PanelText(0), maintenance::kBackupDone);
  EXPECT_TRUE(testsupport::IsDirectory(f.Ed1To.Text())) << f.Ed1To.Text();

  f.RzPage.SetActivePage(&f.TabSheet1);
  f.Ed3Dest.SetText(dir / "absent" + kSep);
  Box(f.CBox3, 2).SetChecked(true);
  Box(f.CBox3, 12).SetChecked(true);
  {
    BoxAnswerer boxes;
    f.Btn3Action.Click();
    ExpectOneBox(boxes,
                 "Unable to clean \"" + (dir / "absent") + kSep + "\": the folder does not exist.",
                 kApplicationTitle);
  }
  EXPECT_EQ(f.StatusBar.PanelText(0), maintenance::kBackupDone);
}

// A job that fails after its count has shown puts the status line back
// before the error box shows: to the last category's message, or to what the
// line showed before the job. The failure comes late: once the count shows,
// the last file of the folder in walk order is replaced by a FIFO (Linux) or
// a folder, which the copy refuses; a folder in a file's place also fails
// the cleanup's delete.
TEST_F(MainWindow, FailedJobPutsBackTheStatusLineBeforeTheErrorBox) {
  constexpr int kFiles = 36;
  struct FailingJob {
    std::string_view name;
    platform::TRzTabSheet TFormMain::*page;
    TButton TFormMain::*action;
    std::string_view progress;
    std::string_view failure;  // how the error box's text begins
    bool fifo;                 // the late file a FIFO (Linux) rather than a folder
  };
  const FailingJob jobs[] = {
      {"backup", &TFormMain::TabSheet4, &TFormMain::Btn1Action, "提示：正在备份自定义数据（已复制 ",
       "Unable to copy \"", !kWindows},
      {"cleanup", &TFormMain::TabSheet1, &TFormMain::Btn3Action,
       "提示：正在清理自定义数据（已删除 ", "Unable to delete \"", false},
  };
  TFormMain& f = Form();
  const OneCopyThread oneThread(f);
  for (const FailingJob& job : jobs) {
    SCOPED_TRACE(job.name);
    TempDir t0002, target;
    testsupport::WriteFile(t0002 / "gridtab.dat", "grid");  // category 05, before extdata
    for (int i = 0; i < kFiles; ++i)
      testsupport::WriteFile(t0002 / ("extdata/f" + std::to_string(i) + ".dat"), "data");
    std::string last;  // the folder's last entry in walk order
    for (const auto& entry :
         std::filesystem::directory_iterator(testsupport::ToPath(t0002 / "extdata")))
      last = testsupport::FromPath(entry.path());
    f.Ed1From.SetText(t0002.Prefix());
    f.Ed1To.SetText(target.Prefix() + "备份" + kSep);
    f.Ed3Dest.SetText(t0002.Prefix());
    const bool backup = job.page == &TFormMain::TabSheet4;
    // The backup also runs category 05 first, whose message is the last of
    // its own steps; the cleanup only extdata, so the line goes back to what
    // it showed before.
    f.CBox1[4].SetChecked(true);
    f.CBox1[9].SetChecked(true);
    f.CBox3[9].SetChecked(true);
    f.StatusBar.SetPanelText(0, "提示：之前的状态！");
    const std::string expected =
        backup ? std::string(maintenance::Categories()[4].BackupMessage) : "提示：之前的状态！";
    f.RzPage.SetActivePage(&(f.*job.page));

    bool replaced = false;
    // A few files are done; the rest wait until the count has shown and the
    // last file has been replaced, however fast the machine. The file is
    // moved away rather than deleted: a delete would wait too.
    std::optional<platform::testing::HeldFileOperations> held;
    platform::testing::RepeatingTimer timer(std::chrono::milliseconds(20), [&] {
      if (replaced || !ProgressCount(f.StatusBar.PanelText(0), job.progress)) return;
      replaced = true;
      const platform::testing::NotHeld mine;
      std::filesystem::rename(testsupport::ToPath(last), testsupport::ToPath(target / "moved"));
      if (job.fifo)
        replaced = std::system(("mkfifo '" + last + "'").c_str()) == 0;
      else
        testsupport::MakeDirs(last + kSep + "sub");
      held->Release();
    });
    BoxAnswerer boxes([&f] { return f.StatusBar.PanelText(0); });
    {
      platform::testing::SlowFileOperations slow(std::chrono::milliseconds(30));
      held.emplace(5);
      (f.*job.action).Click();
    }
    EXPECT_FALSE(held->TimedOut()) << "the job waited for a count";
    held.reset();
    ASSERT_TRUE(replaced) << "no count was seen during the job";
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].Text.rfind(std::string(job.failure) + last + "\"", 0), 0u)
        << boxes.Seen()[0].Text;
    EXPECT_EQ(boxes.Seen()[0].WhileOpen, expected) << "while the error box was open";
    EXPECT_EQ(f.StatusBar.PanelText(0), expected) << "after it was closed";
    f.CBox1[4].SetChecked(false);
    f.CBox1[9].SetChecked(false);
    f.CBox3[9].SetChecked(false);
  }
}

struct PathButton {
  std::string_view name;
  TButton TFormMain::*button;
  TEdit TFormMain::*edit;
  platform::TRzTabSheet TFormMain::*page;
  std::string_view caption;
  bool stamped;  // the target of a backup gets a stamped sub-folder
};
const PathButton kPathButtons[] = {
    {"Btn1From", &TFormMain::Btn1From, &TFormMain::Ed1From, &TFormMain::TabSheet4, kPickSource,
     false},
    {"Btn1To", &TFormMain::Btn1To, &TFormMain::Ed1To, &TFormMain::TabSheet4, kPickTarget, true},
    {"Btn3Dest", &TFormMain::Btn3Dest, &TFormMain::Ed3Dest, &TFormMain::TabSheet1, kPickTarget,
     false},
};

TEST_F(MainWindow, PathButtonsWriteTheChosenFolder) {
  TempDir dir;
  const std::string chosen = dir / "用户/T0002";
  testsupport::MakeDirs(chosen);

  TFormMain& f = Form();
  for (const PathButton& b : kPathButtons) {
    SCOPED_TRACE(b.name);
    f.RzPage.SetActivePage(&(f.*b.page));
    (f.*b.edit).SetText("old");
    PickerAnswerer picker(chosen);
    BoxAnswerer boxes;
    const std::string before = platform::BackupStamp();
    (f.*b.button).Click();
    const std::string after = platform::BackupStamp();

    EXPECT_TRUE(boxes.Seen().empty());
    ASSERT_EQ(picker.Seen().size(), 1u);
    const platform::testing::PickerSeen& seen = picker.Seen()[0];
    EXPECT_EQ(seen.Instruction, b.caption);
    // The caption is only the text inside: the title bar keeps the system's
    // own title. OK and Cancel, no new-folder button.
    EXPECT_FALSE(seen.Title.empty());
    EXPECT_NE(seen.Title, b.caption);
    EXPECT_EQ(seen.Buttons.size(), 2u) << ::testing::PrintToString(seen.Buttons);
    EXPECT_TRUE(seen.OwnerDisabled);
    const std::string text = (f.*b.edit).Text();
    if (b.stamped) {
      const auto stamp = StampAfter(text, chosen + kSep);
      ASSERT_TRUE(stamp) << text;
      EXPECT_GE(*stamp, before);
      EXPECT_LE(*stamp, after);
      // Choosing does not create the folder; the backup does.
      EXPECT_FALSE(testsupport::Exists(chosen + kSep + *stamp));
    } else {
      EXPECT_EQ(text, chosen + kSep);
    }
  }
}

// The picker opens centred on the full bounds of the main window's monitor.
TEST_F(MainWindow, PickerIsCentredOnTheMonitor) {
  PickerAnswerer picker(std::nullopt);
  BoxAnswerer boxes;
  Form().Btn1From.Click();
  ASSERT_EQ(picker.Seen().size(), 1u);
  const Rect dialog = picker.Seen()[0].Screen;
  const Rect monitor = picker.Seen()[0].Monitor;
  ASSERT_GT(monitor.Width, 0);
  EXPECT_EQ(dialog.Left, monitor.Left + (monitor.Width - dialog.Width) / 2);
  EXPECT_EQ(dialog.Top, monitor.Top + (monitor.Height - dialog.Height) / 2);
}

// Cancelling leaves the box exactly as it was, also when it was empty, and
// says that no folder was chosen.
TEST_F(MainWindow, CancelledPickerLeavesTheBox) {
  TFormMain& f = Form();
  for (const PathButton& b : kPathButtons) {
    for (const std::string& before : {std::string(), std::string("保留") + kSep + "x" + kSep}) {
      SCOPED_TRACE(std::string(b.name) + " with \"" + before + "\"");
      f.RzPage.SetActivePage(&(f.*b.page));
      (f.*b.edit).SetText(before);
      PickerAnswerer picker(std::nullopt);
      BoxAnswerer boxes;
      (f.*b.button).Click();

      ASSERT_EQ(picker.Seen().size(), 1u);
      EXPECT_EQ(picker.Seen()[0].Instruction, b.caption);
      ExpectOneBox(boxes, maintenance::kNoPathChosen, kMessageTitle);
      EXPECT_EQ((f.*b.edit).Text(), before);
    }
  }
}

}  // namespace
