#pragma once

// What the Win32 window layer keeps behind each control, and the few entry
// points that the dialogs and the test driver share with it. Included only by
// platform/win32/*.cpp.

#include "platform/win32/win32.h"

#include <vector>

#include "platform/widgets.h"

namespace platform {

struct TControl::Native {
  enum class Kind { Form, PageControl, TabSheet, GroupBox, Button, Edit, CheckBox, StatusBar };

  Kind kind;
  TControl* control;      // the control this belongs to
  HWND hwnd = nullptr;    // cleared when the window is destroyed
  Rect layout;            // position in 96-DPI pixels, relative to the parent's client area
  std::vector<TControl*> kids;  // the controls whose Parent() this is, for unlinking

  // Form only.
  HFONT font = nullptr;   // Tahoma -11 px at 96 DPI, scaled for the window's DPI
  UINT dpi = 96;
  int clientWidth = 0;    // 96-DPI pixels
  int clientHeight = 0;
  bool shownOnce = false;
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;

  // Page control only: the page that is in front (or would be, for a hidden one).
  TRzTabSheet* activePage = nullptr;

  Native(Kind k, TControl* c) : kind(k), control(c) {}
};

namespace win32 {

// The control a window of ours belongs to, or nullptr.
TControl::Native* NativeOf(HWND hwnd);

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

// The window's DPI (96 when it cannot be read).
UINT DpiOf(HWND hwnd);

}  // namespace win32
}  // namespace platform
