// Message boxes and the folder picker over the Win32 API.

#include "platform/win32/native_win32.h"

#include <ole2.h>
#include <shlobj.h>

#include "platform/common/window_rules.h"
#include "platform/dialogs.h"

namespace platform {

namespace {

using win32::Widen;

// Moves the picker, keeping its size and stacking order, so that it is
// centred on the full bounds of the monitor nearest the main window.
int CALLBACK CentreOnMainMonitor(HWND dialog, UINT message, LPARAM, LPARAM data) {
  if (message != BFFM_INITIALIZED) return 0;
  const auto mainWindow = reinterpret_cast<HWND>(data);
  const HMONITOR monitor = mainWindow != nullptr
                               ? MonitorFromWindow(mainWindow, MONITOR_DEFAULTTONEAREST)
                               : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  RECT box;
  if (!GetMonitorInfoW(monitor, &info) || !GetWindowRect(dialog, &box)) return 0;
  const RECT& m = info.rcMonitor;
  const Rect place = rules::CentreOnMonitor(Rect{m.left, m.top, m.right - m.left, m.bottom - m.top},
                                            box.right - box.left, box.bottom - box.top);
  SetWindowPos(dialog, nullptr, place.Left, place.Top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return 0;
}

// Owns an item list of the shell (what SHBrowseForFolderW hands back).
void FreeItemIdList(PIDLIST_ABSOLUTE list) { CoTaskMemFree(list); }
using ItemIdList = win32::Owned<PIDLIST_ABSOLUTE, FreeItemIdList>;

// OLE for the calling thread while alive, as the new-style browser needs it.
struct OleSession {
  HRESULT result = OleInitialize(nullptr);
  ~OleSession() {
    if (SUCCEEDED(result)) OleUninitialize();
  }
};

// The system's critical-error boxes (a drive without a disk) suppressed while
// alive.
struct CriticalErrorsSuppressed {
  UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS);
  ~CriticalErrorsSuppressed() { SetErrorMode(previous); }
};

}  // namespace

void ShowErrorMessage(std::string_view text, std::string_view title) {
  const HWND owner = GetActiveWindow();
  UINT style = MB_ICONERROR | MB_OK;
  // Without an owner the box disables all of the thread's windows itself.
  if (owner == nullptr) style |= MB_TASKMODAL;
  // The owner is disabled by the box; the application's other forms here.
  win32::TaskWindowsDisabled others(owner);
  MessageBoxW(owner, Widen(text).c_str(), Widen(title).c_str(), style);
}

std::optional<std::string> SelectDirectory(std::string_view caption) {
  OleSession ole;
  if (FAILED(ole.result) && ole.result != RPC_E_CHANGED_MODE) return std::nullopt;

  const std::wstring instruction = Widen(caption);
  wchar_t displayName[MAX_PATH] = {};
  BROWSEINFOW browse{};
  // Owned by the application's own window; the forms are disabled here. No
  // root: the tree starts at the desktop.
  browse.hwndOwner = win32::ApplicationWindow();
  browse.pszDisplayName = displayName;
  browse.lpszTitle = instruction.c_str();
  browse.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS | BIF_NONEWFOLDERBUTTON;
  browse.lpfn = CentreOnMainMonitor;
  browse.lParam = reinterpret_cast<LPARAM>(win32::MainWindow());

  ItemIdList chosen;
  {
    win32::TaskWindowsDisabled others(browse.hwndOwner);
    CriticalErrorsSuppressed quiet;
    chosen.Reset(SHBrowseForFolderW(&browse));
  }
  if (!chosen.Valid()) return std::nullopt;

  // A path can be longer than MAX_PATH; ask with a large buffer first.
  std::wstring path(32768, L'\0');
  if (!SHGetPathFromIDListEx(chosen.Get(), path.data(), static_cast<DWORD>(path.size()),
                             GPFIDL_DEFAULT)) {
    path.assign(MAX_PATH, L'\0');
    if (!SHGetPathFromIDListW(chosen.Get(), path.data())) return std::nullopt;
  }
  path.resize(wcslen(path.c_str()));
  return win32::Narrow(path);
}

}  // namespace platform
