// The form of the window layer over Win32: a window class of our own, its
// DPI handling (the layout scaled with MulDiv(x, dpi, 96) for the monitor the
// form is on, laid out again when the DPI changes), its icons, its place on
// the desktop, and the hidden application window.

#include "platform/win32/native_win32.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/common/window_rules.h"

namespace platform {

namespace {

using Native = TControl::Native;
using win32::kFocusProperty;
using win32::Scale;
using win32::Widen;

constexpr wchar_t kFormClass[] = L"KorvellaForm";
constexpr wchar_t kApplicationClass[] = L"KorvellaApplication";

constexpr int kFontHeight = -11;  // Tahoma, 8 points at 96 DPI

// Single fixed border, system menu and minimize box; maximizing is not
// available, so its box shows disabled. Every form is an unowned top-level
// window with a taskbar button of its own, so the main form owns the
// program's button; the hidden application window has none.
constexpr DWORD kFormStyle =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD kFormExStyle = WS_EX_CONTROLPARENT | WS_EX_APPWINDOW;

HWND g_applicationWindow = nullptr;
bool g_initialized = false;
std::vector<TForm*> g_forms;  // live forms, in the order they were made

HFONT CreateFormFont(UINT dpi) {
  return CreateFontW(Scale(kFontHeight, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
}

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
  SetWindowPos(form->hwnd, nullptr, 0, 0, window.right - window.left + dx,
               window.bottom - window.top + dy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void LoadFormIcons(Native* form) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  auto load = [&](int metric) {
    const int size = GetSystemMetricsForDpi(metric, form->dpi);
    return win32::UniqueIcon(static_cast<HICON>(
        LoadImageW(instance, L"MAINICON", IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
  };
  win32::UniqueIcon big = load(SM_CXICON);
  win32::UniqueIcon small = load(SM_CXSMICON);
  if (!big.Valid() || !small.Valid()) return;  // no main icon: the class icon stays
  SendMessageW(form->hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big.Get()));
  SendMessageW(form->hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small.Get()));
  form->bigIcon = std::move(big);
  form->smallIcon = std::move(small);
}

// Applies a DPI to the form: its font, its icons and the layout of every
// control on it. The new font is in place before the old one is freed.
void ApplyDpi(Native* form, UINT dpi) {
  form->dpi = dpi;
  FitClientArea(form);
  win32::UniqueFont font(CreateFormFont(dpi));
  SendMessageW(form->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font.Get()), FALSE);
  std::swap(form->font, font);
  LoadFormIcons(form);
  win32::LayoutKids(form->control);
  InvalidateRect(form->hwnd, nullptr, TRUE);
}

void CentreOnDesktop(Native* form) {
  RECT window;
  GetWindowRect(form->hwnd, &window);
  const Rect desktop{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                     GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)};
  const Rect place =
      rules::CentreOnDesktop(desktop, window.right - window.left, window.bottom - window.top);
  SetWindowPos(form->hwnd, nullptr, place.Left, place.Top, place.Width, place.Height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  // Moving may have put the form on a monitor of another DPI (WM_DPICHANGED
  // has then resized it); the client size follows the DPI it has now.
  const UINT dpi = win32::DpiOf(form->hwnd);
  if (dpi != form->dpi) ApplyDpi(form, dpi);
}

// Gives the focus back to the control that had it when the form was
// deactivated, as a dialog does; the first tab stop when that one is gone.
bool RestoreFocus(HWND hwnd, Native* form) {
  auto saved = static_cast<HWND>(GetPropW(hwnd, kFocusProperty));
  if (saved == nullptr || !IsWindow(saved) || !IsChild(hwnd, saved) || !IsWindowVisible(saved)) {
    const std::vector<HWND> stops = win32::TabStops(form->control);
    saved = stops.empty() ? nullptr : stops.front();
  }
  if (saved == nullptr) return false;
  SetFocus(saved);
  return true;
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    win32::Attach(static_cast<Native*>(create->lpCreateParams), hwnd);
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  Native* form = win32::NativeOf(hwnd);
  if (form == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);

  LRESULT result = 0;
  if (win32::AnswerDuringJob(message, wParam, &result)) return result;
  if (win32::RouteChildMessage(message, wParam, lParam, &result)) return result;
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
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (focus != nullptr && IsChild(hwnd, focus)) SetPropW(hwnd, kFocusProperty, focus);
      } else if (RestoreFocus(hwnd, form)) {
        return 0;
      }
      break;
    case WM_CLOSE:
      // The form stays alive with its controls; the message loop ends when
      // the main form is closed.
      ShowWindow(hwnd, SW_HIDE);
      if (Application().MainForm() == form->control) PostQuitMessage(0);
      return 0;
    case WM_NCDESTROY:
      RemovePropW(hwnd, kFocusProperty);
      win32::Forget(form, hwnd);
      break;
    default:
      break;
  }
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
  form.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  form.lpszClassName = kFormClass;
  RegisterClassExW(&form);

  WNDCLASSEXW sheet = form;
  sheet.lpfnWndProc = win32::SheetProc;
  sheet.hIcon = nullptr;
  sheet.hIconSm = nullptr;
  sheet.lpszClassName = win32::kSheetClass;
  RegisterClassExW(&sheet);

  WNDCLASSEXW application = form;
  application.lpfnWndProc = DefWindowProcW;  // hidden; it only owns the folder picker
  application.hbrBackground = nullptr;
  application.lpszClassName = kApplicationClass;
  RegisterClassExW(&application);
}

}  // namespace

// ---- shared within the back end ---------------------------------------------

namespace win32 {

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
                                        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0,
                                        0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
}

bool IsFormWindow(HWND hwnd) {
  wchar_t name[64];
  return hwnd != nullptr && GetClassNameW(hwnd, name, 64) > 0 && wcscmp(name, kFormClass) == 0;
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

UINT DpiFor(const TControl* control) {
  while (control->Parent() != nullptr) control = control->Parent();
  return control->Kind() == ControlKind::Form ? control->native()->dpi : 96;
}

}  // namespace win32

// ---- TForm ------------------------------------------------------------------

TForm::TForm(std::string_view name, int clientWidth, int clientHeight, std::string_view caption)
    : TWinControl(nullptr, ControlKind::Form, name, 0) {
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

TForm::~TForm() { std::erase(g_forms, this); }

int TForm::ClientWidth() const {
  RECT client{};
  if (native_->hwnd != nullptr) GetClientRect(native_->hwnd, &client);
  return win32::Unscale(client.right, native_->dpi);
}

int TForm::ClientHeight() const {
  RECT client{};
  if (native_->hwnd != nullptr) GetClientRect(native_->hwnd, &client);
  return win32::Unscale(client.bottom, native_->dpi);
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

}  // namespace platform
