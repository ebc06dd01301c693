#pragma once

// The rules of the window layer that do not depend on the toolkit, written
// once: tab order, docking of the status bar and the page control, centring
// a window or dialog, and the fixed heights. The back ends apply the results
// to their native windows; they decide none of these themselves.

#include <vector>

#include "platform/widgets.h"

namespace platform::rules {

// Height of the tabs of a page control and of the status bar, in 96-DPI
// pixels: what the tab strip and the bar measure with the window's 8-point
// font.
inline constexpr int kTabHeight = 19;
inline constexpr int kStatusBarHeight = 19;

// Whether the Tab key stops at a control of this kind. The page control is a
// stop of its own (its tabs), before the controls of its page.
bool IsTabStop(ControlKind kind);

// The controls in tab order: by TabOrder, ties in the order given.
std::vector<TControl*> InTabOrder(std::vector<TControl*> controls);

// The controls below `container` in the order Tab visits them: depth first,
// the children of each container in tab order, each control before those it
// holds; only the kinds IsTabStop takes. Whether a control can take the
// focus now (shown, enabled) is the back end's to check.
std::vector<TControl*> TabChain(const TWinControl& container);

// Where the aligned children of `parent` go inside its client area `client`
// (in the back end's pixels): status bars along the bottom edge, each
// `barHeight` high, in the order they were made, then a page control fills
// what is left. Children that are not aligned are not in the result.
struct DockedBounds {
  TControl* control;
  Rect bounds;
};
std::vector<DockedBounds> Dock(const TWinControl& parent, const Rect& client, int barHeight);

// A window whose outer size is `width` by `height` at the centre of the
// desktop (the area that spans all monitors), never left of or above the
// desktop's top-left corner.
Rect CentreOnDesktop(const Rect& desktop, int width, int height);

// A dialog centred on a monitor's full bounds, keeping its size: each half
// of the difference is an integer division rounding toward zero, also for a
// dialog larger than the monitor.
Rect CentreOnMonitor(const Rect& monitor, int width, int height);

}  // namespace platform::rules
