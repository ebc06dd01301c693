#pragma once

#include <string>
#include <string_view>

namespace platform {

// A message box with the error icon and an OK button, owned by the active
// window; the application's other windows stay disabled until it is closed.
void ShowErrorMessage(std::string_view text, std::string_view title);

// The folder picker: only file-system folders can be chosen; `caption` is the
// dialog's instruction text. Returns true with the chosen folder's path in
// `directory` (no trailing separator except for a drive root), false when the
// user cancels or the dialog cannot be shown.
bool SelectDirectory(std::string_view caption, std::string_view root, std::string& directory);

}  // namespace platform
