#pragma once

// Drives the real windows from tests, as a person would: finds the modal box
// or folder picker the program opened, reads what it shows and answers it;
// puts input into the program's queue; watches what the window does while a
// job runs. Built into a separate library that only the test programs link.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/widgets.h"

namespace platform::testing {

// What a modal message box showed.
struct BoxSeen {
  std::string Title;
  std::string Text;
  std::vector<std::string> Buttons;  // the texts of its buttons, left to right
  bool ErrorIcon = false;            // the error (critical) icon
  bool OkButtonOnly = false;         // exactly one button, OK
  bool OwnerDisabled = false;  // the application's other windows were disabled while it was open
  Rect Screen;                 // its outer rectangle on screen, in device pixels
  int TitleWidth = 0;          // the title's text in the title bar's font, in device pixels
  std::string Cursor;          // what the mouse showed meanwhile, as CursorShown() says
  std::string WhileOpen;       // what the answerer's look returned while it was open
};

// While alive, answers every modal message box the program opens by pressing
// OK, after recording what it showed; `look`, when given, is called while the
// box is open and its answer kept in BoxSeen::WhileOpen (the window's status
// line, say).
class BoxAnswerer {
 public:
  explicit BoxAnswerer(std::function<std::string()> look = {});
  ~BoxAnswerer();
  BoxAnswerer(const BoxAnswerer&) = delete;
  BoxAnswerer& operator=(const BoxAnswerer&) = delete;
  const std::vector<BoxSeen>& Seen() const;

  struct State;

 private:
  State* state_;
};

// What a folder picker showed.
struct PickerSeen {
  std::string Instruction;            // the caption shown as instruction text
  std::string Title;                  // the title bar's text
  std::vector<std::string> Buttons;   // the texts of its visible buttons, left to right
  std::vector<std::string> TopItems;  // the texts of the tree's top items, top to bottom
  bool NothingSelected = false;  // no item of the tree was selected (or current) when it opened
  bool NothingExpanded = false;  // no item of the tree was expanded when it opened
  Rect Screen;                   // the dialog's outer rectangle on screen, in device pixels
  Rect Monitor;                  // full bounds of the monitor nearest the main window
  bool OwnerDisabled = false;
};

// While alive, answers every folder picker the program opens: chooses
// `choose` when it holds a folder, otherwise cancels.
class PickerAnswerer {
 public:
  explicit PickerAnswerer(std::optional<std::string> choose);
  ~PickerAnswerer();
  PickerAnswerer(const PickerAnswerer&) = delete;
  PickerAnswerer& operator=(const PickerAnswerer&) = delete;
  const std::vector<PickerSeen>& Seen() const;

  struct State;

 private:
  State* state_;
};

// While alive, runs `tick` every `interval` from the program's handling of
// its messages: in the message loop, in ProcessMessages (so while a job
// runs), in a modal box. It never runs while the program does not look at
// its messages.
class RepeatingTimer {
 public:
  RepeatingTimer(std::chrono::milliseconds interval, std::function<void()> tick);
  ~RepeatingTimer();
  RepeatingTimer(const RepeatingTimer&) = delete;
  RepeatingTimer& operator=(const RepeatingTimer&) = delete;

  struct State;

 private:
  State* state_;
};

// The user's input as the window system delivers it: put into the program's
// queue now, handled (or dropped) when the program next looks at its
// messages.
class QueuedInput {
 public:
  QueuedInput();
  ~QueuedInput();
  QueuedInput(const QueuedInput&) = delete;
  QueuedInput& operator=(const QueuedInput&) = delete;

  // A click of the left mouse button in the middle of the button.
  void Click(const TButton& button);
  // A press and release of the space bar, which goes to the control with the
  // focus (a focused button is pressed by it).
  void PressSpace(const TForm& form);
  // The requests to close the form that its close box and the system make.
  void CloseRequest(const TForm& form);
  // Whether any of the input put into the queue is still waiting there.
  bool Pending() const;

  struct State;

 private:
  State* state_;
};

// Gives the keyboard focus to a control, as Tab or a click would.
void Focus(const TControl& control);

// The name of the control of the form that has the keyboard focus, or that
// gets it back when the form is activated again (another program may have
// taken the activation meanwhile); empty for none.
std::string FocusedControl(const TForm& form);

// What the mouse shows over the program's windows: "wait" for the wait
// cursor, "arrow" for the arrow, "" when the program sets none of its own,
// "other" for any other.
std::string CursorShown();

// Prepares the toolkit for tests (offscreen on Qt); idempotent.
void InitializeForTests();

// Replaces the text of an edit box as a user would: selects all of it and
// types `text` over it, character by character, through the native control.
void TypeText(TEdit& edit, std::string_view text);

// Captions of the tabs of a page control that the user can see, left to
// right, as the native tab strip shows them.
std::vector<std::string> VisibleTabCaptions(const TRzPageControl& pages);

}  // namespace platform::testing
