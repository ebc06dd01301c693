#pragma once

// Drives the real windows from tests, as a person would: finds the modal box
// or folder picker the program opened, reads what it shows and answers it.
// Built into a separate library that only the test programs link.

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
};

// While alive, answers every modal message box the program opens by pressing
// OK, after recording what it showed.
class BoxAnswerer {
 public:
  BoxAnswerer();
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

// Prepares the toolkit for tests (offscreen on Qt); idempotent.
void InitializeForTests();

// Replaces the text of an edit box as a user would: selects all of it and
// types `text` over it, character by character, through the native control.
void TypeText(TEdit& edit, std::string_view text);

// Captions of the tabs of a page control that the user can see, left to
// right, as the native tab strip shows them.
std::vector<std::string> VisibleTabCaptions(const TRzPageControl& pages);

}  // namespace platform::testing
