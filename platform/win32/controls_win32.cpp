// The controls of the window layer over the Win32 common controls.
//
// Every control is a real window. The tab sheets are a window class of our
// own; the others are the system's classes, subclassed so that the
// containers among them (the group box, the tab control) pass their
// children's notifications on, and so that a window destroyed by its parent
// is forgotten by its control. Positions are kept in 96-DPI pixels and scaled
// with MulDiv(x, dpi, 96) for the monitor the form is on.

#include "platform/win32/native_win32.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/common/window_rules.h"

namespace platform {

namespace {

using Native = TControl::Native;
using Kind = ControlKind;
using win32::DpiFor;
using win32::Narrow;
using win32::Scale;
using win32::Unscale;
using win32::Widen;

// Attach stores a control's Native pointer under this name, NativeOf reads it and Forget removes
// it, so the three must agree on it.
constexpr wchar_t kNativeProperty[] = L"KorvellaControl";
// Together with the address of ControlSubclassProc this identifies the subclass; CreateChild
// installs it and WM_NCDESTROY removes it with the same pair.
constexpr UINT_PTR kSubclassId = 0x4B56;  // "KV"

// A stock object belongs to the system, so the brush can be handed out as a message result and is
// not deleted afterwards.
HBRUSH WhiteBrush() { return static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)); }

// The reported length may be larger than the text that is then copied, so the result is cut to the
// count GetWindowTextW returns. For "Save" the buffer has 5 places, one for the terminator, and 4
// remain. No window gives an empty string.
std::wstring WindowText(HWND hwnd) {
  if (hwnd == nullptr) return {};
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return text;
}

// The font of the form a control lies on.
HFONT FormFont(const TControl* control) {
  while (control->Parent() != nullptr) control = control->Parent();
  // Under a root that is not a form the result is null, and WM_SETFONT with null selects the
  // system font.
  return control->Kind() == Kind::Form ? control->native()->font.Get() : nullptr;
}

// The system's status-bar font for a DPI.
HFONT CreateStatusFont(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi))
    return nullptr;
  // The caller owns the new font; UseStatusFont puts it in a UniqueFont at once.
  return CreateFontIndirectW(&metrics.lfStatusFont);
}

// Subclass of the system's controls.
LRESULT CALLBACK ControlSubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR, DWORD_PTR refData) {
  // CreateChild passes this pointer when it installs the subclass. It must stay valid as long as
  // the window does, which holds because ~TControl destroys the window while native_ still exists.
  auto* native = reinterpret_cast<Native*>(refData);
  const Kind kind = native->control->Kind();
  // A control's own class may set a cursor of its own (the edit's I-beam).
  if (LRESULT answer = 0; win32::AnswerDuringJob(message, wParam, &answer)) return answer;
  switch (message) {
    case WM_NCDESTROY:
      // The last message a window gets: after it the handle is dead. Clearing it in the Native
      // keeps ~TControl from destroying the window a second time when a parent has already taken
      // it down.
      RemoveWindowSubclass(hwnd, ControlSubclassProc, kSubclassId);
      win32::Forget(native, hwnd);
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // The focused button is the default one, which Enter presses.
      if (kind == Kind::Button)
        SendMessageW(hwnd, BM_SETSTYLE, message == WM_SETFOCUS ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON,
                     TRUE);
      break;
    case WM_ERASEBKGND:
      // Answering 1 reports the background as painted, so the button class is not asked to erase
      // it again.
      if (kind == Kind::GroupBox) {
        RECT client;
        GetClientRect(hwnd, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, WhiteBrush());
        return 1;
      }
      break;
    default:
      // Windows sends a child's notification to its immediate parent, so a click on a button
      // inside a group box arrives here and not at the form. What the routing does not take goes
      // on to the system's procedure.
      if (kind == Kind::GroupBox || kind == Kind::PageControl) {
        LRESULT result = 0;
        if (win32::RouteChildMessage(message, wParam, lParam, &result)) return result;
      }
      break;
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

// ---- layout ---------------------------------------------------------------

void PlaceDevice(HWND hwnd, const Rect& r) {
  // Takes device pixels, so callers scale first. The stacking order stays as it is because
  // ArrangeTabOrder uses it for the tab order.
  SetWindowPos(hwnd, nullptr, r.Left, r.Top, r.Width, r.Height, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Gives a status bar the system's font for the DPI. The new font is set
// before the old one is freed: the bar must never hold a deleted font.
void UseStatusFont(Native* bar, UINT dpi) {
  win32::UniqueFont font(CreateStatusFont(dpi));
  // If no font could be made, the bar keeps the one it has.
  if (!font.Valid()) return;
  SendMessageW(bar->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font.Get()), FALSE);
  bar->font = std::move(font);
}

// Places one child of `parent` (whose client area is `client`, device
// pixels) and then its own children. `docked` is where the docking rule puts
// it, when it is docked.
void LayoutChild(TControl* control, const RECT& client, const Rect* docked) {
  Native* native = control->native();
  // A control is listed among its parent's kids before its window is created, so an entry may have
  // no window; it is passed over together with its own kids.
  if (native->hwnd == nullptr) return;
  const UINT dpi = DpiFor(control);
  switch (control->Kind()) {
    case Kind::StatusBar: {
      if (docked != nullptr) PlaceDevice(native->hwnd, *docked);
      UseStatusFont(native, dpi);
      const int edges[1] = {-1};  // the one panel stretches to the right edge
      SendMessageW(native->hwnd, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(edges));
      break;
    }
    case Kind::PageControl:
      SendMessageW(native->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont(control)), FALSE);
      // The tabs have no fixed width, so the width of 0 is ignored and the height alone counts.
      // Font and height are set before the pages are laid out, because the display area a page
      // gets depends on them.
      SendMessageW(native->hwnd, TCM_SETITEMSIZE, 0, MAKELPARAM(0, Scale(rules::kTabHeight, dpi)));
      if (docked != nullptr) PlaceDevice(native->hwnd, *docked);
      break;
    case Kind::TabSheet: {
      // TCM_ADJUSTRECT with FALSE shrinks the tab control's client area to the part the tabs leave
      // free. If it turned 0,0,400,300 into 4,25,396,296, the sheet would be placed at 4,25 with a
      // size of 392 by 271.
      RECT display = client;
      SendMessageW(GetParent(native->hwnd), TCM_ADJUSTRECT, FALSE,
                   reinterpret_cast<LPARAM>(&display));
      PlaceDevice(native->hwnd, Rect{display.left, display.top, display.right - display.left,
                                     display.bottom - display.top});
      break;
    }
    default: {
      // The stored layout is in 96-DPI pixels and is not changed by scaling, so repeated layouts
      // do not add up rounding. At 144 DPI a left of 10 and a width of 80 become 15 and 120.
      const Rect& r = native->layout;
      SendMessageW(native->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont(control)), FALSE);
      PlaceDevice(native->hwnd, Rect{Scale(r.Left, dpi), Scale(r.Top, dpi), Scale(r.Width, dpi),
                                     Scale(r.Height, dpi)});
      break;
    }
  }
  // Comes after the control's own placement, since its kids are laid out from the client area it
  // has by then.
  win32::LayoutKids(control);
}

// Puts the windows of a container's children in tab order: the z-order is
// the order in which Tab visits siblings.
void ArrangeTabOrder(TControl* parent) {
  // Each window is put directly behind the one before it, so the first in tab order ends on top. A
  // kid without a window is skipped and leaves the insertion point where it was.
  HWND after = HWND_TOP;
  for (TControl* kid : rules::InTabOrder(parent->native()->kids)) {
    const HWND hwnd = kid->native()->hwnd;
    if (hwnd == nullptr) continue;
    SetWindowPos(hwnd, after, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    after = hwnd;
  }
}

// Creates the window of a child control and lays its parent out again.
HWND CreateChild(TControl* control, const wchar_t* windowClass, DWORD style, DWORD exStyle,
                 std::string_view caption) {
  // Callers set native->layout first, because the new window is placed before this returns. The
  // result is null when the window could not be created, and the parent's layout is then left
  // alone.
  TWinControl* parent = control->Parent();
  Native* native = control->native();
  const HWND parentWindow = parent != nullptr ? parent->native()->hwnd : nullptr;
  const std::wstring text = Widen(caption);
  // The window starts with no size and gets its place from LayoutKids below. The last argument
  // hands the Native to SheetProc, which attaches it during creation.
  const HWND hwnd = CreateWindowExW(exStyle, windowClass, text.c_str(), style | WS_CHILD, 0, 0, 0,
                                    0, parentWindow, nullptr, GetModuleHandleW(nullptr), native);
  if (hwnd == nullptr) return nullptr;
  if (native->hwnd == nullptr)
    win32::Attach(native, hwnd);  // our own classes attach on WM_NCCREATE
  // SheetProc already routes child messages and forgets the window when it is destroyed, so a
  // sheet needs no subclass.
  if (wcscmp(windowClass, win32::kSheetClass) != 0)
    SetWindowSubclass(hwnd, ControlSubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(native));
  if (parent != nullptr) {
    // The whole parent is laid out, not just the new child, because a docked newcomer takes room
    // from its siblings.
    win32::LayoutKids(parent);
    ArrangeTabOrder(parent);
  }
  return hwnd;
}

// Rebuilds the tabs: one per page whose tab is visible, in page order.
void RebuildTabs(TRzPageControl* pageControl) {
  // Called whenever a page is added, removed or renamed. Which page is active is kept in the
  // Native, not in the tabs, so it survives the deletion of the tabs.
  const HWND tabs = pageControl->native()->hwnd;
  if (tabs == nullptr) return;
  SendMessageW(tabs, TCM_DELETEALLITEMS, 0, 0);
  // Counts tabs, not pages: with pages A, B and C, where B has its tab hidden, C gets index 1.
  int index = 0;
  for (TRzTabSheet* page : pageControl->Pages()) {
    if (!page->TabVisible()) continue;
    // The item structure wants a writable pointer, hence the local string. The tab control copies
    // the text while it handles the message.
    std::wstring caption = Widen(page->Caption());
    TCITEMW item{};
    item.mask = TCIF_TEXT | TCIF_PARAM;
    item.pszText = caption.data();
    // Lets a change of selection be traced back to its page without counting past hidden ones.
    item.lParam = reinterpret_cast<LPARAM>(page);
    SendMessageW(tabs, TCM_INSERTITEMW, index++, reinterpret_cast<LPARAM>(&item));
  }
  // Deleting the tabs lost the selection; this restores it and brings the sheets in line with it.
  win32::ActivatePage(pageControl);
}

}  // namespace

// ---- shared within the back end ---------------------------------------------

namespace win32 {

// Null for a null handle and for a window that no control is attached to, so callers check the
// result before using it.
TControl::Native* NativeOf(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  return static_cast<TControl::Native*>(GetPropW(hwnd, kNativeProperty));
}

// Links both ways: the control finds its window through hwnd, and message handlers find the
// control through the property.
void Attach(Native* native, HWND hwnd) {
  native->hwnd = hwnd;
  SetPropW(hwnd, kNativeProperty, native);
}

// May be called twice for one window, or with a null Native, since SheetProc passes on whatever
// NativeOf finds. The handle is cleared only if it still names this window.
void Forget(Native* native, HWND hwnd) {
  RemovePropW(hwnd, kNativeProperty);
  if (native != nullptr && native->hwnd == hwnd) native->hwnd = nullptr;
}

// Returns true with *result filled in when the message has been dealt with. On false *result is
// untouched and the caller passes the message to its default procedure.
bool RouteChildMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case WM_COMMAND: {
      Native* child = NativeOf(reinterpret_cast<HWND>(lParam));
      // A command from a menu or an accelerator has no window in lParam.
      if (lParam == 0 || child == nullptr) return false;
      if (child->control->Kind() == Kind::Button && HIWORD(wParam) == BN_CLICKED) {
        // The handler is held in a local value, so the call does not run on the button's own
        // member.
        const Handler handler = static_cast<TButton*>(child->control)->OnClick();
        InvokeHandler(handler);
        *result = 0;
        return true;
      }
      return false;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      Native* child = NativeOf(header->hwndFrom);
      if (child != nullptr && child->control->Kind() == Kind::PageControl &&
          header->code == TCN_SELCHANGE) {
        const HWND tabs = child->hwnd;
        // TCN_SELCHANGE is sent after the selection has moved, so this reads the new tab.
        const int selected = static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0));
        TCITEMW item{};
        item.mask = TCIF_PARAM;
        // With nothing selected, or an item that cannot be read, the active page stays as it was;
        // the notification still counts as handled.
        if (selected >= 0 &&
            SendMessageW(tabs, TCM_GETITEMW, selected, reinterpret_cast<LPARAM>(&item))) {
          // Has to be set before the call below, which takes the page to show from here.
          child->activePage = reinterpret_cast<TRzTabSheet*>(item.lParam);
          ActivatePage(static_cast<TRzPageControl*>(child->control));
        }
        *result = 0;
        return true;
      }
      return false;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      Native* child = NativeOf(reinterpret_cast<HWND>(lParam));
      // A read-only or disabled edit also asks through WM_CTLCOLORSTATIC; it is left with the
      // system's colours.
      if (child == nullptr || child->control->Kind() == Kind::Edit) return false;
      const HDC dc = reinterpret_cast<HDC>(wParam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, RGB(255, 255, 255));
      *result = reinterpret_cast<LRESULT>(WhiteBrush());
      return true;
    }
    default:
      return false;
  }
}

// Lays out the kids of one container; LayoutChild calls back here for each kid, so a call on the
// form reaches the whole tree. Without a window there is no client area to measure, and nothing
// happens.
void LayoutKids(TControl* control) {
  Native* native = control->native();
  if (native->hwnd == nullptr) return;
  RECT client{};
  GetClientRect(native->hwnd, &client);
  const auto* holder = dynamic_cast<const TWinControl*>(control);
  // A control that is not a TWinControl, such as a button or an edit, ends the recursion here.
  if (holder == nullptr) return;
  // Docking is worked out for the container as a whole before any kid moves. A client rectangle
  // starts at 0,0, so its right and bottom are the width and height.
  const std::vector<rules::DockedBounds> docked =
      rules::Dock(*holder, Rect{0, 0, client.right, client.bottom},
                  Scale(rules::kStatusBarHeight, DpiFor(control)));
  for (TControl* kid : native->kids) {
    // Stays null for a kid the docking rule did not place, which then uses its own layout. The
    // pointer refers into `docked` and is good for this pass only.
    const Rect* bounds = nullptr;
    for (const auto& d : docked)
      if (d.control == kid) bounds = &d.bounds;
    LayoutChild(kid, client, bounds);
  }
}

// Brings the selected tab and the visible sheet in line with activePage. If pages A and C have
// tabs, B between them has none and C is active, tabIndex becomes 1. If no page is active, or the
// active one has its tab hidden, it stays -1: no tab is selected and each sheet is hidden.
void ActivatePage(TRzPageControl* pageControl) {
  Native* native = pageControl->native();
  TRzTabSheet* active = native->activePage;
  int tabIndex = -1;
  int index = 0;
  for (TRzTabSheet* page : pageControl->Pages()) {
    if (!page->TabVisible()) continue;
    if (page == active) tabIndex = index;
    ++index;
  }
  // Setting the selection by message sends no TCN_SELCHANGE, so this does not come back through
  // RouteChildMessage.
  if (native->hwnd != nullptr)
    SendMessageW(native->hwnd, TCM_SETCURSEL, static_cast<WPARAM>(tabIndex), 0);

  // Focus must not stay on a control of a page that goes out of sight.
  const HWND focus = GetFocus();
  bool focusHidden = false;
  for (TRzTabSheet* page : pageControl->Pages()) {
    const HWND sheet = page->native()->hwnd;
    if (sheet == nullptr) continue;
    const bool show = page == active && tabIndex >= 0;
    // IsChild looks at descendants of any depth, so focus on a button in a group box on the page
    // is noticed too.
    if (!show && focus != nullptr && (focus == sheet || IsChild(sheet, focus))) focusHidden = true;
    if (show) {
      SetWindowPos(sheet, HWND_TOP, 0, 0, 0, 0,
                   SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    } else {
      ShowWindow(sheet, SW_HIDE);
    }
  }
  // Done after the loop, when the new page is already in place. The tab control stays visible, so
  // the keyboard user can go on from there.
  if (focusHidden && native->hwnd != nullptr) SetFocus(native->hwnd);
}

LRESULT CALLBACK SheetProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Sent while CreateWindowExW is still running, so later messages during creation already find
  // their control. The pointer is the Native that CreateChild passed.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    Attach(static_cast<Native*>(create->lpCreateParams), hwnd);
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  LRESULT result = 0;
  if (AnswerDuringJob(message, wParam, &result)) return result;
  if (RouteChildMessage(message, wParam, lParam, &result)) return result;
  // NativeOf is evaluated before Forget removes the property it reads.
  if (message == WM_NCDESTROY) Forget(NativeOf(hwnd), hwnd);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace win32

// ---- TControl ---------------------------------------------------------------

TControl::TControl(TWinControl* parent, ControlKind kind, std::string_view name, int tabOrder)
    : name_(name),
      kind_(kind),
      parent_(parent),
      tabOrder_(tabOrder),
      native_(std::make_unique<Native>(this)) {
  // Runs before the derived constructors create their windows.
  win32::EnsureInitialized();
  // The parent holds plain pointers and owns nothing. Both lists are filled here and emptied
  // together in the destructor; an entry left in either would dangle.
  if (parent_ != nullptr) {
    parent_->children_.push_back(this);
    parent_->native_->kids.push_back(this);
  }
}

TControl::~TControl() {
  // Children may outlive their parent. With parent_ cleared, their own destructors do not reach
  // into this object.
  for (TControl* kid : native_->kids) kid->parent_ = nullptr;
  if (native_->hwnd != nullptr) {
    const HWND hwnd = native_->hwnd;
    // After this, NativeOf no longer finds this control for messages sent during the destruction.
    // The handle is copied first because Forget clears it. DestroyWindow also takes the child
    // windows, whose procedures then clear their controls' handles.
    win32::Forget(native_.get(), hwnd);
    DestroyWindow(hwnd);
  }
  if (parent_ != nullptr) {
    std::erase(parent_->children_, this);
    std::erase(parent_->native_->kids, this);
  }
}

Rect TControl::BoundsRect() const {
  const HWND hwnd = native_->hwnd;
  // Without a window the answer is the layout the control was given, already in 96-DPI pixels.
  if (hwnd == nullptr) return native_->layout;
  RECT rect;
  GetWindowRect(hwnd, &rect);
  // GetWindowRect gives screen coordinates; a child's are turned into the client area of its
  // parent, while a window without a parent keeps screen coordinates.
  if (parent_ != nullptr && parent_->native_->hwnd != nullptr)
    MapWindowPoints(HWND_DESKTOP, parent_->native_->hwnd, reinterpret_cast<POINT*>(&rect), 2);
  const UINT dpi = DpiFor(this);
  return Rect{Unscale(rect.left, dpi), Unscale(rect.top, dpi), Unscale(rect.right - rect.left, dpi),
              Unscale(rect.bottom - rect.top, dpi)};
}

// Read from the window each time, since the user can change an edit's text; empty when there is no
// window.
std::string TControl::Caption() const { return Narrow(WindowText(native_->hwnd)); }

void TControl::SetCaption(std::string_view caption) {
  if (native_->hwnd == nullptr) return;
  SetWindowTextW(native_->hwnd, Widen(caption).c_str());
  // The tab shows its own copy of the caption, so changing the sheet's window text alone would
  // leave the old name on the tab.
  if (kind_ == Kind::TabSheet && parent_ != nullptr)
    RebuildTabs(static_cast<TRzPageControl*>(parent_));
}

// IsWindowVisible also looks at the ancestors, so a control on a hidden page is not showing
// although its own visible style is set.
bool TControl::Showing() const {
  return native_->hwnd != nullptr && IsWindowVisible(native_->hwnd);
}

// ---- TRzPageControl / TRzTabSheet -------------------------------------------

TRzPageControl::TRzPageControl(TWinControl* parent, const ControlLayout& layout)
    : TWinControl(parent, Kind::PageControl, layout.Name, layout.TabOrder) {
  native_->layout = layout.Bounds;
  // A tab stop of its own, and the parent of its pages, whose controls
  // follow it in the form's tab order.
  CreateChild(
      this, WC_TABCONTROLW,
      WS_VISIBLE | WS_TABSTOP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | TCS_TABS | TCS_SINGLELINE,
      WS_EX_CONTROLPARENT, "");
}

TRzPageControl::~TRzPageControl() = default;

TRzTabSheet* TRzPageControl::ActivePage() const { return native_->activePage; }

void TRzPageControl::SetActivePage(TRzTabSheet* page) {
  // A page of another page control is ignored without notice. Null is accepted and leaves no page
  // showing.
  if (page != nullptr && page->PageControl() != this) return;
  native_->activePage = page;
  win32::ActivatePage(this);
}

// The height of the first tab in 96-DPI pixels. Before there is a tab to measure, it is the height
// that layout asks for.
int TRzPageControl::FixedDimension() const {
  const HWND tabs = native_->hwnd;
  RECT item{};
  if (tabs == nullptr || SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0) == 0 ||
      !SendMessageW(tabs, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item)))
    return rules::kTabHeight;
  return Unscale(item.bottom - item.top, DpiFor(this));
}

TRzTabSheet::TRzTabSheet(TRzPageControl* owner, std::string_view name, std::string_view caption,
                         bool tabVisible)
    : TWinControl(owner, Kind::TabSheet, name, static_cast<int>(owner->pages_.size())),
      owner_(owner),
      tabVisible_(tabVisible) {
  // The base class took the tab order from the size of this list before the page was added, so the
  // first page gets 0, the second 1.
  owner_->pages_.push_back(this);
  // Created without WS_VISIBLE: ActivatePage decides which sheet is shown.
  CreateChild(this, win32::kSheetClass, WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, caption);
  Native* pages = owner_->native();
  // The first page with a visible tab becomes active, and later ones do not displace it. This
  // comes before RebuildTabs, which shows the active page.
  if (pages->activePage == nullptr && tabVisible_) pages->activePage = this;
  RebuildTabs(owner_);
}

TRzTabSheet::~TRzTabSheet() {
  // parent_ is cleared when the page control goes first.
  if (parent_ == nullptr) return;
  // The page leaves the list before the tabs are rebuilt, so no tab keeps a pointer to it.
  std::erase(owner_->pages_, this);
  // No neighbour takes over: no page shows until one is selected.
  if (owner_->native()->activePage == this) owner_->native()->activePage = nullptr;
  // The window lives on until ~TControl runs, and ActivatePage no longer reaches it to hide it.
  if (native_->hwnd != nullptr) ShowWindow(native_->hwnd, SW_HIDE);
  RebuildTabs(owner_);
}

// ---- simple controls --------------------------------------------------------

TGroupBox::TGroupBox(TWinControl* parent, const ControlLayout& layout)
    : TWinControl(parent, Kind::GroupBox, layout.Name, layout.TabOrder) {
  native_->layout = layout.Bounds;
  // WS_EX_CONTROLPARENT lets the Tab key step into the controls inside the box.
  CreateChild(this, WC_BUTTONW, WS_VISIBLE | BS_GROUPBOX, WS_EX_CONTROLPARENT, layout.Caption);
}

TGroupBox::~TGroupBox() = default;

TButton::TButton(TWinControl* parent, const ControlLayout& layout, Handler onClick)
    : TControl(parent, Kind::Button, layout.Name, layout.TabOrder), onClick_(std::move(onClick)) {
  native_->layout = layout.Bounds;
  CreateChild(this, WC_BUTTONW, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, layout.Caption);
}

TButton::~TButton() = default;

void TButton::Click() {
  // Takes the same way as a mouse click: the button notifies its parent, and RouteChildMessage
  // there runs the handler. The call returns when the handler has.
  if (native_->hwnd != nullptr) SendMessageW(native_->hwnd, BM_CLICK, 0, 0);
}

TEdit::TEdit(TWinControl* parent, const ControlLayout& layout)
    : TControl(parent, Kind::Edit, layout.Name, layout.TabOrder) {
  native_->layout = layout.Bounds;
  const HWND hwnd = CreateChild(this, WC_EDITW, WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL | ES_LEFT,
                                WS_EX_CLIENTEDGE, layout.Caption);
  // A limit of 0 stands for the largest the edit allows, not for no text.
  if (hwnd != nullptr) SendMessageW(hwnd, EM_SETLIMITTEXT, 0, 0);
}

TEdit::~TEdit() = default;

std::string TEdit::Text() const { return Caption(); }

void TEdit::SetText(std::string_view text) {
  SetCaption(text);
  // Text set by the program does not count as a change by the user.
  if (native_->hwnd != nullptr) SendMessageW(native_->hwnd, EM_SETMODIFY, FALSE, 0);
}

bool TEdit::Modified() const {
  return native_->hwnd != nullptr && SendMessageW(native_->hwnd, EM_GETMODIFY, 0, 0) != 0;
}

void TEdit::SetModified(bool modified) {
  if (native_->hwnd != nullptr)
    SendMessageW(native_->hwnd, EM_SETMODIFY, modified ? TRUE : FALSE, 0);
}

TCheckBox::TCheckBox(TWinControl* parent, const ControlLayout& layout)
    : TControl(parent, Kind::CheckBox, layout.Name, layout.TabOrder) {
  native_->layout = layout.Bounds;
  CreateChild(this, WC_BUTTONW, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, layout.Caption);
}

TCheckBox::~TCheckBox() = default;

bool TCheckBox::Checked() const {
  return native_->hwnd != nullptr && SendMessageW(native_->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TCheckBox::SetChecked(bool checked) {
  // Setting the state by message sends no click notification.
  if (native_->hwnd != nullptr)
    SendMessageW(native_->hwnd, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

TStatusBar::TStatusBar(TWinControl* parent, std::string_view name)
    : TWinControl(parent, Kind::StatusBar, name, 0) {
  // The width is left at 0 because the docking rule supplies it.
  native_->layout = Rect{0, 0, 0, rules::kStatusBarHeight};
  // Placed by the docking rule (bottom edge, full width), hence no resizing
  // of its own; no size grip, the form cannot be resized. Laying the parent
  // out again makes the page control fill what the bar leaves.
  CreateChild(this, STATUSCLASSNAMEW, WS_VISIBLE | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER,
              0, "");
}

TStatusBar::~TStatusBar() = default;

std::string TStatusBar::PanelText(int index) const {
  const HWND bar = native_->hwnd;
  if (bar == nullptr) return {};
  // The low word is the length; the high word tells how the text is drawn and is left out. The
  // buffer has one more place for the terminator, cut off again below.
  const LRESULT info = SendMessageW(bar, SB_GETTEXTLENGTHW, static_cast<WPARAM>(index), 0);
  std::wstring text(static_cast<std::size_t>(LOWORD(info)) + 1, L'\0');
  SendMessageW(bar, SB_GETTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(LOWORD(info));
  return Narrow(text);
}

void TStatusBar::SetPanelText(int index, std::string_view text) {
  if (native_->hwnd == nullptr) return;
  const std::wstring wide = Widen(text);
  // The bar keeps its own copy, so the converted text may go when this returns.
  SendMessageW(native_->hwnd, SB_SETTEXTW, static_cast<WPARAM>(index),
               reinterpret_cast<LPARAM>(wide.c_str()));
}

void TStatusBar::Repaint() {
  if (native_->hwnd == nullptr) return;
  InvalidateRect(native_->hwnd, nullptr, TRUE);
  // Paints at once instead of waiting for the message loop, so a new text shows even while the
  // thread is busy.
  UpdateWindow(native_->hwnd);
}

}  // namespace platform
