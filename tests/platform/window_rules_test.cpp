// The window rules the back ends apply: tab order, docking and centring.
// The tab chain and the docking are read off real controls of the back end
// that was built.

#include "platform/common/window_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/window_driver.h"

namespace {

using platform::ControlKind;
using platform::ControlLayout;
using platform::Rect;
namespace rules = platform::rules;

// Keeps the order of the controls, so a test can compare a whole chain with a list of names.
std::vector<std::string> Names(const std::vector<platform::TControl*>& controls) {
  std::vector<std::string> names;
  for (const auto* c : controls) names.push_back(c->Name());
  return names;
}

class WindowRules : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite makes a form.
  static void SetUpTestSuite() { platform::testing::InitializeForTests(); }
};

// The controls are made in another order than their tab orders ask for, so a chain that merely
// followed creation would fail.
TEST_F(WindowRules, TabChainIsDepthFirstByTabOrderWithTiesInOrderMade) {
  platform::TForm form("Form", 300, 200, "");
  platform::TRzPageControl pages(&form, ControlLayout{"Pages", {0, 0, 300, 181}, "", 0});
  platform::TRzTabSheet sheet(&pages, "Sheet", "page", true);
  platform::TButton late(&sheet, ControlLayout{"Late", {200, 150, 75, 25}, "late", 3}, {});
  platform::TGroupBox group(&sheet, ControlLayout{"Group", {3, 3, 200, 100}, "", 1});
  platform::TEdit edit(&group, ControlLayout{"Edit", {8, 40, 100, 21}, "", 1});
  platform::TButton inGroup(&group, ControlLayout{"InGroup", {8, 16, 75, 25}, "", 0}, {});
  platform::TCheckBox tieA(&group, ControlLayout{"TieA", {8, 70, 90, 17}, "", 2});
  platform::TCheckBox tieB(&group, ControlLayout{"TieB", {100, 70, 90, 17}, "", 2});
  platform::TButton first(&sheet, ControlLayout{"First", {220, 16, 75, 25}, "", 0}, {});
  platform::TStatusBar bar(&form, "Bar");

  // The sheet's children sort to First (0), Group (1), Late (3). Group's own children take its
  // place in the chain: InGroup (0), Edit (1), then TieA and TieB, both 2, as made. Late therefore
  // follows the whole group.
  EXPECT_EQ(Names(rules::TabChain(form)),
            (std::vector<std::string>{"Pages", "First", "InGroup", "Edit", "TieA", "TieB", "Late"}))
      << "the page control first, then its page's controls; group boxes, pages and the status "
         "bar are no stops of their own";
  // Direct children of one parent only: Edit and InGroup change places, the ties keep theirs.
  EXPECT_EQ(Names(rules::InTabOrder(group.Controls())),
            (std::vector<std::string>{"InGroup", "Edit", "TieA", "TieB"}));
}

// The kind alone decides. GroupBox and TabSheet are no stops though the chain passes through them;
// PageControl is a container and a stop.
TEST_F(WindowRules, TabStopKinds) {
  const struct {
    ControlKind kind;
    bool stop;
  } cases[] = {{ControlKind::Form, false},     {ControlKind::PageControl, true},
               {ControlKind::TabSheet, false}, {ControlKind::GroupBox, false},
               {ControlKind::Button, true},    {ControlKind::Edit, true},
               {ControlKind::CheckBox, true},  {ControlKind::StatusBar, false}};
  for (const auto& c : cases)
    EXPECT_EQ(rules::IsTabStop(c.kind), c.stop) << static_cast<int>(c.kind);
}

TEST_F(WindowRules, StatusBarsDockAtTheBottomAndThePageControlFillsTheRest) {
  platform::TForm form("Form", 488, 252, "");
  platform::TRzPageControl pages(&form, ControlLayout{"Pages", {5, 5, 10, 10}, "", 0});
  platform::TButton free(&form, ControlLayout{"Free", {1, 2, 3, 4}, "", 1}, {});
  platform::TStatusBar lower(&form, "Lower");
  platform::TStatusBar upper(&form, "Upper");

  // The area starts at (10, 20), so a lost offset would show. Its bottom is 20 + 252 = 272, which
  // puts the bars at 272 - 19 = 253 and 253 - 19 = 234 and leaves 252 - 38 = 214 for the page
  // control.
  const auto docked = rules::Dock(form, Rect{10, 20, 488, 252}, 19);
  // Must stop the test on failure, because the entries are indexed next.
  ASSERT_EQ(docked.size(), 3u) << "a control that is not aligned is not docked";
  EXPECT_EQ(docked[0].control, &lower);
  EXPECT_EQ(docked[0].bounds, (Rect{10, 253, 488, 19})) << "the first bar made is the lowest";
  EXPECT_EQ(docked[1].control, &upper);
  EXPECT_EQ(docked[1].bounds, (Rect{10, 234, 488, 19}));
  EXPECT_EQ(docked[2].control, &pages);
  EXPECT_EQ(docked[2].bounds, (Rect{10, 20, 488, 214}));

  // A client area smaller than the bars leaves the page control no room, not less.
  const auto squeezed = rules::Dock(form, Rect{0, 0, 100, 30}, 19);
  // The bars need 38 of 30 pixels; the remaining -8 becomes a height of 0.
  EXPECT_EQ(squeezed[2].bounds, (Rect{0, 0, 100, 0}));
}

// Half the spare room is added to the desktop's corner, then limited to that corner. First row:
// (1280 - 494) / 2 = 393. Last row: 100 - 47 = 53 is raised to 100.
TEST(WindowRulesGeometry, CentringOnTheDesktopNeverLeavesItsTopLeftCorner) {
  const struct {
    Rect desktop;
    int width, height;
    Rect expected;
  } cases[] = {
      {{0, 0, 1280, 1024}, 494, 277, {393, 373, 494, 277}},
      {{0, 0, 1280, 1024}, 495, 278, {392, 373, 495, 278}},       // odd differences round down
      {{-1280, 0, 2560, 1024}, 494, 277, {-247, 373, 494, 277}},  // a monitor left of the primary
      {{0, 0, 400, 300}, 494, 277, {0, 11, 494, 277}},            // wider than the desktop
      {{100, 50, 400, 200}, 494, 277, {100, 50, 494, 277}},       // larger than the desktop
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rules::CentreOnDesktop(c.desktop, c.width, c.height), c.expected)
        << c.desktop.Left << "," << c.desktop.Top << " " << c.width << "x" << c.height;
  }
}

// Here no corner limits the result, so an oversized window hangs over on both sides. Second
// monitor: 1280 + (1920 - 300) / 2 = 2090. Rounding down would turn -100.5 into -101.
TEST(WindowRulesGeometry, CentringOnAMonitorHalvesTowardZero) {
  const struct {
    Rect monitor;
    int width, height;
    Rect expected;
  } cases[] = {
      {{0, 0, 1280, 1024}, 300, 400, {490, 312, 300, 400}},
      {{0, 0, 1280, 1024}, 301, 401, {489, 311, 301, 401}},
      {{1280, 0, 1920, 1080}, 300, 400, {2090, 340, 300, 400}},  // the second monitor
      {{0, 0, 800, 600}, 1001, 701, {-100, -50, 1001, 701}},     // larger: -100.5 becomes -100
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rules::CentreOnMonitor(c.monitor, c.width, c.height), c.expected)
        << c.monitor.Left << " " << c.width << "x" << c.height;
  }
}

}  // namespace
