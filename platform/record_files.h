#pragma once

// What a backup's record needs of the system: the SHA-256 of a file as it
// lies on disk, a file replaced whole or not at all, a lock on a backup
// folder that the system releases when its holder ends, the host's name,
// and whether a folder lies on another mount than the folder that holds it.
// UTF-8 paths, as everywhere in the file layer.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/failure.h"

namespace platform {

// A file as it lies on disk: its size, its modification time and the
// SHA-256 of its bytes (SHA-256 from the system: OpenSSL's libcrypto on
// Linux, CNG on Windows).
struct FileDigest {
  std::uint64_t size = 0;
  // Nanoseconds since 1970-01-01 00:00 UTC (Windows keeps 100 ns steps).
  std::int64_t modified = 0;
  std::array<unsigned char, 32> sha256{};
};

// Reads the regular file `path` (following a link) to its end and returns
// its digest; the size is that of the bytes read. Raises `Unable to read
// "P": reason` when it cannot be opened or read, or is not a regular file.
FileDigest DigestFile(std::string_view path);

// The same where a file is there; nullopt where nothing is, or a folder is
// under that name (as FileExists answers no). Linux reads without updating
// the file's access time where the system allows it (the owner's files):
// the first read of files just written would otherwise write every inode.
std::optional<FileDigest> DigestFileIfThere(std::string_view path);

// Reads the regular file `path` from its start, handing its bytes to
// `piece` a buffer at a time (at most 64 KiB each), until its end or until
// `piece` returns false; so a file of any size is read in bounded memory.
// The file is opened without blocking and must be a regular file: a FIFO, a
// device or a folder under that name is refused at once ("Not a regular
// file"), never waited on. Raises `Unable to read "P": reason`; what `piece`
// raises passes through.
void ReadFilePieces(std::string_view path, const std::function<bool(std::string_view)>& piece);

// The SHA-256 of `bytes`, for the checks of the digests themselves.
std::array<unsigned char, 32> Sha256(std::string_view bytes);

// A file written aside and put in place of `path` whole: until Commit, what
// was at `path` stays as it was, and a writer that dies leaves a temporary
// file of the form IsTemporaryName takes, which the next copy into the
// folder removes. Commit(true) makes the contents durable (fsync;
// FlushFileBuffers) before the rename, and the rename durable after it where
// the system can (the folder's fsync on Linux); Commit(false) leaves that to
// the system, or to a sync of the whole file system that follows.
class ReplacementFile {
 public:
  // Creates the temporary file in the folder of `path`. Raises `Unable to
  // write "P": reason`, naming `path`.
  explicit ReplacementFile(std::string path);
  ~ReplacementFile();  // removes the temporary file unless committed
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Appends; raises `Unable to write "P": reason`. Buffered.
  void Write(std::string_view bytes);
  // Puts the file in place of `path`; raises `Unable to write "P": reason`.
  void Commit(bool durable = true);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// What a ReplacementFile of `path` would raise, as far as can be known
// without writing (a dry run): `Unable to write "P": reason` when its
// folder exists and may not be written (native WriteCheck's reasons).
void CheckReplaceable(std::string_view path);

// Whether entries may be made in the existing folder `folder`, as far as the
// system can tell without writing (CheckReplaceable's reasons): raises
// `operation "F": reason` naming the folder, before a job writes its first
// file into it. Nothing for a folder that is not there.
void CheckWritableFolder(std::string_view folder, std::string_view operation);

// How a job holds the lock of a folder: readers (a restore from a backup,
// verify against its record, the base a backup shares files with) share it;
// a writer (a backup, the pruning of old backups) holds it alone.
enum class LockMode { Shared, Exclusive };

// What Take raises when another job holds the lock of the folder in a mode
// that conflicts with the one asked for, after about a second of trying:
// `Unable to lock "F": another job is using it`. Callers that know the job
// say it with their own verb (`Unable to back up into "B": another job is
// using it`).
class FolderInUse : public Failure {
 public:
  explicit FolderInUse(std::string_view folder);
  const std::string& Folder() const { return folder_; }

 private:
  std::string folder_;
};

// The reason of FolderInUse: "another job is using it".
inline constexpr std::string_view kMsgFolderInUse = "another job is using it";

// The lock a job holds on a backup folder for its whole run, so that two
// jobs never write one folder at once, nothing is written or removed under
// a reader, and another process can tell a backup in progress from one
// whose writer died. The system releases it when the process ends, however
// it ends. It does not keep files in the folder from being written,
// replaced or renamed: it is a lock between our jobs.
//   Linux: flock (LOCK_SH, LOCK_EX) on a descriptor of the folder itself;
//   nothing on disk.
//   Windows: kFolderLockName in the folder, opened by a writer without any
//   sharing and deleted when it closes it, by a reader for reading with read
//   sharing only (so readers go together and keep writers out); the last
//   reader out removes the file where nobody else has it open. The share
//   modes are the lock: the system drops them with the handle.
class FolderLock {
 public:
  FolderLock();
  ~FolderLock();
  FolderLock(FolderLock&&) noexcept;
  FolderLock& operator=(FolderLock&&) noexcept;

  // Takes the lock of folder `folder`. Where another job holds it in a
  // conflicting mode (or a look by Held is under way), tries again for
  // about a second, then raises FolderInUse; it never waits longer. Raises
  // `Unable to lock "F": reason` where no lock can be made at all (a
  // folder that cannot be opened; on Windows one on read-only media, where
  // the lock file cannot be made).
  static FolderLock Take(std::string_view folder, LockMode mode = LockMode::Exclusive);

  // Takes it without waiting: nullopt where another job holds it in a
  // conflicting mode (or a look by Held is under way). Raises as Take for
  // a lock that cannot be made.
  static std::optional<FolderLock> TryTake(std::string_view folder, LockMode mode);

  // Whether a writer holds the lock of `folder` now (Exclusive): what tells
  // a backup in progress from one whose writer died. Readers do not count.
  // Asked without waiting and without keeping it. False for a folder that
  // cannot be opened.
  static bool Held(std::string_view folder);

  bool Holds() const { return handle_ != kNone; }
  // Gives the lock up now (before the folder is removed, on Windows).
  void Release();

 private:
  static constexpr std::intptr_t kNone = -1;
  FolderLock(std::intptr_t handle, std::string folder, LockMode mode)
      : handle_(handle), folder_(std::move(folder)), mode_(mode) {}
  std::intptr_t handle_ = kNone;
  std::string folder_;  // Windows: a reader removes the lock file it leaves
  LockMode mode_ = LockMode::Exclusive;
};

// The name of the file that holds a lock on Windows; no file of that name
// is ever left on Linux. Part of the folder's record: verify and list
// overlook it.
inline constexpr std::string_view kFolderLockName = "korvella-record.lock";

// The size of the regular file `path` itself (a link is not followed), as a
// check that a backup still holds what its record lists reads it without
// reading the file; nullopt for anything else, or when it cannot be read.
std::optional<std::uint64_t> OwnFileSize(std::string_view path);

// Whether a failure's text gives the system's reason for a full disk or an
// exhausted quota (Linux: ENOSPC, EDQUOT; Windows: ERROR_DISK_FULL,
// ERROR_HANDLE_DISK_FULL), as the file layer's failures end.
bool IsLackOfSpace(std::string_view failureText);

// The name of this computer (Linux: the kernel's host name; Windows: the
// DNS host name), or "" when the system gives none.
std::string HostName();

// Whether two absolute paths name one place as text (without regard to case
// on Windows, exactly on Linux).
bool SamePathText(std::string_view a, std::string_view b);

// Whether two paths name one existing folder, by its identity (device and
// inode; volume serial and file index), following links.
bool SameFolder(std::string_view a, std::string_view b);

// A relative path with the platform's separators turned into '/', and back.
std::string PortablePath(std::string_view relative);
std::string NativePath(std::string_view portable);

// Whether `portable`, a relative path with '/' between names (as a record
// keeps it), names a place inside the folder it is relative to, however the
// system reads it: not empty, not absolute, no empty name (no "a//b", no
// final '/'), no "." or "..", no NUL byte; on Windows also no '\\' (a
// separator there) and no ':' (a drive, a stream). On Linux a backslash or
// a colon is an ordinary character of a name.
bool IsPathInside(std::string_view portable);

// A mount that removing `folder` (inside `root`) would reach: `folder`
// itself when it lies on another mount than `root` (a bind mount has its
// parent's device: Linux compares mount ids, from statx or the mount
// table), else the first mount point below it (Linux: /proc/self/mountinfo;
// Windows: a volume mounted there is a reparse point, which a removal never
// enters, so only the folder's own volume is compared). nullopt when there
// is none. When the system cannot tell, the answer is `folder`: nothing is
// removed on a guess.
std::optional<std::string> MountWithin(std::string_view root, std::string_view folder);

}  // namespace platform
