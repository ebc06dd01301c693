// The test driver over Win32: a thread timer, which fires inside the modal
// loop of a message box or folder picker as well as in ours, looks for the
// dialog the program opened (a visible "#32770" window of this thread), reads
// what it shows from its child controls and answers it through them.

#include "platform/win32/native_win32.h"

#include <commctrl.h>
#include <shlobj.h>

#include <algorithm>

#include "platform/testing/window_driver.h"

namespace platform::testing {

namespace {

using win32::Narrow;
using win32::Widen;

constexpr UINT kPollMilliseconds = 20;
constexpr wchar_t kAnsweredProperty[] = L"KorvellaAnswered";
constexpr int kInstructionId = 0x3742;  // the folder browser's instruction text

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

std::string TextOf(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(std::max(GetWindowTextW(hwnd, text.data(), length + 1), 0)));
  return Narrow(text);
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> children;
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

// The dialogs of this thread that are open and not answered yet.
std::vector<HWND> OpenDialogs() {
  std::vector<HWND> windows;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND window, LPARAM data) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&windows));
  std::erase_if(windows, [](HWND window) {
    return ClassOf(window) != L"#32770" || !IsWindowVisible(window) || !IsWindowEnabled(window) ||
           GetPropW(window, kAnsweredProperty) != nullptr;
  });
  return windows;
}

bool IsFolderPicker(HWND dialog) {
  const std::vector<HWND> children = Children(dialog);
  return std::any_of(children.begin(), children.end(),
                     [](HWND child) { return ClassOf(child) == WC_TREEVIEWW; });
}

// Whether every form of the application is disabled (and there is one).
bool FormsDisabled() {
  const std::vector<HWND> forms = win32::FormWindows();
  return !forms.empty() &&
         std::none_of(forms.begin(), forms.end(), [](HWND form) { return IsWindowEnabled(form); });
}

// Presses a button of the dialog as its click would: the dialog gets the
// button's command.
void Press(HWND dialog, int id) {
  SetPropW(dialog, kAnsweredProperty, reinterpret_cast<HANDLE>(1));
  SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

Rect ToRect(const RECT& r) { return Rect{r.left, r.top, r.right - r.left, r.bottom - r.top}; }

Rect ScreenRect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return ToRect(r);
}

// The texts of a dialog's visible buttons, left to right.
std::vector<std::string> ButtonTexts(HWND dialog) {
  std::vector<std::pair<LONG, std::string>> buttons;
  for (HWND child : Children(dialog)) {
    if (!IsWindowVisible(child) || ClassOf(child) != WC_BUTTONW) continue;
    RECT r{};
    GetWindowRect(child, &r);
    buttons.emplace_back(r.left, TextOf(child));
  }
  std::stable_sort(buttons.begin(), buttons.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> texts;
  for (auto& [left, text] : buttons) texts.push_back(std::move(text));
  return texts;
}

// How wide a window's title is in the system's caption font for the
// window's DPI, in device pixels; 0 when it cannot be measured.
int TitleWidthOf(HWND window) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0,
                                  GetDpiForWindow(window)))
    return 0;
  win32::UniqueFont font(CreateFontIndirectW(&metrics.lfCaptionFont));
  const HDC dc = GetDC(window);
  if (dc == nullptr) return 0;
  const HGDIOBJ old = SelectObject(dc, font.Get());
  const std::wstring title = Widen(TextOf(window));
  SIZE size{};
  const BOOL measured =
      GetTextExtentPoint32W(dc, title.c_str(), static_cast<int>(title.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return measured ? size.cx : 0;
}

// One answerer: a thread timer polling for the dialogs it answers.
struct Poller {
  UINT_PTR timer = 0;
  bool busy = false;
  virtual ~Poller() = default;
  virtual bool Wants(HWND dialog) const = 0;
  virtual void Answer(HWND dialog) = 0;
};

std::vector<Poller*> g_pollers;

void CALLBACK Poll(HWND, UINT, UINT_PTR id, DWORD) {
  for (Poller* poller : g_pollers) {
    if (poller->timer != id || poller->busy) continue;
    poller->busy = true;
    for (HWND dialog : OpenDialogs())
      if (poller->Wants(dialog)) poller->Answer(dialog);
    poller->busy = false;
    return;
  }
}

void Start(Poller* poller) {
  InitializeForTests();
  poller->timer = SetTimer(nullptr, 0, kPollMilliseconds, Poll);
  g_pollers.push_back(poller);
}

void Stop(Poller* poller) {
  KillTimer(nullptr, poller->timer);
  std::erase(g_pollers, poller);
}

}  // namespace

// ---- message boxes -------------------------------------------------------------

struct BoxAnswerer::State : Poller {
  std::vector<BoxSeen> seen;
  std::function<std::string()> look;

  bool Wants(HWND dialog) const override { return !IsFolderPicker(dialog); }

  void Answer(HWND dialog) override {
    BoxSeen box;
    box.Title = TextOf(dialog);
    box.OwnerDisabled = FormsDisabled();
    const HICON errorIcon = LoadIconW(nullptr, IDI_ERROR);
    int buttons = 0;
    bool ok = false;
    for (HWND child : Children(dialog)) {
      if (!IsWindowVisible(child)) continue;
      const std::wstring kind = ClassOf(child);
      if (kind == WC_STATICW) {
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
          const auto icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
          if (icon != nullptr && icon == errorIcon) box.ErrorIcon = true;
        } else if (box.Text.empty()) {
          box.Text = TextOf(child);
        }
      } else if (kind == WC_BUTTONW) {
        ++buttons;
        ok = ok || GetDlgCtrlID(child) == IDOK;
      }
    }
    box.OkButtonOnly = buttons == 1 && ok;
    box.Buttons = ButtonTexts(dialog);
    box.Screen = ScreenRect(dialog);
    box.TitleWidth = TitleWidthOf(dialog);
    box.Cursor = CursorShown();
    if (look) box.WhileOpen = look();
    seen.push_back(std::move(box));
    Press(dialog, IDOK);
  }
};

BoxAnswerer::BoxAnswerer(std::function<std::string()> look) : state_(new State) {
  state_->look = std::move(look);
  Start(state_);
}

BoxAnswerer::~BoxAnswerer() {
  Stop(state_);
  delete state_;
}

const std::vector<BoxSeen>& BoxAnswerer::Seen() const { return state_->seen; }

// ---- folder picker --------------------------------------------------------------

namespace {

// The display name the browser's tree shows for the last folder of a path;
// empty for a drive root, whose name is the drive's label.
std::wstring LastFolderName(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  const std::size_t cut = path.find_last_of(L"\\/");
  std::wstring name = cut == std::wstring::npos ? path : path.substr(cut + 1);
  if (name.size() == 2 && name[1] == L':') name.clear();
  return name;
}

HWND TreeOf(HWND dialog) {
  for (HWND child : Children(dialog))
    if (ClassOf(child) == WC_TREEVIEWW) return child;
  return nullptr;
}

std::string ItemText(HWND tree, HTREEITEM item) {
  wchar_t text[MAX_PATH] = {};
  TVITEMW info{};
  info.mask = TVIF_TEXT;
  info.hItem = item;
  info.pszText = text;
  info.cchTextMax = MAX_PATH;
  if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&info))) return {};
  return Narrow(text);
}

// What the browser's tree shows at the top, and whether anything in it is
// selected or expanded (an expanded item is one with its children shown,
// which only a top item or an expanded item's child can be).
void LookAtTree(HWND dialog, PickerSeen& seen) {
  const HWND tree = TreeOf(dialog);
  if (tree == nullptr) return;
  const auto state = [tree](HTREEITEM item, UINT mask) {
    return (static_cast<UINT>(
                SendMessageW(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), mask)) &
            mask) != 0;
  };
  const auto next = [tree](HTREEITEM item, WPARAM how) {
    return reinterpret_cast<HTREEITEM>(
        SendMessageW(tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
  };
  seen.NothingExpanded = true;
  for (HTREEITEM item = next(nullptr, TVGN_ROOT); item != nullptr; item = next(item, TVGN_NEXT)) {
    seen.TopItems.push_back(ItemText(tree, item));
    if (state(item, TVIS_EXPANDED)) seen.NothingExpanded = false;
  }
  const HTREEITEM caret = next(nullptr, TVGN_CARET);
  seen.NothingSelected = caret == nullptr || !state(caret, TVIS_SELECTED);
}

// Selects `path` in the browser's tree; true when the tree's selection shows
// it afterwards.
bool SelectInTree(HWND dialog, const std::wstring& path) {
  SendMessageW(dialog, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(path.c_str()));
  const std::wstring expected = LastFolderName(path);
  if (expected.empty()) return true;
  const HWND tree = TreeOf(dialog);
  const auto caret =
      reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  if (caret == nullptr) return false;
  return CompareStringOrdinal(Widen(ItemText(tree, caret)).c_str(), -1, expected.c_str(), -1,
                              TRUE) == CSTR_EQUAL;
}

}  // namespace

struct PickerAnswerer::State : Poller {
  std::optional<std::string> choose;
  std::vector<PickerSeen> seen;
  HWND pending = nullptr;  // seen, not answered yet: its tree was not ready
  int attempts = 0;

  bool Wants(HWND dialog) const override { return IsFolderPicker(dialog); }

  void Answer(HWND dialog) override {
    if (dialog == pending) {
      Choose(dialog);
      return;
    }
    PickerSeen picker;
    if (HWND instruction = GetDlgItem(dialog, kInstructionId))
      picker.Instruction = TextOf(instruction);
    if (picker.Instruction.empty()) {
      for (HWND child : Children(dialog)) {
        if (IsWindowVisible(child) && ClassOf(child) == WC_STATICW &&
            (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) {
          picker.Instruction = TextOf(child);
          if (!picker.Instruction.empty()) break;
        }
      }
    }
    picker.Title = TextOf(dialog);
    picker.Buttons = ButtonTexts(dialog);
    LookAtTree(dialog, picker);
    picker.Screen = ScreenRect(dialog);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    const HWND mainWindow = win32::MainWindow();
    const HMONITOR nearest = mainWindow != nullptr
                                 ? MonitorFromWindow(mainWindow, MONITOR_DEFAULTTONEAREST)
                                 : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (GetMonitorInfoW(nearest, &monitor)) picker.Monitor = ToRect(monitor.rcMonitor);
    picker.OwnerDisabled = FormsDisabled();
    seen.push_back(std::move(picker));
    pending = dialog;
    attempts = 0;
    Choose(dialog);
  }

  // Chooses the folder and presses OK, or cancels. Under Wine the walk down
  // the tree to a folder made a moment ago now and then stops short; the
  // choice is then made again at the next poll, for up to three seconds, before
  // OK is pressed on whatever is selected.
  void Choose(HWND dialog) {
    if (!choose) {
      pending = nullptr;
      Press(dialog, IDCANCEL);
      return;
    }
    if (!SelectInTree(dialog, Widen(*choose)) && ++attempts < 150) return;
    pending = nullptr;
    Press(dialog, IDOK);
  }
};

PickerAnswerer::PickerAnswerer(std::optional<std::string> choose) : state_(new State) {
  state_->choose = std::move(choose);
  Start(state_);
}

PickerAnswerer::~PickerAnswerer() {
  Stop(state_);
  delete state_;
}

const std::vector<PickerSeen>& PickerAnswerer::Seen() const { return state_->seen; }

namespace {

// Under Wine on a bare X server (Xvfb, no window manager) every window that
// is hidden makes Wine wait two seconds for a window manager's answer that
// never comes, which makes a test with a few message boxes take a minute.
// Windows that Wine does not hand to a window manager have no such wait; the
// test program asks for those, for its own name only. Wine reads the setting
// when a program starts, so it holds from the program's second run in a Wine
// prefix on (a prefix may also set it for all programs). Nothing on Windows.
void UseUnmanagedWindowsUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) return;
  wchar_t exe[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const wchar_t* name = exe;
  for (const wchar_t* p = exe; *p != L'\0'; ++p)
    if (*p == L'\\' || *p == L'/') name = p + 1;
  const std::wstring key = std::wstring(L"Software\\Wine\\AppDefaults\\") + name + L"\\X11 Driver";
  win32::UniqueKey handle;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      handle.Put(), nullptr) != ERROR_SUCCESS)
    return;
  const wchar_t no[] = L"N";
  RegSetValueExW(handle.Get(), L"Managed", 0, REG_SZ, reinterpret_cast<const BYTE*>(no), sizeof no);
}

}  // namespace

void TypeText(TEdit& edit, std::string_view text) {
  const HWND box = edit.native()->hwnd;
  SetFocus(box);
  SendMessageW(box, EM_SETSEL, 0, -1);
  for (const wchar_t c : Widen(text)) SendMessageW(box, WM_CHAR, c, 1);
}

std::vector<std::string> VisibleTabCaptions(const TRzPageControl& pages) {
  std::vector<std::string> captions;
  const HWND tabs = pages.native()->hwnd;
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

void InitializeForTests() {
  static const bool once = [] {
    UseUnmanagedWindowsUnderWine();
    return true;
  }();
  (void)once;
  int argc = 0;
  Application().Initialize(argc, nullptr);
}

// ---- timers, queued input, focus and cursor --------------------------------------

namespace {

std::vector<RepeatingTimer::State*> g_timers;

}  // namespace

// A thread timer, like the answerers': WM_TIMER comes only when the thread
// reads its queue.
struct RepeatingTimer::State {
  UINT_PTR timer = 0;
  bool busy = false;
  std::function<void()> tick;

  static void CALLBACK Fire(HWND, UINT, UINT_PTR id, DWORD) {
    for (State* state : g_timers) {
      if (state->timer != id || state->busy) continue;
      state->busy = true;
      state->tick();
      state->busy = false;
      return;
    }
  }
};

RepeatingTimer::RepeatingTimer(std::chrono::milliseconds interval, std::function<void()> tick)
    : state_(new State) {
  InitializeForTests();
  state_->tick = std::move(tick);
  state_->timer = SetTimer(nullptr, 0, static_cast<UINT>(interval.count()), State::Fire);
  g_timers.push_back(state_);
}

RepeatingTimer::~RepeatingTimer() {
  KillTimer(nullptr, state_->timer);
  std::erase(g_timers, state_);
  delete state_;
}

struct QueuedInput::State {
  struct Posted {
    HWND hwnd;
    UINT message;
  };
  std::vector<Posted> posted;

  void Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (hwnd != nullptr && PostMessageW(hwnd, message, wParam, lParam))
      posted.push_back({hwnd, message});
  }
};

QueuedInput::QueuedInput() : state_(new State) {}

QueuedInput::~QueuedInput() { delete state_; }

void QueuedInput::Click(const TButton& button) {
  const HWND hwnd = button.native()->hwnd;
  RECT client{};
  if (hwnd == nullptr || !GetClientRect(hwnd, &client)) return;
  const LPARAM middle = MAKELPARAM(client.right / 2, client.bottom / 2);
  state_->Post(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, middle);
  state_->Post(hwnd, WM_LBUTTONUP, 0, middle);
}

void QueuedInput::PressSpace(const TForm& form) {
  const HWND root = form.native()->hwnd;
  HWND target = GetFocus();
  if (target == nullptr || (target != root && !IsChild(root, target))) target = root;
  // Repeat count 1 and the key's scan code; a release also has the
  // previous-state and transition bits.
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(VK_SPACE, MAPVK_VK_TO_VSC)) << 16;
  state_->Post(target, WM_KEYDOWN, VK_SPACE, scan | 1);
  state_->Post(target, WM_KEYUP, VK_SPACE, scan | 1 | (LPARAM{3} << 30));
}

void QueuedInput::CloseRequest(const TForm& form) {
  const HWND hwnd = form.native()->hwnd;
  // The close box (and Wine's window manager) posts SC_CLOSE; another
  // program, or the taskbar, may post WM_CLOSE itself.
  state_->Post(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
  state_->Post(hwnd, WM_CLOSE, 0, 0);
}

bool QueuedInput::Pending() const {
  MSG msg;
  for (const State::Posted& p : state_->posted)
    if (IsWindow(p.hwnd) && PeekMessageW(&msg, p.hwnd, p.message, p.message, PM_NOREMOVE))
      return true;
  return false;
}

void Focus(const TControl& control) {
  if (const HWND hwnd = control.native()->hwnd) {
    SetActiveWindow(GetAncestor(hwnd, GA_ROOT));
    SetFocus(hwnd);
  }
}

std::string FocusedControl(const TForm& form) {
  const HWND root = form.native()->hwnd;
  HWND focus = GetFocus();
  if (focus == nullptr || !IsChild(root, focus))
    focus = static_cast<HWND>(GetPropW(root, win32::kFocusProperty));
  for (HWND w = focus; w != nullptr && w != root; w = GetParent(w))
    if (const TControl::Native* native = win32::NativeOf(w)) return native->control->Name();
  return {};
}

std::string CursorShown() {
  const HCURSOR cursor = GetCursor();
  if (cursor == nullptr) return {};
  if (cursor == LoadCursorW(nullptr, IDC_WAIT)) return "wait";
  if (cursor == LoadCursorW(nullptr, IDC_ARROW)) return "arrow";
  return "other";
}

}  // namespace platform::testing
