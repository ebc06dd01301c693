/*
 * Computes tab order and window placement from the controls' own data, returning lists and
 * rectangles without changing a control. Tab order comes from a recursive walk that sorts each
 * container's children as it reaches them. Docking and centring are plain arithmetic on the
 * rectangles passed in, and no state is kept between calls.
 */
#include "platform/common/window_rules.h"

#include <algorithm>

namespace platform::rules {

namespace {

void CollectTabChain(const TWinControl& container, std::vector<TControl*>& chain) {
  for (TControl* control : InTabOrder(container.Controls())) {
    if (IsTabStop(control->Kind())) chain.push_back(control);
    // Descends even when the container itself is no tab stop, so a group box still contributes its
    // children.
    if (auto* holder = dynamic_cast<const TWinControl*>(control)) CollectTabChain(*holder, chain);
  }
}

int Centred(int start, int length, int size) { return start + (length - size) / 2; }

}  // namespace

bool IsTabStop(ControlKind kind) {
  switch (kind) {
    case ControlKind::PageControl:
    case ControlKind::Button:
    case ControlKind::Edit:
    case ControlKind::CheckBox:
      return true;
    case ControlKind::Form:
    case ControlKind::TabSheet:
    case ControlKind::GroupBox:
    case ControlKind::StatusBar:
      return false;
  }
  return false;
}

// Sorts its own copy, so the parent's list keeps the creation order that Dock relies on.
std::vector<TControl*> InTabOrder(std::vector<TControl*> controls) {
  std::stable_sort(controls.begin(), controls.end(), [](const TControl* a, const TControl* b) {
    return a->TabOrder() < b->TabOrder();
  });
  return controls;
}

std::vector<TControl*> TabChain(const TWinControl& container) {
  std::vector<TControl*> chain;
  CollectTabChain(container, chain);
  return chain;
}

std::vector<DockedBounds> Dock(const TWinControl& parent, const Rect& client, int barHeight) {
  std::vector<DockedBounds> docked;
  // Bars stack upwards: with top 0, height 100 and barHeight 19, the first bar starts at 81, the
  // second at 62, leaving 62 for the page control.
  int bottom = client.Top + client.Height;
  for (TControl* control : parent.Controls()) {
    if (control->Kind() != ControlKind::StatusBar) continue;
    bottom -= barHeight;
    docked.push_back({control, Rect{client.Left, bottom, client.Width, barHeight}});
  }
  for (TControl* control : parent.Controls()) {
    if (control->Kind() != ControlKind::PageControl) continue;
    docked.push_back(
        {control, Rect{client.Left, client.Top, client.Width, std::max(bottom - client.Top, 0)}});
  }
  return docked;
}

Rect CentreOnDesktop(const Rect& desktop, int width, int height) {
  // A 1000-wide window on an 800-wide desktop at 0 would start at -100; max moves it to 0.
  return Rect{std::max(desktop.Left, Centred(desktop.Left, desktop.Width, width)),
              std::max(desktop.Top, Centred(desktop.Top, desktop.Height, height)), width, height};
}

Rect CentreOnMonitor(const Rect& monitor, int width, int height) {
  return Rect{Centred(monitor.Left, monitor.Width, width),
              Centred(monitor.Top, monitor.Height, height), width, height};
}

}  // namespace platform::rules
