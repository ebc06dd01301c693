#pragma once

// Where the program runs from and where its user keeps documents: what the
// default backup target is made of. UTF-8 paths.

#include <string>
#include <string_view>

namespace platform {

// Whether the program whose executable lies in `programFolder` is an
// installed copy rather than a portable one unpacked into a folder of the
// user's. Linux: the folder is named "bin" (/usr/bin, /usr/local/bin,
// ~/.local/bin) or may not be written. Windows: it lies under the Program
// Files known folders, or no folder can be made in it (probed by making and
// removing one of a unique name).
bool IsInstalledProgramFolder(std::string_view programFolder);

// The user's documents folder, without a final separator. Linux:
// XDG_DOCUMENTS_DIR from user-dirs.dirs in $XDG_CONFIG_HOME (else
// ~/.config), "$HOME" expanded as xdg-user-dirs writes it; else ~/Documents
// where that is a folder; else the home folder. Windows: the Documents known
// folder. Empty when the system names none.
std::string DocumentsFolder();

}  // namespace platform
