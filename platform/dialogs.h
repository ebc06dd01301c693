#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A message box with the error icon and an OK button, owned by the active
// window; the application's other windows stay disabled until it is closed.
void ShowErrorMessage(std::string_view text, std::string_view title);

// The folder picker: only file-system folders can be chosen; `caption` is the
// dialog's instruction text; it opens with nothing selected. Returns the
// chosen folder's path (no trailing separator except for a drive root), or
// nullopt when the user cancels or the dialog cannot be shown.
std::optional<std::string> SelectDirectory(std::string_view caption);

}  // namespace platform
