#pragma once

// What the portable parts of the file layer (path rules, tree copy, listing)
// need from a back end. Implemented once per back end in
// linux/files_linux.cpp and win32/files_win32.cpp; never included outside
// platform/.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::native {

// Whether c separates folders in a path on this platform ('/' on POSIX;
// '\\' and '/' on Windows).
bool IsSeparator(char c);

// Whether the listing joins F and a name without inserting a separator
// (F ends in a separator, or on Windows in a colon).
bool EndsInJoinSeparator(std::string_view folder);

// The absolute form of a path (GetFullPathNameW on Windows; lexical on
// POSIX). Raises Failure with the system's text when it cannot.
std::string FullPath(std::string_view path);

// Rules 1 and 2 of the folder-path rules on an absolute path: the message of
// the first one broken, or nullptr. `strictDelete` selects the length limit of
// the strict delete (260 on Windows) instead of that of folder paths (248).
const char* CheckLengthAndFormat(std::string_view absolutePath, bool strictDelete);

// Whether two absolute paths name the same place as text (full lower-casing
// of both on Windows, exact comparison on POSIX).
bool SamePathText(std::string_view a, std::string_view b);

// Whether `inner` lies strictly inside folder `outer` as text, compared like
// SamePathText.
bool PathInside(std::string_view outer, std::string_view inner);

// A file name in the form in which a file system that ignores case (exFAT,
// FAT, NTFS, every folder on Windows) compares names: lower-cased (Unicode
// simple lower-casing; LCMapStringEx on Windows). Bytes that are not UTF-8
// stay as they are.
std::string FoldCase(std::string_view name);

// The drive of an absolute path exists (always true on POSIX and for network
// paths).
bool DriveExists(std::string_view absolutePath);

// Identity of a folder (device and inode; volume serial and file index),
// following links; nullopt when it cannot be read.
struct FileId {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  friend bool operator==(const FileId&, const FileId&) = default;
};
std::optional<FileId> FolderIdentity(const std::string& path);

// One entry of a folder. isDirectory follows links: a link to a folder is a
// folder, a dangling link is not. isLink: the entry itself is a symbolic link
// (on Windows any reparse point, a junction included).
struct DirEntry {
  std::string_view name;
  bool isDirectory;
  bool isLink = false;
};

// What ForEachEntry returns, in place of a system's error code, for a folder
// that lists an entry whose name cannot be that of a file inside it: on
// Windows a name holding a backslash, "/" or ":", or "." or ".." beyond the
// folder's own two, which Wine (for a Linux file named "..\..\x") and
// shares can show. Joined to the folder's path, such a name would lead
// elsewhere; the listing stops at it.
inline constexpr int kUnusableName = -1;

// Calls `visit` for every entry of the folder except "." and "..", hidden and
// system ones included, in the order the file system returns them. Returns 0
// when every entry was visited, otherwise the error code of the folder that
// could not be opened or read to its end, or kUnusableName with the name in
// *unusable (when given).
int ForEachEntry(const std::string& folder, const std::function<void(const DirEntry&)>& visit,
                 std::string* unusable = nullptr);

// Whether the file system that holds `folder` may keep an entry under
// another name than the one it was created with, or fail to list it again
// (see KeptNames in kept_names.h).
bool MayChangeNames(const std::string& folder);

// The size of the regular file `path` itself (a link is not followed);
// nullopt for anything else, or when it cannot be read.
std::optional<std::uint64_t> OwnFileSize(const std::string& path);

// Creates one folder level. Returns 0 when the folder exists afterwards (also
// when it was already there), otherwise the error code.
int CreateOneDirectory(const std::string& path);

// Whether entries may be created, replaced and removed in the existing
// folder `folder`, as far as the system can tell without writing: 0, or the
// error code writing would meet (a read-only file system or volume, no right
// to write the folder). POSIX: faccessat with the effective ids and statvfs;
// Windows: the volume's read-only flag and the folder opened for adding files
// and sub-folders.
int WriteCheck(const std::string& folder);

// The error code of making folder P where a file holds the name of P itself
// (EEXIST; ERROR_ALREADY_EXISTS) or of a folder above it (ENOTDIR;
// ERROR_ALREADY_EXISTS), as the folder creation meets it.
int NameTakenError(bool above);

// Removes a temporary file that a killed copy left, read-only or not (on
// Windows the read-only attribute is taken off first). Returns 0 or the error
// code.
int RemoveLeftover(const std::string& path);

// Removes a folder that is empty; nothing when it is not, or cannot be.
void RemoveEmptyDirectory(const std::string& path);

// Whether an error code says the path is not there (ENOENT, ENOTDIR;
// ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND).
bool IsNotFound(int error);
// The "not found" error code of a folder (ENOENT; ERROR_PATH_NOT_FOUND).
int NotFoundError();

// What CopySingleFile(source, target) would do, without writing anything:
// nullopt when it would copy nothing (no source; source and target one
// file), otherwise the source's size. Raises what the copy would raise as far
// as it can be known without writing: a source that is not a regular file or
// cannot be opened for reading (it is opened and closed), a folder in the
// target's place, an existing target folder that may not be written.
std::optional<std::uint64_t> PlanCopy(const std::string& source, const std::string& target);

// What the lenient delete of `path` would do, without deleting: nullopt for
// a missing file, otherwise its size. Raises what the delete would raise as
// far as it can be known without trying (a folder; a read-only file on
// Windows; a folder that may not be written on POSIX).
std::optional<std::uint64_t> PlanDelete(const std::string& path);

// Makes what was written to the file system that holds `folder` durable:
// syncfs on POSIX; nothing on Windows (0). Returns 0 or the error code.
int SyncFileSystem(const std::string& folder);

// The process's identifier, for the names of temporary files.
unsigned long ProcessId();

// Number of processors this process may run on.
unsigned ProcessorCount();

// Joins a folder path (without trailing separator) and a name with the
// platform's separator.
std::string Join(std::string_view folder, std::string_view name);

}  // namespace platform::native
