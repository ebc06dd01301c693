#pragma once

// What the Win32 window layer keeps behind each control, and the entry
// points its three parts share: the controls (controls_win32.cpp), the form
// with its DPI handling (form_win32.cpp) and the message loop
// (message_loop_win32.cpp); the dialogs and the test driver use some of them
// too. Included only by platform/win32/*.cpp and the Win32 test driver.

#include "platform/win32/win32.h"

#include <vector>

#include "platform/widgets.h"

namespace platform {

struct TControl::Native {
  TControl* control;       // the control this belongs to
  HWND hwnd = nullptr;     // cleared when the window is destroyed
  Rect layout;             // position in 96-DPI pixels, relative to the parent's client area
  win32::UniqueFont font;  // form: Tahoma -11 px scaled for its DPI; status bar: the system's

  // Form only.
  UINT dpi = 96;
  int clientWidth = 0;  // 96-DPI pixels
  int clientHeight = 0;
  bool shownOnce = false;
  win32::UniqueIcon bigIcon;
  win32::UniqueIcon smallIcon;

  // Page control only: the page that is in front (or would be, for a hidden one).
  TRzTabSheet* activePage = nullptr;

  explicit Native(TControl* c) : control(c) {}
};

namespace win32 {

inline int Scale(int value, UINT dpi) { return MulDiv(value, static_cast<int>(dpi), 96); }
inline int Unscale(int value, UINT dpi) { return MulDiv(value, 96, static_cast<int>(dpi)); }

// ---- controls_win32.cpp --------------------------------------------------------

// The control a window of ours belongs to, or nullptr.
TControl::Native* NativeOf(HWND hwnd);

// The window class of the tab sheets, and its window procedure.
inline constexpr wchar_t kSheetClass[] = L"KorvellaTabSheet";
LRESULT CALLBACK SheetProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Ties a window to its control (done on WM_NCCREATE for our own classes),
// and unties it when the window goes.
void Attach(TControl::Native* native, HWND hwnd);
void Forget(TControl::Native* native, HWND hwnd);

// What a container window gets from its children: clicks of buttons, tab
// changes, and the background colour of buttons, check boxes and group boxes
// (white, as the pages are). True when handled, with the result in *result
// (never null).
bool RouteChildMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

// Lays the children of a control out for the DPI of its form, and theirs.
void LayoutKids(TControl* control);

// Shows the active page of a page control (when its tab is visible), hides
// every other page and selects the active page's tab.
void ActivatePage(TRzPageControl* pageControl);

// ---- form_win32.cpp ------------------------------------------------------------

// Registers the window classes and makes the hidden application window, once.
void EnsureInitialized();

// Whether the window is one of our forms.
bool IsFormWindow(HWND hwnd);

// The hidden application window: owner of the folder picker.
HWND ApplicationWindow();

// The main window: the application's main form, or the first form made when
// no message loop has been started yet (tests); nullptr when there is none.
HWND MainWindow();

// The windows of the live forms, in the order the forms were made.
std::vector<HWND> FormWindows();

// Disables the application's enabled forms except `keep` while alive; enables
// them again afterwards and gives the activation back to the window that had
// it.
class TaskWindowsDisabled {
 public:
  explicit TaskWindowsDisabled(HWND keep);
  ~TaskWindowsDisabled();
  TaskWindowsDisabled(const TaskWindowsDisabled&) = delete;
  TaskWindowsDisabled& operator=(const TaskWindowsDisabled&) = delete;

 private:
  HWND active_;
  std::vector<HWND> disabled_;
};

// The window property of a form that holds, while the form is inactive, the
// control that gets the focus back when it is activated again.
constexpr wchar_t kFocusProperty[] = L"KorvellaFocus";

// The window's DPI (96 when it cannot be read).
UINT DpiOf(HWND hwnd);

// The DPI the layout of a control is scaled for: its form's.
UINT DpiFor(const TControl* control);

// ---- message_loop_win32.cpp ----------------------------------------------------

// The windows of a form's controls that Tab visits now, in order: the tab
// chain of the window rules, less what is hidden or disabled (so every page
// but the one in front).
std::vector<HWND> TabStops(const TControl* form);

// What the window procedures of our windows answer themselves while a job
// runs on the thread (TForm::RunAsJob), before anything else: WM_SETCURSOR
// with the wait cursor, and close requests (WM_CLOSE, WM_SYSCOMMAND
// SC_CLOSE; sent ones, which never pass through the queue) refused. True
// when answered, with the result in *result.
bool AnswerDuringJob(UINT message, WPARAM wParam, LRESULT* result);

}  // namespace win32
}  // namespace platform
