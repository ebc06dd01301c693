#pragma once

// The path rules of the folder operations and of the strict delete, written
// once over the back end's primitives (common/native.h).

#include <string>
#include <string_view>

namespace platform::detail {

// Empty, or nothing but characters up to the space.
bool IsBlank(std::string_view path);

// Holds a character not allowed in paths: code points 0 to 31, '"', '<', '>', '|'.
bool HasInvalidPathChars(std::string_view path);

// Folder-path rules: makes the path absolute (raising the system's text when
// it cannot), then applies, in order, too long, colon after the drive's
// colon, blank, invalid characters and, when `mustExist`, "not found".
// Returns the absolute path.
std::string CheckFolderPath(std::string_view path, bool mustExist);

// The same rules after the first step, on a path already made absolute.
void CheckAbsoluteFolderPath(const std::string& absolute, bool mustExist);

// Rules of the strict delete, in order, on the path as formed: too long
// (strict limit), colon after the drive's colon, blank or invalid characters;
// then the absolute path's folder must exist. Returns the absolute path.
std::string CheckStrictDeletePath(std::string_view path);

// A new name of the form IsTemporaryName takes:
// ".kv-<process id>-<16 hexadecimal digits drawn once per run>-<n>.tmp",
// unique within the run, and beyond it by the drawn digits.
std::string TemporaryName();

// IsPathInside's rule with the system's own: a name that `breaksOut`
// (given the name) is refused as well as the common ones.
bool IsPathInsideWith(std::string_view portable, bool (*breaksOut)(std::string_view name));

// The text of a failure of `operation` on `path` for the system's error code.
std::string OperationFailureText(std::string_view operation, std::string_view path, int errorCode);

// The text of a failure of `operation` on `folder`, which lists an entry
// named `name` that cannot be the name of a file inside it
// (native::kUnusableName).
std::string UnusableNameText(std::string_view operation, std::string_view folder,
                             std::string_view name);

// The text of the failure of reading `folder` that native::ForEachEntry
// ended with `error`; `unusable` is the name it gave with kUnusableName.
std::string ListingFailureText(std::string_view folder, int error, std::string_view unusable);

}  // namespace platform::detail
