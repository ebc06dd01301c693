// The message loop of the window layer over Win32, with the keyboard
// navigation a dialog has: Tab and Shift+Tab along the form's tab stops,
// Ctrl+Tab between the pages, and IsDialogMessage for the rest; and the
// handling of messages while a job runs on the thread (TForm::RunAsJob).

#include "platform/win32/native_win32.h"

#include <commctrl.h>

#include <algorithm>

#include "platform/common/widgets_backend.h"
#include "platform/common/window_rules.h"

namespace platform {

namespace {

using Native = TControl::Native;

// The form whose window is the top-level ancestor of the message's window.
const Native* FormOfMessage(const MSG& msg) {
  const HWND root = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  const Native* form = win32::NativeOf(root);
  return form != nullptr && form->control->Kind() == ControlKind::Form ? form : nullptr;
}

// Ctrl+Tab and Ctrl+Shift+Tab switch between the visible pages of the page
// control that holds the focus.
bool SwitchPageByKey(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || msg.wParam != VK_TAB || GetKeyState(VK_CONTROL) >= 0)
    return false;
  for (HWND w = GetFocus(); w != nullptr; w = GetParent(w)) {
    Native* native = win32::NativeOf(w);
    if (native == nullptr || native->control->Kind() != ControlKind::PageControl) continue;
    const int count = static_cast<int>(SendMessageW(w, TCM_GETITEMCOUNT, 0, 0));
    if (count == 0) return true;
    const int current = static_cast<int>(SendMessageW(w, TCM_GETCURSEL, 0, 0));
    const int step = GetKeyState(VK_SHIFT) < 0 ? count - 1 : 1;
    const int next = (std::max(current, 0) + step) % count;
    TCITEMW item{};
    item.mask = TCIF_PARAM;
    SendMessageW(w, TCM_GETITEMW, next, reinterpret_cast<LPARAM>(&item));
    native->activePage = reinterpret_cast<TRzTabSheet*>(item.lParam);
    win32::ActivatePage(static_cast<TRzPageControl*>(native->control));
    return true;
  }
  return false;
}

// Tab and Shift+Tab move the focus along the form's tab stops.
bool MoveFocusByTab(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || msg.wParam != VK_TAB || GetKeyState(VK_CONTROL) < 0 ||
      GetKeyState(VK_MENU) < 0)
    return false;
  const Native* form = FormOfMessage(msg);
  if (form == nullptr) return false;
  const std::vector<HWND> stops = win32::TabStops(form->control);
  if (stops.empty()) return true;
  const HWND focus = GetFocus();
  const int count = static_cast<int>(stops.size());
  int current = -1;
  for (int i = 0; i < count; ++i)
    if (stops[i] == focus || IsChild(stops[i], focus)) current = i;
  const bool back = GetKeyState(VK_SHIFT) < 0;
  const int next =
      current < 0 ? (back ? count - 1 : 0) : (current + (back ? count - 1 : 1)) % count;
  SetFocus(stops[next]);
  const Native* target = win32::NativeOf(stops[next]);
  if (target != nullptr && target->control->Kind() == ControlKind::Edit)
    SendMessageW(stops[next], EM_SETSEL, 0, -1);
  return true;
}

void Dispatch(MSG& msg) {
  if (SwitchPageByKey(msg) || MoveFocusByTab(msg)) return;
  const HWND root = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  if (win32::IsFormWindow(root) && IsDialogMessageW(root, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

// ---- jobs --------------------------------------------------------------------

HCURSOR WaitCursor() { return LoadCursorW(nullptr, IDC_WAIT); }

// The user's input among the messages the thread reads: keys (and what an
// input method makes of them), the mouse in and outside the client area,
// touch and pen, and the requests of the window's menu, frame and taskbar
// button (WM_SYSCOMMAND: close, move, size, the menu) and to close it. A
// WM_SYSCOMMAND handled while a job runs would also start the system's own
// loop for moving or sizing, or for the menu, and hold the job until it ends.
bool IsUserInput(UINT message) {
  return (message >= WM_KEYFIRST && message <= WM_KEYLAST) ||
         (message >= WM_IME_STARTCOMPOSITION && message <= WM_IME_COMPOSITION) ||
         message == WM_IME_CHAR || message == WM_IME_KEYDOWN || message == WM_IME_KEYUP ||
         (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST) ||
         (message >= WM_NCMOUSEMOVE && message <= WM_NCXBUTTONDBLCLK) ||
         (message >= WM_TOUCH && message <= WM_POINTERHWHEEL) || message == WM_SYSCOMMAND ||
         message == WM_CLOSE;
}

}  // namespace

// While a job runs, ProcessMessages drops the user's input and the window
// procedures refuse close requests and show the wait cursor
// (AnswerDuringJob). Afterwards the cursor and the focus are as they were.
struct backend::JobHold {
  HWND focus;
  HCURSOR cursor;
};

backend::JobHold* backend::BeginJob() { return new JobHold{GetFocus(), SetCursor(WaitCursor())}; }

void backend::EndJob(JobHold* hold) {
  SetCursor(hold->cursor);
  // Only in a window that is still the active one: another program may
  // have been brought forward meanwhile, and the form keeps its focus for
  // when it is activated again.
  const HWND focus = hold->focus;
  if (focus != nullptr && GetFocus() != focus && IsWindow(focus) && IsWindowVisible(focus) &&
      IsWindowEnabled(focus) && GetActiveWindow() == GetAncestor(focus, GA_ROOT))
    SetFocus(focus);
  delete hold;
}

bool win32::AnswerDuringJob(UINT message, WPARAM wParam, LRESULT* result) {
  if (!backend::JobRunning()) return false;
  switch (message) {
    case WM_SETCURSOR:
      SetCursor(WaitCursor());
      *result = TRUE;
      return true;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) != SC_CLOSE) return false;
      [[fallthrough]];
    case WM_CLOSE:
      *result = 0;
      return true;
    default:
      return false;
  }
}

std::vector<HWND> win32::TabStops(const TControl* form) {
  std::vector<HWND> stops;
  const auto* container = dynamic_cast<const TWinControl*>(form);
  if (container == nullptr) return stops;
  for (TControl* control : rules::TabChain(*container)) {
    const HWND hwnd = control->native()->hwnd;
    if (hwnd != nullptr && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) stops.push_back(hwnd);
  }
  return stops;
}

// ---- TApplication -----------------------------------------------------------

void TApplication::Initialize(int&, char**) { win32::EnsureInitialized(); }

void TApplication::Run(TForm& mainForm) {
  mainForm_ = &mainForm;
  mainForm.Show();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) Dispatch(msg);
}

// Looking at the queue is also what keeps the system from taking the window
// for hung (after five seconds without): a job calls this at least every
// 100 ms.
void TApplication::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Leave it for the message loop, which is what it ends.
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (!backend::JobRunning()) {
      Dispatch(msg);
    } else if (!IsUserInput(msg.message)) {
      // Paint, timers, the system's own messages; input is dropped here.
      DispatchMessageW(&msg);
    }
  }
}

}  // namespace platform
