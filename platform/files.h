#pragma once

// The file layer: everything the backup and the cleanup do to the file system.
// Paths are UTF-8 text. Every operation that can fail raises platform::Failure
// with the message the user will see; operations whose result is a plain
// answer return it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"

namespace platform {

// The separator this platform writes when it builds a folder prefix.
extern const char kPathSeparator;

// ---- messages of the path rules and of the tree copy ----------------------
inline constexpr const char* kMsgPathTooLong = "The specified path is too long";
inline constexpr const char* kMsgPathFormat = "The path format is not supported";
inline constexpr const char* kMsgInvalidPathChars = "Invalid characters in path";
inline constexpr const char* kMsgPathNotFound = "The specified path was not found";
inline constexpr const char* kMsgInvalidPattern = "Invalid characters in search pattern";
inline constexpr const char* kMsgDriveNotFound = "The drive cannot be found";
inline constexpr const char* kMsgSameDirectory =
    "The source directory is the same as the destination directory";
inline constexpr const char* kMsgDestinationInsideSource =
    "The destination directory is inside the source directory";

// ---- the operations of the program's own failure texts ---------------------
// Each text is the operation, the path in double quotes and the system's
// reason (FailureText): Unable to copy "/a/T0002/user.ini": Permission denied.
inline constexpr const char* kOpCopy = "Unable to copy";    // reading the source
inline constexpr const char* kOpWrite = "Unable to write";  // writing the target
inline constexpr const char* kOpDelete = "Unable to delete";
inline constexpr const char* kOpReadDirectory = "Unable to read directory";
// Also the whole message for an empty folder path, which names nothing.
inline constexpr const char* kOpCreateDirectory = "Unable to create directory";

// Raises the failure of `operation` on `path` for the system's error code
// (errno on POSIX, GetLastError on Windows).
[[noreturn]] void RaiseOperationFailure(std::string_view operation, std::string_view path,
                                        int errorCode);

// ---- path helpers ----------------------------------------------------------

// The file-name part of a path: the text after its last separator (on Windows
// also after the last colon).
std::string ExtractFileName(std::string_view path);

// The folder part of a path, up to and including its last separator.
std::string ExtractFilePath(std::string_view path);

// The path made absolute against the current folder (see the back end for how).
// Raises Failure with the system's text when that is not possible.
std::string MakeAbsolute(std::string_view path);

// Full path of the running executable.
std::string ExecutablePath();

// The system's own text for an error code (errno on POSIX, GetLastError on
// Windows), without trailing blanks, line breaks and full stops.
std::string SystemErrorText(int code);

// ---- folder test and creation ---------------------------------------------

// Whether the path names an existing folder. Answers no only when the system
// reports the path as not found, not ready or not valid; yes when the
// attributes cannot be read for another reason (access denied).
bool DirectoryExists(std::string_view path);

// Creates the folder with all missing parents, top down; a trailing separator
// is ignored. Returns when the folder exists; raises otherwise, naming the
// path as given and the system's reason for the step that failed
// (kOpCreateDirectory alone for an empty path).
void ForceDirectories(std::string_view path);

// ---- copying ---------------------------------------------------------------

enum class CopyOutcome {
  Copied,         // the target now holds the source's contents
  SourceMissing,  // the source does not exist: nothing to copy, no failure
  SameFile,       // source and target are one file: nothing to do
};

// Copies one file, replacing the target. A target under its final name is
// either the old file or the complete new one, never a half-written file.
// Raises Failure naming the path and the system's reason for every failure
// other than a missing source.
CopyOutcome CopySingleFile(std::string_view source, std::string_view target);

// The tree copy: copies folder `source` with everything below it to `target`,
// merging into what is there. Applies the folder-path rules to both first, so
// a copy that fails on them has copied and created nothing. Files are copied
// in parallel; the first failure in walk order is the one raised, and nothing
// after it in walk order starts once it is known.
void CopyDirectory(std::string_view source, std::string_view target);

// Number of threads the copies and the list deletes use; 0 restores the default (from the number
// of cores). For tests and benchmarks.
void SetCopyThreads(unsigned count);
unsigned CopyThreads();

// Copies each file of `sources` to `targetPrefix` + its file-name part, in
// parallel, with the same failure rules as the tree copy; missing sources are
// skipped. Returns when every copy has finished.
void CopyFilesInto(const std::vector<std::string>& sources, std::string_view targetPrefix);

// ---- listing -----------------------------------------------------------------

// The files (never folders) directly inside `folder` whose names match
// `pattern`, in the order the file system returns them. Each result is
// `folder` joined with the name (the separator inserted unless `folder`
// already ends in one). Raises Failure for the path rules, including
// "The specified path was not found" for a missing folder, and for a folder
// that cannot be read.
std::vector<std::string> ListFiles(std::string_view folder, std::string_view pattern);

// Whether a file name matches a file mask ("*" any run, "?" one character,
// letters a to z without regard to case; "*.*" matches every name).
bool MatchesMask(std::string_view name, std::string_view mask);

// ---- deleting ----------------------------------------------------------------

// The strict delete: applies its path rules, then deletes the file; raises
// Failure with the system's text for every error, a missing file included.
void DeleteFileStrict(std::string_view path);

// The lenient delete: deletes the file (or a link itself, never its target,
// never a folder). A missing file is silently skipped; any other error raises
// Failure naming the path and the system's reason.
void DeleteFileLenient(std::string_view path);

// Lenient-deletes every path of the list, in parallel; after a failure
// nothing later in the list starts, and the one raised is the earliest in
// list order.
void DeleteFilesLenient(const std::vector<std::string>& paths);

}  // namespace platform
