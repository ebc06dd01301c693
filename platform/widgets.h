#pragma once

// The window layer: a small stand-in for the desktop framework the window is
// written against. One set of classes; each back end (Win32 common controls,
// Qt Widgets) implements them in its own source file. No OS or toolkit type
// appears here.
//
// Geometry is given and reported in pixels of a 96-DPI layout, relative to the
// parent's client area; the back end scales it for the monitor.
//
// Every event handler runs through InvokeHandler, so a failure raised inside
// it reaches the application's default handling (the error box) and the
// message loop goes on.
//
// Everything runs on the one user-interface thread. A handler that does long
// work (a backup) runs it as a job of its form (TForm::RunAsJob) and calls
// TApplication::ProcessMessages often while it works: the windows then stay
// painted and answer the system, but take no input until the job has ended.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct Rect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// A control as the window's layout describes it.
struct ControlLayout {
  std::string_view Name;
  Rect Bounds;
  std::string_view Caption;
  int TabOrder = 0;
};

using Handler = std::function<void()>;

// What a control is; the window rules (common/window_rules.h) and the back
// ends decide by it.
enum class ControlKind { Form, PageControl, TabSheet, GroupBox, Button, Edit, CheckBox, StatusBar };

class TWinControl;

// Base of every control. The native widget lives in the back end's Native.
class TControl {
 public:
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;
  virtual ~TControl();

  const std::string& Name() const { return name_; }
  ControlKind Kind() const { return kind_; }
  TWinControl* Parent() const { return parent_; }

  // The control's position as the native control has it now, converted back
  // to 96-DPI pixels, relative to the parent's client area.
  Rect BoundsRect() const;

  std::string Caption() const;
  void SetCaption(std::string_view caption);

  int TabOrder() const { return tabOrder_; }
  // Whether the native control is shown (its parent chain included).
  bool Showing() const;

  struct Native;
  Native* native() const { return native_.get(); }

 protected:
  TControl(TWinControl* parent, ControlKind kind, std::string_view name, int tabOrder);

  std::string name_;
  ControlKind kind_;
  TWinControl* parent_;
  int tabOrder_;
  std::unique_ptr<Native> native_;
};

// A control that holds other controls.
class TWinControl : public TControl {
 public:
  const std::vector<TControl*>& Controls() const { return children_; }

 protected:
  using TControl::TControl;
  friend class TControl;
  std::vector<TControl*> children_;  // registered by TControl's constructor
};

// A top-level window with a fixed client size.
class TForm : public TWinControl {
 public:
  TForm(std::string_view name, int clientWidth, int clientHeight, std::string_view caption);
  ~TForm() override;

  Handler OnShow;  // run once, when the window is first shown

  int ClientWidth() const;   // 96-DPI pixels
  int ClientHeight() const;  // 96-DPI pixels
  void Show();
  void Close();

  // Runs `job` on this thread and returns when it has ended, passing on what
  // it raises. While it runs, ProcessMessages (which the job calls at least
  // every 100 ms) repaints the application's windows and answers the system,
  // so the window is never taken for hung; the user's input to them (mouse
  // clicks, keys, close requests) is dropped, neither handled then nor once
  // the job is over; the mouse shows the wait cursor over them. Afterwards,
  // also after a failure, focus and cursor are as they were.
  void RunAsJob(const std::function<void()>& job);
};

class TRzTabSheet;

// The tabbed page control: tabs along the top, rounded, sized to their
// captions (19 pixels high at 96 DPI), white pages. Fills its parent's client
// area above any bottom-aligned status bar.
class TRzPageControl : public TWinControl {
 public:
  TRzPageControl(TWinControl* parent, const ControlLayout& layout);
  ~TRzPageControl() override;

  TRzTabSheet* ActivePage() const;
  void SetActivePage(TRzTabSheet* page);
  int FixedDimension() const;  // tab height in 96-DPI pixels
  const std::vector<TRzTabSheet*>& Pages() const { return pages_; }

 private:
  friend class TRzTabSheet;
  std::vector<TRzTabSheet*> pages_;
};

// One page of a TRzPageControl. A page whose tab is not visible shows no tab
// and is never shown.
class TRzTabSheet : public TWinControl {
 public:
  TRzTabSheet(TRzPageControl* owner, std::string_view name, std::string_view caption,
              bool tabVisible);
  ~TRzTabSheet() override;

  bool TabVisible() const { return tabVisible_; }
  TRzPageControl* PageControl() const { return owner_; }

 private:
  TRzPageControl* owner_;
  bool tabVisible_;
};

class TGroupBox : public TWinControl {
 public:
  TGroupBox(TWinControl* parent, const ControlLayout& layout);
  ~TGroupBox() override;
};

class TButton : public TControl {
 public:
  TButton(TWinControl* parent, const ControlLayout& layout, Handler onClick);
  ~TButton() override;
  // Presses the button through the native control, as a click would.
  void Click();
  const Handler& OnClick() const { return onClick_; }

 private:
  Handler onClick_;
};

class TEdit : public TControl {
 public:
  TEdit(TWinControl* parent, const ControlLayout& layout);
  ~TEdit() override;
  std::string Text() const;
  // Replaces the text; the box then counts as not modified.
  void SetText(std::string_view text);
  // Whether the user has changed the text since the program last set it.
  bool Modified() const;
  // Sets that flag, as the program's own change of a text the user typed
  // keeps it counting as typed.
  void SetModified(bool modified);
};

class TCheckBox : public TControl {
 public:
  TCheckBox(TWinControl* parent, const ControlLayout& layout);
  ~TCheckBox() override;
  bool Checked() const;
  void SetChecked(bool checked);
};

// Status bar aligned to the bottom edge with exactly one panel. Being the
// last panel, it stretches to the right edge of the bar whatever width a
// layout declares for it, so the bar takes none. Platform defaults:
// button-face background, the system's status-bar font, a sunken panel, no
// size grip.
class TStatusBar : public TWinControl {
 public:
  TStatusBar(TWinControl* parent, std::string_view name);
  ~TStatusBar() override;
  std::string PanelText(int index) const;
  void SetPanelText(int index, std::string_view text);
  // Repaints the bar now, so the text shows while a long handler runs.
  void Repaint();
};

// The application object.
class TApplication {
 public:
  // Prepares the toolkit. argc/argv are passed on to it; the program itself
  // reads no option. The main form owns the taskbar button on every back
  // end: no hidden application window stands in for it.
  void Initialize(int& argc, char** argv);

  // The application title: the executable's file name without folder, cut at
  // its first dot, every character after the first in lower case.
  std::string Title() const;

  // Shows the main form and runs the message loop until it is closed.
  void Run(TForm& mainForm);
  TForm* MainForm() const { return mainForm_; }

  // Handles pending messages and returns (for tests and long handlers).
  // While a job runs (TForm::RunAsJob), the user's input among them is
  // dropped.
  void ProcessMessages();

  // The default failure handling: the error box with ErrorBoxText as text,
  // Title() as title, the error icon and OK, owned by the active window.
  void HandleException(const std::exception& e);

 private:
  TForm* mainForm_ = nullptr;
};

TApplication& Application();

// Runs an event handler; a failure it raises goes to the default handling.
void InvokeHandler(const Handler& handler);

// Derives the application title from an executable's path (see Title()).
std::string TitleFromExecutable(std::string_view exePath);

}  // namespace platform
