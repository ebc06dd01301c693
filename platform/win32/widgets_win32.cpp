// The window layer over the Win32 common controls.
//
// Every control is a real window. The form is a window class of our own, the
// tab sheets too; the others are the system's classes, subclassed so that the
// containers among them (the group box, the tab control) pass their
// children's notifications on, and so that a window destroyed by its parent
// is forgotten by its control. Positions are kept in 96-DPI pixels and scaled
// with MulDiv(x, dpi, 96) for the monitor the form is on; a DPI change lays
// the whole form out again.

#include "platform/win32/native_win32.h"

#include <commctrl.h>

#include <algorithm>

namespace platform {

namespace {

using Native = TControl::Native;
using Kind = Native::Kind;
using win32::Narrow;
using win32::Widen;

constexpr wchar_t kFormClass[] = L"KorvellaForm";
constexpr wchar_t kSheetClass[] = L"KorvellaTabSheet";
constexpr wchar_t kApplicationClass[] = L"KorvellaApplication";
constexpr wchar_t kNativeProperty[] = L"KorvellaControl";
constexpr UINT_PTR kSubclassId = 0x4B56;  // "KV"

// Layout constants at 96 DPI.
constexpr int kFontHeight = -11;       // Tahoma, 8 points
constexpr int kTabHeight = 19;
constexpr int kStatusBarHeight = 19;

HWND g_applicationWindow = nullptr;
bool g_initialized = false;
std::vector<TForm*> g_forms;  // live forms, in the order they were made

int Scale(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), 96); }
int Unscale(int value, UINT dpi) { return MulDiv(value, 96, static_cast<int>(dpi)); }

HBRUSH WhiteBrush() { return static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)); }

std::wstring WindowText(HWND hwnd) {
  if (hwnd == nullptr) return {};
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return text;
}

// The form a control lies on (the control itself for a form).
const TControl* FormControl(const TControl* control) {
  while (control->Parent() != nullptr) control = control->Parent();
  return control;
}

Native* FormNative(const TControl* control) { return FormControl(control)->native(); }

UINT DpiFor(const TControl* control) {
  const Native* form = FormNative(control);
  return form->kind == Kind::Form ? form->dpi : 96;
}

HFONT FormFont(const TControl* control) {
  const Native* form = FormNative(control);
  return form->kind == Kind::Form ? form->font : nullptr;
}

HFONT CreateFormFont(UINT dpi) {
  return CreateFontW(Scale(kFontHeight, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
}

// The system's status-bar font for a DPI.
HFONT CreateStatusFont(UINT dpi) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi))
    return nullptr;
  return CreateFontIndirectW(&metrics.lfStatusFont);
}

// ---- routing of the notifications of child controls ---------------------

void ActivatePage(Native* pageControl);  // below

// Handles what a container window gets from its children: clicks of buttons,
// tab changes, and the background colour of buttons, check boxes and group
// boxes (white, as the pages are). Returns true when handled.
bool RouteChildMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  switch (message) {
    case WM_COMMAND: {
      Native* child = win32::NativeOf(reinterpret_cast<HWND>(lParam));
      if (lParam == 0 || child == nullptr) return false;
      if (child->kind == Kind::Button && HIWORD(wParam) == BN_CLICKED) {
        const Handler handler = static_cast<TButton*>(child->control)->OnClick();
        InvokeHandler(handler);
        *result = 0;
        return true;
      }
      return false;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      Native* child = win32::NativeOf(header->hwndFrom);
      if (child != nullptr && child->kind == Kind::PageControl && header->code == TCN_SELCHANGE) {
        const HWND tabs = child->hwnd;
        const int selected = static_cast<int>(SendMessageW(tabs, TCM_GETCURSEL, 0, 0));
        TCITEMW item{};
        item.mask = TCIF_PARAM;
        if (selected >= 0 && SendMessageW(tabs, TCM_GETITEMW, selected, reinterpret_cast<LPARAM>(&item))) {
          child->activePage = reinterpret_cast<TRzTabSheet*>(item.lParam);
          ActivatePage(child);
        }
        *result = 0;
        return true;
      }
      return false;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      Native* child = win32::NativeOf(reinterpret_cast<HWND>(lParam));
      if (child == nullptr || child->kind == Kind::Edit) return false;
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

void Forget(Native* native, HWND hwnd) {
  RemovePropW(hwnd, kNativeProperty);
  if (native != nullptr && native->hwnd == hwnd) native->hwnd = nullptr;
}

// Subclass of the system's controls.
LRESULT CALLBACK ControlSubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                     UINT_PTR, DWORD_PTR refData) {
  auto* native = reinterpret_cast<Native*>(refData);
  switch (message) {
    case WM_NCDESTROY:
      RemoveWindowSubclass(hwnd, ControlSubclassProc, kSubclassId);
      Forget(native, hwnd);
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // The focused button is the default one, which Enter presses.
      if (native->kind == Kind::Button)
        SendMessageW(hwnd, BM_SETSTYLE, message == WM_SETFOCUS ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
      break;
    case WM_ERASEBKGND:
      if (native->kind == Kind::GroupBox) {
        RECT client;
        GetClientRect(hwnd, &client);
        FillRect(reinterpret_cast<HDC>(wParam), &client, WhiteBrush());
        return 1;
      }
      break;
    default:
      if (native->kind == Kind::GroupBox || native->kind == Kind::PageControl) {
        LRESULT result = 0;
        if (RouteChildMessage(message, wParam, lParam, &result)) return result;
      }
      break;
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

void Attach(Native* native, HWND hwnd) {
  native->hwnd = hwnd;
  SetPropW(hwnd, kNativeProperty, native);
}

// ---- layout ---------------------------------------------------------------

TControl* StatusBarOf(const TControl* parent) {
  for (TControl* kid : parent->native()->kids)
    if (kid->native() != nullptr && kid->native()->kind == Kind::StatusBar) return kid;
  return nullptr;
}

void PlaceDevice(HWND hwnd, int left, int top, int width, int height) {
  SetWindowPos(hwnd, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

void LayoutControl(TControl* control);

void LayoutKids(TControl* control) {
  // The status bar first: the page control fills what it leaves.
  std::vector<TControl*> kids = control->native()->kids;
  std::stable_partition(kids.begin(), kids.end(), [](TControl* kid) {
    return kid->native() != nullptr && kid->native()->kind == Kind::StatusBar;
  });
  for (TControl* kid : kids) LayoutControl(kid);
}

void LayoutControl(TControl* control) {
  Native* native = control->native();
  if (native == nullptr || native->hwnd == nullptr) return;
  const UINT dpi = DpiFor(control);
  const HWND parentWindow = GetParent(native->hwnd);
  RECT parentClient{};
  if (parentWindow != nullptr) GetClientRect(parentWindow, &parentClient);

  switch (native->kind) {
    case Kind::Form:
      break;
    case Kind::StatusBar: {
      const int height = Scale(kStatusBarHeight, dpi);
      PlaceDevice(native->hwnd, 0, parentClient.bottom - height, parentClient.right, height);
      // The new font is set before the old one is freed: the bar must never
      // hold a deleted font.
      if (HFONT font = CreateStatusFont(dpi); font != nullptr) {
        SendMessageW(native->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        if (native->font != nullptr) DeleteObject(native->font);
        native->font = font;
      }
      const int edges[1] = {-1};
      SendMessageW(native->hwnd, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(edges));
      break;
    }
    case Kind::PageControl: {
      int bottom = parentClient.bottom;
      if (TControl* bar = StatusBarOf(control->Parent()); bar && bar->native()->hwnd) {
        RECT barRect;
        GetWindowRect(bar->native()->hwnd, &barRect);
        MapWindowPoints(HWND_DESKTOP, parentWindow, reinterpret_cast<POINT*>(&barRect), 2);
        bottom = barRect.top;
      }
      SendMessageW(native->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont(control)), FALSE);
      SendMessageW(native->hwnd, TCM_SETITEMSIZE, 0, MAKELPARAM(0, Scale(kTabHeight, dpi)));
      PlaceDevice(native->hwnd, 0, 0, parentClient.right, bottom);
      break;
    }
    case Kind::TabSheet: {
      RECT display = parentClient;
      SendMessageW(parentWindow, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
      PlaceDevice(native->hwnd, display.left, display.top, display.right - display.left,
                  display.bottom - display.top);
      break;
    }
    default: {
      const Rect& r = native->layout;
      SendMessageW(native->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(FormFont(control)), FALSE);
      PlaceDevice(native->hwnd, Scale(r.Left, dpi), Scale(r.Top, dpi), Scale(r.Width, dpi),
                  Scale(r.Height, dpi));
      break;
    }
  }
  LayoutKids(control);
}

// Puts the windows of a container's children in tab order: the z-order is
// the order in which Tab visits siblings.
void ArrangeTabOrder(TControl* parent) {
  std::vector<TControl*> kids;
  for (TControl* kid : parent->native()->kids)
    if (kid->native() != nullptr && kid->native()->hwnd != nullptr) kids.push_back(kid);
  std::stable_sort(kids.begin(), kids.end(),
                   [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
  HWND after = HWND_TOP;
  for (TControl* kid : kids) {
    SetWindowPos(kid->native()->hwnd, after, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    after = kid->native()->hwnd;
  }
}

// Creates the window of a child control and lays it out.
HWND CreateChild(TControl* control, const wchar_t* windowClass, DWORD style, DWORD exStyle,
                 std::string_view caption) {
  TWinControl* parent = control->Parent();
  Native* native = control->native();
  const HWND parentWindow = parent != nullptr ? parent->native()->hwnd : nullptr;
  const std::wstring text = Widen(caption);
  const HWND hwnd = CreateWindowExW(exStyle, windowClass, text.c_str(), style | WS_CHILD, 0, 0, 0, 0,
                                    parentWindow, nullptr, GetModuleHandleW(nullptr), native);
  if (hwnd == nullptr) return nullptr;
  if (native->hwnd == nullptr) Attach(native, hwnd);  // our own classes attach on WM_NCCREATE
  if (wcscmp(windowClass, kSheetClass) != 0)
    SetWindowSubclass(hwnd, ControlSubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(native));
  LayoutControl(control);
  if (parent != nullptr) ArrangeTabOrder(parent);
  return hwnd;
}

// ---- pages ----------------------------------------------------------------

// Rebuilds the tabs: one per page whose tab is visible, in page order.
void RebuildTabs(TRzPageControl* pageControl) {
  const HWND tabs = pageControl->native()->hwnd;
  if (tabs == nullptr) return;
  SendMessageW(tabs, TCM_DELETEALLITEMS, 0, 0);
  int index = 0;
  for (TRzTabSheet* page : pageControl->Pages()) {
    if (!page->TabVisible()) continue;
    std::wstring caption = Widen(page->Caption());
    TCITEMW item{};
    item.mask = TCIF_TEXT | TCIF_PARAM;
    item.pszText = caption.data();
    item.lParam = reinterpret_cast<LPARAM>(page);
    SendMessageW(tabs, TCM_INSERTITEMW, index++, reinterpret_cast<LPARAM>(&item));
  }
  ActivatePage(pageControl->native());
}

// Shows the active page (when its tab is visible), hides every other page and
// selects the active page's tab.
void ActivatePage(Native* pageControl) {
  auto* control = static_cast<TRzPageControl*>(pageControl->control);
  TRzTabSheet* active = pageControl->activePage;
  int tabIndex = -1;
  int index = 0;
  for (TRzTabSheet* page : control->Pages()) {
    if (!page->TabVisible()) continue;
    if (page == active) tabIndex = index;
    ++index;
  }
  if (pageControl->hwnd != nullptr)
    SendMessageW(pageControl->hwnd, TCM_SETCURSEL, static_cast<WPARAM>(tabIndex), 0);

  // Focus must not stay on a control of a page that goes out of sight.
  const HWND focus = GetFocus();
  bool focusHidden = false;
  for (TRzTabSheet* page : control->Pages()) {
    const HWND sheet = page->native()->hwnd;
    if (sheet == nullptr) continue;
    const bool show = page == active && tabIndex >= 0;
    if (!show && focus != nullptr && (focus == sheet || IsChild(sheet, focus))) focusHidden = true;
    if (show) {
      SetWindowPos(sheet, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    } else {
      ShowWindow(sheet, SW_HIDE);
    }
  }
  if (focusHidden && pageControl->hwnd != nullptr) SetFocus(pageControl->hwnd);
}

// ---- the form -------------------------------------------------------------

HWND FirstTabStop(const Native* form);  // below

// Single fixed border, system menu and minimize box; maximizing is not
// available, so its box shows disabled. Every form is an unowned top-level
// window with a taskbar button of its own (the main form owns the button, as
// MainFormOnTaskBar asks); the hidden application window has none.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;

SIZE FormWindowSize(const Native* form, UINT dpi) {
  RECT rect{0, 0, Scale(form->clientWidth, dpi), Scale(form->clientHeight, dpi)};
  AdjustWindowRectExForDpi(&rect, kFormStyle, FALSE, kFormExStyle, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

// Corrects the window's size so that its client area is the form's client
// size at its DPI, whatever the frame turned out to be.
void FitClientArea(Native* form) {
  RECT window;
  RECT client;
  if (!GetWindowRect(form->hwnd, &window) || !GetClientRect(form->hwnd, &client)) return;
  const int dx = Scale(form->clientWidth, form->dpi) - client.right;
  const int dy = Scale(form->clientHeight, form->dpi) - client.bottom;
  if (dx == 0 && dy == 0) return;
  SetWindowPos(form->hwnd, nullptr, 0, 0, window.right - window.left + dx, window.bottom - window.top + dy,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void LoadFormIcons(Native* form) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  auto load = [&](int metric) -> HICON {
    const int size = GetSystemMetricsForDpi(metric, form->dpi);
    return static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
  };
  HICON big = load(SM_CXICON);
  HICON small = load(SM_CXSMICON);
  if (big == nullptr || small == nullptr) {  // no main icon: the class icon stays
    if (big != nullptr) DestroyIcon(big);
    if (small != nullptr) DestroyIcon(small);
    return;
  }
  SendMessageW(form->hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
  SendMessageW(form->hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
  if (form->bigIcon != nullptr) DestroyIcon(form->bigIcon);
  if (form->smallIcon != nullptr) DestroyIcon(form->smallIcon);
  form->bigIcon = big;
  form->smallIcon = small;
}

// Applies a DPI to the form: its font, its icons and the layout of every
// control on it.
void ApplyDpi(Native* form, UINT dpi) {
  form->dpi = dpi;
  FitClientArea(form);
  HFONT old = form->font;
  form->font = CreateFormFont(dpi);
  SendMessageW(form->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(form->font), FALSE);
  LoadFormIcons(form);
  LayoutKids(form->control);
  if (old != nullptr) DeleteObject(old);
  InvalidateRect(form->hwnd, nullptr, TRUE);
}

// Centres the form on the desktop that spans all monitors, never left of or
// above its top-left corner.
void CentreOnDesktop(Native* form) {
  const int deskLeft = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int deskTop = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int deskWidth = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int deskHeight = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  RECT window;
  GetWindowRect(form->hwnd, &window);
  const SIZE size{window.right - window.left, window.bottom - window.top};
  const int left = std::max(deskLeft, deskLeft + deskWidth / 2 - static_cast<int>(size.cx) / 2);
  const int top = std::max(deskTop, deskTop + deskHeight / 2 - static_cast<int>(size.cy) / 2);
  SetWindowPos(form->hwnd, nullptr, left, top, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  // Moving may have put the form on a monitor of another DPI (WM_DPICHANGED
  // has then resized it); the client size follows the DPI it has now.
  const UINT dpi = win32::DpiOf(form->hwnd);
  if (dpi != form->dpi) ApplyDpi(form, dpi);
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    Attach(static_cast<Native*>(create->lpCreateParams), hwnd);
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  Native* form = win32::NativeOf(hwnd);
  if (form == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);

  LRESULT result = 0;
  if (RouteChildMessage(message, wParam, lParam, &result)) return result;
  switch (message) {
    case WM_SHOWWINDOW:
      if (wParam && !form->shownOnce) {
        form->shownOnce = true;
        CentreOnDesktop(form);
        const Handler handler = static_cast<TForm*>(form->control)->OnShow;
        InvokeHandler(handler);
      }
      break;
    case WM_DPICHANGED: {
      // The suggested place, and the size that holds the fixed client area
      // at the new DPI (which is what the suggested size is meant to be).
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      const UINT dpi = HIWORD(wParam);
      const SIZE size = FormWindowSize(form, dpi);
      SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, size.cx, size.cy,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      ApplyDpi(form, dpi);
      return 0;
    }
    case WM_ACTIVATE:
      // Keep the focus on the control that had it, as a dialog does.
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (focus != nullptr && IsChild(hwnd, focus)) SetPropW(hwnd, L"KorvellaFocus", focus);
      } else {
        auto saved = static_cast<HWND>(GetPropW(hwnd, L"KorvellaFocus"));
        if (saved == nullptr || !IsWindow(saved) || !IsChild(hwnd, saved) || !IsWindowVisible(saved))
          saved = FirstTabStop(form);
        if (saved != nullptr) {
          SetFocus(saved);
          return 0;
        }
      }
      break;
    case WM_CLOSE:
      // The form stays alive with its controls; the message loop ends when
      // the main form is closed.
      ShowWindow(hwnd, SW_HIDE);
      if (Application().MainForm() == form->control) PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      RemovePropW(hwnd, L"KorvellaFocus");
      Forget(form, hwnd);
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK SheetProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    Attach(static_cast<Native*>(create->lpCreateParams), hwnd);
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  LRESULT result = 0;
  if (RouteChildMessage(message, wParam, lParam, &result)) return result;
  if (message == WM_NCDESTROY) Forget(win32::NativeOf(hwnd), hwnd);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void RegisterClasses() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  HICON icon = LoadIconW(instance, L"MAINICON");
  if (icon == nullptr) icon = LoadIconW(nullptr, IDI_APPLICATION);

  WNDCLASSEXW form{};
  form.cbSize = sizeof form;
  form.lpfnWndProc = FormProc;
  form.hInstance = instance;
  form.hIcon = icon;
  form.hIconSm = icon;
  form.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  form.hbrBackground = WhiteBrush();
  form.lpszClassName = kFormClass;
  RegisterClassExW(&form);

  WNDCLASSEXW sheet = form;
  sheet.lpfnWndProc = SheetProc;
  sheet.hIcon = nullptr;
  sheet.hIconSm = nullptr;
  sheet.lpszClassName = kSheetClass;
  RegisterClassExW(&sheet);

  WNDCLASSEXW application = form;
  application.lpfnWndProc = DefWindowProcW;  // hidden; it only owns the folder picker
  application.hbrBackground = nullptr;
  application.lpszClassName = kApplicationClass;
  RegisterClassExW(&application);
}

void EnsureInitialized() {
  if (g_initialized) return;
  g_initialized = true;
  // The manifest asks for per-monitor awareness; a program without it (a
  // test program) asks here. Refused when the manifest has already set it.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_STANDARD_CLASSES | ICC_TAB_CLASSES | ICC_BAR_CLASSES | ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);
  RegisterClasses();
  const std::wstring title = Widen(Application().Title());
  g_applicationWindow = CreateWindowExW(0, kApplicationClass, title.c_str(),
                                        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 0, 0,
                                        nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

bool IsFormWindow(HWND hwnd) {
  wchar_t name[64];
  return hwnd != nullptr && GetClassNameW(hwnd, name, 64) > 0 && wcscmp(name, kFormClass) == 0;
}

// Ctrl+Tab and Ctrl+Shift+Tab switch between the visible pages of the page
// control that holds the focus.
bool SwitchPageByKey(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || msg.wParam != VK_TAB || GetKeyState(VK_CONTROL) >= 0) return false;
  for (HWND w = GetFocus(); w != nullptr; w = GetParent(w)) {
    Native* native = win32::NativeOf(w);
    if (native == nullptr || native->kind != Kind::PageControl) continue;
    const int count = static_cast<int>(SendMessageW(w, TCM_GETITEMCOUNT, 0, 0));
    if (count == 0) return true;
    const int current = static_cast<int>(SendMessageW(w, TCM_GETCURSEL, 0, 0));
    const int step = GetKeyState(VK_SHIFT) < 0 ? count - 1 : 1;
    const int next = (std::max(current, 0) + step) % count;
    TCITEMW item{};
    item.mask = TCIF_PARAM;
    SendMessageW(w, TCM_GETITEMW, next, reinterpret_cast<LPARAM>(&item));
    native->activePage = reinterpret_cast<TRzTabSheet*>(item.lParam);
    ActivatePage(native);
    return true;
  }
  return false;
}

// The controls of a form that Tab visits, in order: depth first, the
// children of each container by their tab order; hidden and disabled ones
// (so every page but the one in front) left out. The page control is a stop
// of its own, before the controls of its page.
void CollectTabStops(const TControl* container, std::vector<HWND>& stops) {
  std::vector<TControl*> kids = container->native()->kids;
  std::stable_sort(kids.begin(), kids.end(),
                   [](TControl* a, TControl* b) { return a->TabOrder() < b->TabOrder(); });
  for (TControl* kid : kids) {
    const Native* native = kid->native();
    if (native == nullptr || native->hwnd == nullptr || !IsWindowVisible(native->hwnd) ||
        !IsWindowEnabled(native->hwnd))
      continue;
    switch (native->kind) {
      case Kind::PageControl:
      case Kind::Button:
      case Kind::Edit:
      case Kind::CheckBox:
        stops.push_back(native->hwnd);
        break;
      default:
        break;
    }
    CollectTabStops(kid, stops);
  }
}

HWND FirstTabStop(const Native* form) {
  std::vector<HWND> stops;
  CollectTabStops(form->control, stops);
  return stops.empty() ? nullptr : stops.front();
}

// Tab and Shift+Tab move the focus along the form's tab stops.
bool MoveFocusByTab(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || msg.wParam != VK_TAB || GetKeyState(VK_CONTROL) < 0 ||
      GetKeyState(VK_MENU) < 0)
    return false;
  const HWND root = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  const Native* form = win32::NativeOf(root);
  if (form == nullptr || form->kind != Kind::Form) return false;
  std::vector<HWND> stops;
  CollectTabStops(form->control, stops);
  if (stops.empty()) return true;
  const HWND focus = GetFocus();
  const int count = static_cast<int>(stops.size());
  int current = -1;
  for (int i = 0; i < count; ++i)
    if (stops[i] == focus || IsChild(stops[i], focus)) current = i;
  const bool back = GetKeyState(VK_SHIFT) < 0;
  const int next = current < 0 ? (back ? count - 1 : 0) : (current + (back ? count - 1 : 1)) % count;
  SetFocus(stops[next]);
  const Native* target = win32::NativeOf(stops[next]);
  if (target != nullptr && target->kind == Kind::Edit) SendMessageW(stops[next], EM_SETSEL, 0, -1);
  return true;
}

void Dispatch(MSG& msg) {
  if (SwitchPageByKey(msg) || MoveFocusByTab(msg)) return;
  const HWND root = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  if (IsFormWindow(root) && IsDialogMessageW(root, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

}  // namespace

// ---- shared with the dialogs and the test driver ---------------------------

namespace win32 {

TControl::Native* NativeOf(HWND hwnd) {
  if (hwnd == nullptr) return nullptr;
  return static_cast<TControl::Native*>(GetPropW(hwnd, kNativeProperty));
}

HWND ApplicationWindow() {
  EnsureInitialized();
  return g_applicationWindow;
}

HWND MainWindow() {
  if (TForm* main = Application().MainForm(); main != nullptr && main->native()->hwnd != nullptr)
    return main->native()->hwnd;
  for (TForm* form : g_forms)
    if (form->native()->hwnd != nullptr) return form->native()->hwnd;
  return nullptr;
}

std::vector<HWND> FormWindows() {
  std::vector<HWND> windows;
  for (TForm* form : g_forms)
    if (form->native()->hwnd != nullptr) windows.push_back(form->native()->hwnd);
  return windows;
}

TaskWindowsDisabled::TaskWindowsDisabled(HWND keep) : active_(GetActiveWindow()) {
  for (HWND window : FormWindows()) {
    if (window == keep || !IsWindowEnabled(window)) continue;
    EnableWindow(window, FALSE);
    disabled_.push_back(window);
  }
}

TaskWindowsDisabled::~TaskWindowsDisabled() {
  for (HWND window : disabled_)
    if (IsWindow(window)) EnableWindow(window, TRUE);
  if (active_ != nullptr && IsWindow(active_) && IsWindowVisible(active_)) SetActiveWindow(active_);
}

UINT DpiOf(HWND hwnd) {
  const UINT dpi = hwnd != nullptr ? GetDpiForWindow(hwnd) : 0;
  return dpi != 0 ? dpi : 96;
}

}  // namespace win32

// ---- TControl ---------------------------------------------------------------

TControl::TControl(TWinControl* parent, std::string_view name, int tabOrder)
    : name_(name), parent_(parent), tabOrder_(tabOrder) {
  EnsureInitialized();
  if (parent_ != nullptr) {
    parent_->children_.push_back(this);
    parent_->native_->kids.push_back(this);
  }
}

TControl::~TControl() {
  if (native_ != nullptr) {
    for (TControl* kid : native_->kids) kid->parent_ = nullptr;
    if (native_->hwnd != nullptr) {
      const HWND hwnd = native_->hwnd;
      Forget(native_.get(), hwnd);
      DestroyWindow(hwnd);
    }
    if (native_->font != nullptr) DeleteObject(native_->font);
    if (native_->bigIcon != nullptr) DestroyIcon(native_->bigIcon);
    if (native_->smallIcon != nullptr) DestroyIcon(native_->smallIcon);
  }
  if (parent_ != nullptr) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    auto& kids = parent_->native_->kids;
    kids.erase(std::remove(kids.begin(), kids.end(), this), kids.end());
  }
}

Rect TControl::BoundsRect() const {
  const HWND hwnd = native_ != nullptr ? native_->hwnd : nullptr;
  if (hwnd == nullptr) return native_ != nullptr ? native_->layout : Rect{};
  RECT rect;
  GetWindowRect(hwnd, &rect);
  if (parent_ != nullptr && parent_->native_->hwnd != nullptr)
    MapWindowPoints(HWND_DESKTOP, parent_->native_->hwnd, reinterpret_cast<POINT*>(&rect), 2);
  const UINT dpi = DpiFor(this);
  return Rect{Unscale(rect.left, dpi), Unscale(rect.top, dpi), Unscale(rect.right - rect.left, dpi),
              Unscale(rect.bottom - rect.top, dpi)};
}

std::string TControl::Caption() const {
  return native_ != nullptr ? Narrow(WindowText(native_->hwnd)) : std::string();
}

void TControl::SetCaption(std::string_view caption) {
  if (native_ == nullptr || native_->hwnd == nullptr) return;
  SetWindowTextW(native_->hwnd, Widen(caption).c_str());
  if (native_->kind == Kind::TabSheet && parent_ != nullptr)
    RebuildTabs(static_cast<TRzPageControl*>(parent_));
}

bool TControl::Showing() const {
  return native_ != nullptr && native_->hwnd != nullptr && IsWindowVisible(native_->hwnd);
}

// ---- TForm ------------------------------------------------------------------

TForm::TForm(std::string_view name, int clientWidth, int clientHeight, std::string_view caption)
    : TWinControl(nullptr, name, 0) {
  native_ = std::make_unique<Native>(Kind::Form, this);
  native_->clientWidth = clientWidth;
  native_->clientHeight = clientHeight;
  native_->layout = Rect{0, 0, clientWidth, clientHeight};
  const std::wstring title = Widen(caption);
  // Made hidden on the primary monitor; placed when first shown.
  const HWND hwnd = CreateWindowExW(kFormExStyle, kFormClass, title.c_str(), kFormStyle, 0, 0, 0, 0,
                                    nullptr, nullptr, GetModuleHandleW(nullptr), native_.get());
  if (hwnd == nullptr) return;
  native_->dpi = win32::DpiOf(hwnd);
  const SIZE size = FormWindowSize(native_.get(), native_->dpi);
  SetWindowPos(hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ApplyDpi(native_.get(), native_->dpi);
  g_forms.push_back(this);
}

TForm::~TForm() { g_forms.erase(std::remove(g_forms.begin(), g_forms.end(), this), g_forms.end()); }

int TForm::ClientWidth() const {
  RECT client{};
  if (native_->hwnd != nullptr) GetClientRect(native_->hwnd, &client);
  return Unscale(client.right, native_->dpi);
}

int TForm::ClientHeight() const {
  RECT client{};
  if (native_->hwnd != nullptr) GetClientRect(native_->hwnd, &client);
  return Unscale(client.bottom, native_->dpi);
}

void TForm::Show() {
  if (native_->hwnd == nullptr) return;
  ShowWindow(native_->hwnd, SW_SHOW);
  SetForegroundWindow(native_->hwnd);
  UpdateWindow(native_->hwnd);
}

void TForm::Close() {
  if (native_->hwnd != nullptr) SendMessageW(native_->hwnd, WM_CLOSE, 0, 0);
}

// ---- TRzPageControl / TRzTabSheet -------------------------------------------

TRzPageControl::TRzPageControl(TWinControl* parent, const ControlLayout& layout)
    : TWinControl(parent, layout.Name, layout.TabOrder) {
  native_ = std::make_unique<Native>(Kind::PageControl, this);
  native_->layout = layout.Bounds;
  // A tab stop of its own, and the parent of its pages, whose controls
  // follow it in the form's tab order.
  CreateChild(this, WC_TABCONTROLW,
              WS_VISIBLE | WS_TABSTOP | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | TCS_TABS | TCS_SINGLELINE,
              WS_EX_CONTROLPARENT, "");
}

TRzPageControl::~TRzPageControl() = default;

TRzTabSheet* TRzPageControl::ActivePage() const { return native_->activePage; }

void TRzPageControl::SetActivePage(TRzTabSheet* page) {
  if (page != nullptr && page->PageControl() != this) return;
  native_->activePage = page;
  ActivatePage(native_.get());
}

int TRzPageControl::FixedDimension() const {
  const HWND tabs = native_->hwnd;
  RECT item{};
  if (tabs == nullptr || SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0) == 0 ||
      !SendMessageW(tabs, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item)))
    return kTabHeight;
  return Unscale(item.bottom - item.top, DpiFor(this));
}

std::vector<std::string> TRzPageControl::VisibleTabCaptions() const {
  std::vector<std::string> captions;
  const HWND tabs = native_->hwnd;
  if (tabs == nullptr) return captions;
  const int count = static_cast<int>(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    wchar_t buffer[256] = {};
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = buffer;
    item.cchTextMax = 256;
    if (SendMessageW(tabs, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item)))
      captions.push_back(Narrow(item.pszText));
  }
  return captions;
}

TRzTabSheet::TRzTabSheet(TRzPageControl* owner, std::string_view name, std::string_view caption,
                         bool tabVisible)
    : TWinControl(owner, name, static_cast<int>(owner->pages_.size())), owner_(owner), tabVisible_(tabVisible) {
  native_ = std::make_unique<Native>(Kind::TabSheet, this);
  owner_->pages_.push_back(this);
  CreateChild(this, kSheetClass, WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, caption);
  Native* pages = owner_->native();
  if (pages->activePage == nullptr && tabVisible_) pages->activePage = this;
  RebuildTabs(owner_);
}

TRzTabSheet::~TRzTabSheet() {
  // parent_ is cleared when the page control goes first.
  if (parent_ == nullptr) return;
  auto& pages = owner_->pages_;
  pages.erase(std::remove(pages.begin(), pages.end(), this), pages.end());
  if (owner_->native()->activePage == this) owner_->native()->activePage = nullptr;
  if (native_->hwnd != nullptr) ShowWindow(native_->hwnd, SW_HIDE);
  RebuildTabs(owner_);
}

// ---- simple controls --------------------------------------------------------

TGroupBox::TGroupBox(TWinControl* parent, const ControlLayout& layout)
    : TWinControl(parent, layout.Name, layout.TabOrder) {
  native_ = std::make_unique<Native>(Kind::GroupBox, this);
  native_->layout = layout.Bounds;
  CreateChild(this, WC_BUTTONW, WS_VISIBLE | BS_GROUPBOX, WS_EX_CONTROLPARENT, layout.Caption);
}

TGroupBox::~TGroupBox() = default;

TButton::TButton(TWinControl* parent, const ControlLayout& layout, Handler onClick)
    : TControl(parent, layout.Name, layout.TabOrder), onClick_(std::move(onClick)) {
  native_ = std::make_unique<Native>(Kind::Button, this);
  native_->layout = layout.Bounds;
  CreateChild(this, WC_BUTTONW, WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, layout.Caption);
}

TButton::~TButton() = default;

void TButton::Click() {
  if (native_->hwnd != nullptr) SendMessageW(native_->hwnd, BM_CLICK, 0, 0);
}

TEdit::TEdit(TWinControl* parent, const ControlLayout& layout) : TControl(parent, layout.Name, layout.TabOrder) {
  native_ = std::make_unique<Native>(Kind::Edit, this);
  native_->layout = layout.Bounds;
  const HWND hwnd = CreateChild(this, WC_EDITW, WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL | ES_LEFT,
                                WS_EX_CLIENTEDGE, layout.Caption);
  if (hwnd != nullptr) SendMessageW(hwnd, EM_SETLIMITTEXT, 0, 0);
}

TEdit::~TEdit() = default;

std::string TEdit::Text() const { return Caption(); }

void TEdit::SetText(std::string_view text) { SetCaption(text); }

TCheckBox::TCheckBox(TWinControl* parent, const ControlLayout& layout)
    : TControl(parent, layout.Name, layout.TabOrder) {
  native_ = std::make_unique<Native>(Kind::CheckBox, this);
  native_->layout = layout.Bounds;
  CreateChild(this, WC_BUTTONW, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, 0, layout.Caption);
}

TCheckBox::~TCheckBox() = default;

bool TCheckBox::Checked() const {
  return native_->hwnd != nullptr && SendMessageW(native_->hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TCheckBox::SetChecked(bool checked) {
  if (native_->hwnd != nullptr)
    SendMessageW(native_->hwnd, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

TStatusBar::TStatusBar(TWinControl* parent, std::string_view name, int panelWidth)
    : TWinControl(parent, name, 0) {
  native_ = std::make_unique<Native>(Kind::StatusBar, this);
  // The one panel stretches to the right edge whatever its declared width.
  (void)panelWidth;
  native_->layout = Rect{0, 0, 0, kStatusBarHeight};
  // Placed by the layout (bottom edge, full width), hence no resizing of its
  // own; no size grip, the form cannot be resized.
  CreateChild(this, STATUSCLASSNAMEW, WS_VISIBLE | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, 0, "");
  // The page control fills what the bar leaves.
  if (parent != nullptr) LayoutKids(parent);
}

TStatusBar::~TStatusBar() = default;

std::string TStatusBar::PanelText(int index) const {
  const HWND bar = native_->hwnd;
  if (bar == nullptr) return {};
  const LRESULT info = SendMessageW(bar, SB_GETTEXTLENGTHW, static_cast<WPARAM>(index), 0);
  std::wstring text(static_cast<std::size_t>(LOWORD(info)) + 1, L'\0');
  SendMessageW(bar, SB_GETTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
  text.resize(LOWORD(info));
  return Narrow(text);
}

void TStatusBar::SetPanelText(int index, std::string_view text) {
  if (native_->hwnd == nullptr) return;
  const std::wstring wide = Widen(text);
  SendMessageW(native_->hwnd, SB_SETTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(wide.c_str()));
}

void TStatusBar::Repaint() {
  if (native_->hwnd == nullptr) return;
  InvalidateRect(native_->hwnd, nullptr, TRUE);
  UpdateWindow(native_->hwnd);
}

// ---- TApplication -----------------------------------------------------------

void TApplication::Initialize(int&, char**) { EnsureInitialized(); }

void TApplication::Run(TForm& mainForm) {
  mainForm_ = &mainForm;
  mainForm.Show();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) Dispatch(msg);
}

void TApplication::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Leave it for the message loop, which is what it ends.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    Dispatch(msg);
  }
}

}  // namespace platform
