#pragma once

// What only the tests of the Qt back end use: the program's own folder
// picker worked step by step, as a person at it would (opening folders down
// the tree, selecting one, pressing OK or Cancel, looking at what the tree
// shows on the way), and where Qt's translations live. The Windows picker
// is the system's own and is answered by PickerAnswerer alone.

#include <functional>
#include <string>
#include <vector>

#include "platform/testing/window_driver.h"

namespace platform::testing {

// What the tree shows for one folder.
struct FolderShown {
  bool Found = false;                 // the folder is in the tree, reached from a top item
  bool Expandable = false;            // it had an expand arrow when it was reached
  std::vector<std::string> Children;  // the folders shown inside it after its arrow was clicked
};

// A folder picker that is open.
class OpenPicker {
 public:
  virtual ~OpenPicker() = default;
  // Goes down the tree to `path` from the top item that holds it (the one
  // nearest to it), clicking the expand arrow of each folder on the way,
  // and clicks the arrow of `path` itself when it has one.
  virtual FolderShown Expand(const std::string& path) = 0;
  // Goes down the tree as Expand does, without opening `path`, and selects
  // it; false when some folder on the way is not shown.
  virtual bool Select(const std::string& path) = 0;
  virtual void PressOk() = 0;
  virtual void PressCancel() = 0;
  // Whether the picker is still open.
  virtual bool IsOpen() const = 0;
};

// While alive, hands every folder picker the program opens to `work`, after
// recording what it showed; a picker that `work` leaves open is cancelled,
// so that a test fails rather than waits.
class PickerWorker {
 public:
  explicit PickerWorker(std::function<void(OpenPicker&)> work);
  ~PickerWorker();
  PickerWorker(const PickerWorker&) = delete;
  PickerWorker& operator=(const PickerWorker&) = delete;
  const std::vector<PickerSeen>& Seen() const;

  struct State;

 private:
  State* state_;
};

// The folder Qt loads its translations from.
std::string QtTranslationsFolder();

}  // namespace platform::testing
