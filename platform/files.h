#pragma once

// The file layer: everything the backup and the cleanup do to the file system.
// Paths are UTF-8 text. Every operation that can fail raises platform::Failure
// with the message the user will see; operations whose result is a plain
// answer return it.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/failure.h"
#include "platform/record_files.h"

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
inline constexpr const char* kOpRead = "Unable to read";  // comparing a file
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

// Whether a folder prefix ends in a separator, so that names appended to it
// land inside the folder: '/' on POSIX; '\\', '/' or a colon (a drive's) on
// Windows.
bool EndsInSeparator(std::string_view path);

// The path made absolute against the current folder (see the back end for how).
// Raises Failure with the system's text when that is not possible.
std::string MakeAbsolute(std::string_view path);

// Full path of the running executable.
std::string ExecutablePath();

// The system's own text for an error code (errno on POSIX, GetLastError on
// Windows), without trailing blanks, line breaks and full stops.
std::string SystemErrorText(int code);

// ---- the job a file operation runs for ---------------------------------------

// Why a job was asked to stop. Interrupted carries it.
enum class StopReason : int {
  None = 0,
  Interrupt,     // Ctrl-C, SIGINT or SIGTERM, a closed console, the user's logoff
  OutputClosed,  // the reader of the standard output went away (| head)
};

// A job's stop, owned by whoever runs the job and handed to it (FileJob::Stop,
// the job's options): once it is requested, what is running finishes, nothing
// more starts, and the job raises Interrupted. Requesting is a lock-free store
// that any thread may make. A token may also follow a flag that a signal or
// console handler sets (which may do nothing more than store into it).
class StopToken {
 public:
  StopToken() = default;
  explicit StopToken(const std::atomic<StopReason>* follows) : follows_(follows) {}
  StopToken(const StopToken&) = delete;
  StopToken& operator=(const StopToken&) = delete;

  // The first reason given is the one kept.
  void Request(StopReason reason = StopReason::Interrupt) {
    StopReason none = StopReason::None;
    own_.compare_exchange_strong(none, reason, std::memory_order_relaxed);
  }
  StopReason Reason() const {
    const StopReason own = own_.load(std::memory_order_relaxed);
    if (own != StopReason::None || follows_ == nullptr) return own;
    return follows_->load(std::memory_order_relaxed);
  }
  bool Requested() const { return Reason() != StopReason::None; }

 private:
  std::atomic<StopReason> own_{StopReason::None};
  const std::atomic<StopReason>* const follows_ = nullptr;
};
static_assert(std::atomic<StopReason>::is_always_lock_free);

// The number of threads copies and list deletes use when the job names none:
// from the number of cores this process may use, at most 8.
unsigned DefaultCopyThreads();
// The same for a job that mostly links names (FileJob::NamesMostly): at
// most 12. Such a file costs little beyond its folder's lock in the kernel,
// and no more than two run in one folder, so more threads keep more folders
// going.
unsigned NamingCopyThreads();

// How a file to be copied compared with the file at its target, for a job
// that copies only what differs (FileJob::CopiesOnlyChanges).
enum class FileChange {
  New,      // nothing at the target: the file is copied
  Replace,  // another file at the target (other bytes, or not a plain file): it is replaced
  Same,     // the target holds the same bytes: it is left alone and keeps its time
};

struct CopyResult;

// What the caller of a file operation hears while it runs, and whether it runs
// for real. The operations that take one accept null (their default): then
// nobody listens, which costs a test of the pointer per file.
class FileJob {
 public:
  virtual ~FileJob() = default;

  // Checks and reports only: nothing is created, copied or deleted. Every
  // file that would be is reported through FileDone, in walk order, and what
  // the operation can know without writing fails it as it would fail the
  // real one.
  virtual bool DryRun() const { return false; }

  // One file was copied (its source path) or deleted (its path), or would be
  // in a dry run, with its size in bytes (0 for a delete that ran: the file is
  // gone). Called on whichever thread did the work, possibly on several at
  // once.
  virtual void FileDone(const std::string& /*path*/, std::uint64_t /*bytes*/) {}

  // Bytes written into copies since the last call, a chunk at a time while a
  // large file is copied; negative when a copy is started again and what it
  // had written is thrown away. From whichever thread copies, possibly
  // several at once; never in a dry run.
  virtual void BytesCopied(std::int64_t /*bytes*/) {}

  // A file was copied (its source path), but changed during every attempt
  // (CopyOutcome::Changed): its target holds the last copy, which may match
  // no version of the file. FileDone hears of it too. From whichever thread
  // did the work. A job that listens here decides what the change means
  // (the backup fails at its end, naming each such file); without a job the
  // operation raises it once its other files are done.
  virtual void FileChanged(const std::string& /*path*/) {}

  // A temporary file of a killed copy was removed from a folder the
  // operation copied into (its path), or would be in a dry run. Not a file
  // copied or deleted: FileDone does not hear of it. On the calling thread.
  virtual void LeftoverRemoved(const std::string& /*path*/) {}

  // Whether each copy first compares its source with the file at its
  // target, by size and then by bytes: a target that holds the same bytes is
  // not rewritten (it keeps its time, and FileDone does not hear of it).
  // Then FileCompared hears of every file, in a dry run as in the real one.
  virtual bool CopiesOnlyChanges() const { return false; }

  // With CopiesOnlyChanges: how the source of a copy compares with its
  // target where the job found it already (each named as the job hears of
  // them), and the source's size; nullopt where it did not, and the copy
  // compares them by their bytes. A file known to be the same is neither
  // opened nor planned, in a dry run as in the real one. From whichever
  // thread copies.
  struct KnownChange {
    FileChange change;
    std::uint64_t bytes;
  };
  virtual std::optional<KnownChange> ChangeKnown(const std::string& /*source*/,
                                                 const std::string& /*target*/) const {
    return std::nullopt;
  }

  // With CopiesOnlyChanges: a file of the copy, its source and its target
  // (each named as the caller gave them), how they compared and the
  // source's size. A New or Replace is heard of once the copy is in place
  // (in a dry run, once it would be), before FileDone. From whichever thread
  // did the work.
  virtual void FileCompared(const std::string& /*source*/, const std::string& /*target*/,
                            FileChange /*change*/, std::uint64_t /*bytes*/) {}

  // Whether the job keeps a record of the files it copies: then each copy
  // is read back, complete, just before or just after it takes its name
  // (the copy's own bytes, never a second read of the source, which may
  // have changed since), on the thread that copied it, and FileWritten
  // hears of it.
  virtual bool RecordsFiles() const { return false; }

  // A file copied into place at `target` (named by the target as the caller
  // gave it, as FileDone names the source), with its digest (always set
  // here) and how it was stored. Called on the copying thread, possibly on
  // several at once; never in a dry run.
  virtual void FileWritten(const std::string& /*target*/, const CopyResult& /*result*/) {}

  // Puts one file of an operation in place at `target` (`shownTarget`: the
  // target as the caller named it); what CopySingleFile returns. A job that
  // shares unchanged files with an earlier backup does so here; by default
  // the file is copied.
  virtual CopyResult StoreFile(const std::string& source, const std::string& target,
                               const std::string& shownTarget);

  // Whether most of the job's files are put in place by a name alone (a
  // link to an unchanged file, StoreFile): such files are little more than
  // the folder's lock in the kernel, so fewer of them run in one folder at
  // once, on more threads where there are the cores (NamingCopyThreads).
  virtual bool NamesMostly() const { return false; }

  // Whether each copy must be on its disk before it takes its name, for a
  // job whose copies keep what it will replace next (a restore's safety
  // copy). On Windows, where SyncFileSystem does nothing, each such copy is
  // flushed (FlushFileBuffers) and moved into place with write-through; on
  // Linux the caller's SyncFileSystem makes them durable together.
  virtual bool FlushesCopies() const { return false; }

  // Whether Poll must come often. Then it comes at least every kPollInterval
  // while the operation runs, and the files go to the pool even with one copy
  // thread, so that the calling thread stays free to poll.
  virtual bool Polled() const { return false; }

  // The job's stop; null for none. Looked at before each file.
  virtual const StopToken* Stop() const { return nullptr; }

  // Number of threads the copies and the list deletes of this job use; 0 for
  // DefaultCopyThreads().
  virtual unsigned CopyThreads() const { return 0; }

  // Called on the calling thread while the operation runs: before each folder
  // a walk reads, and, when Polled, at least every kPollInterval while it
  // reads a folder, hands out files, waits for copies or deletes running on
  // other threads, or waits for the file system's sync. Must not raise.
  virtual void Poll() {}
};

inline constexpr std::chrono::milliseconds kPollInterval{50};

// ---- folder test and creation ---------------------------------------------

// Whether the path names an existing folder. Answers no only when the system
// reports the path as not found, not ready or not valid; yes when the
// attributes cannot be read for another reason (access denied).
bool DirectoryExists(std::string_view path);

// Whether something other than a folder is there under that name (a file,
// following links; a special file counts too).
bool FileExists(std::string_view path);

// Creates the folder with all missing parents, top down; a trailing separator
// is ignored. Returns when the folder exists; raises otherwise, naming the
// path as given and the system's reason for the step that failed
// (kOpCreateDirectory alone for an empty path).
void ForceDirectories(std::string_view path);

// What ForceDirectories(path) would raise, as far as can be known without
// writing (a dry run): for an empty path, a file holding the name of the
// folder or of one above it, or the nearest existing folder above it not
// taking new folders (WriteCheck's reasons); nothing for an existing folder.
void CheckForceDirectories(std::string_view path);

// Creates one folder, and only if nothing holds its name yet: true when this
// call made it, false when a folder or file of that name is there already
// (mkdir and CreateDirectoryW fail on an existing name, so two callers never
// both get true). Raises `Unable to create directory "P": reason` for every
// other error (a missing parent, no right to write).
bool CreateDirectoryExclusive(std::string_view path);

// The folder of a prefix must exist: applies the folder-path rules to
// `folder` (their messages), then raises `Unable to read directory "F":
// reason` when it is not an existing folder, as the folder test answers. An
// empty folder is the current one and is not looked at.
void RequireFolder(std::string_view folder);

// The folder-path rules alone on `folder` (their messages, in their order),
// without the folder test. An empty folder is the current one and is not
// looked at.
void CheckFolderPathRules(std::string_view folder);

// Why a folder of a job's source fails the job when it went away while the
// job ran (a stick pulled out, a share gone), with kOpReadDirectory.
inline constexpr const char* kMsgFolderWentAway = "the folder went away while the job ran";

// A folder that a job reads from must stay the folder it was when the job
// began, recognised by its identity (device and inode; volume serial and
// file index), not by its name: a stick pulled out leaves its mount point
// behind, an empty folder of the same name.
class FolderWatch {
 public:
  // Takes the identity of `folder` ("" is the current folder) now.
  explicit FolderWatch(std::string_view folder);

  // Raises `Unable to read directory "F": the folder went away while the job
  // ran` when the folder is no longer there, or another folder has its name.
  // Nothing when its identity could not be read at the start.
  void Check() const;

 private:
  std::string folder_;
  bool known_ = false;
  std::uint64_t volume_ = 0, index_ = 0;
};

// Makes what was written to the file system that holds `folder` durable
// (syncfs on Linux) before the caller reports it done; raises `Unable to write
// "F": reason` when the system reports that it could not. Nothing on Windows,
// which offers no cheap equivalent to a program without administrator rights.
// With a job, the sync runs on a thread of its own and the job polls while it
// waits.
void SyncFileSystem(std::string_view folder, FileJob* job = nullptr);

// ---- copying ---------------------------------------------------------------

enum class CopyOutcome {
  Copied,         // the target now holds the source's contents
  SourceMissing,  // the source does not exist: nothing to copy, no failure
  SameFile,       // source and target are one file: nothing to do
  Changed,        // the source changed while each attempt copied it: the
                  // target holds the last copy, which may match no version
};

// A file's status, as a backup compares it with what an earlier one
// recorded: its size, its modification time, its change time where the
// system keeps one (every write, truncation, rename and change of mode moves
// it), its identity and its number of names (hard links).
struct FileStatus {
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970-01-01 00:00 UTC
  std::optional<std::int64_t> changed;
  // An opaque token without spaces: Linux "<device>:<inode>" in decimal;
  // Windows "<volume serial>:<file id>" in hexadecimal. Empty when unknown.
  std::string identity;
  std::uint32_t links = 1;
};

// The status of the regular file `path`, following links (statx on Linux;
// GetFileInformationByHandleEx on Windows, the 128-bit FILE_ID_INFO where the
// volume gives one). nullopt when it is not there, is no regular file or
// cannot be read.
std::optional<FileStatus> StatusOf(std::string_view path);

// How a file came to stand in a backup.
enum class Stored {
  Copied,  // its bytes written anew
  Cloned,  // an independent file sharing the blocks of an earlier copy
  Linked,  // another name of an earlier copy: one file on disk
};

// The most names a file gets by ShareFile's links, below the file system's
// own limit (NTFS 1,024; ext4 65,000): 1,000 on Windows, 60,000 elsewhere.
extern const std::uint32_t kMostLinks;

// How a share went. A refusal is no failure: the caller copies instead.
struct ShareResult {
  bool done = false;
  int error = 0;  // of a refusal: errno on POSIX, GetLastError on Windows
  // The refusal says that this file system makes no such shares at all
  // (EOPNOTSUPP, EPERM, EXDEV, ENOSYS; ERROR_NOT_SUPPORTED,
  // ERROR_INVALID_FUNCTION): asking again for another file is in vain.
  bool unsupported = false;
};

// Makes `target` share the bytes of the existing regular file `existing`:
// as a clone, an independent file of its own that shares the blocks (Linux
// FICLONE; Windows block cloning with FSCTL_DUPLICATE_EXTENTS_TO_FILE), with
// the existing file's mode and times; or as a hard link, another name of the
// same file (linkat; CreateHardLinkW). Either stands under its final name
// whole or not at all: made aside and renamed over a target that is there
// (whatever its attributes), directly where the target is new. Never raises:
// what refuses it is in the result, and nothing is left behind.
ShareResult ShareFile(std::string_view existing, std::string_view target, Stored how);

// Whether the file system of folder `folder` makes shares of `existing` in
// that way: one is made under a temporary name and removed again.
ShareResult ProbeShare(std::string_view existing, std::string_view folder, Stored how);

struct CopyResult {
  CopyOutcome outcome;
  std::uint64_t bytes = 0;  // written into the target, when Copied or Changed
  // The copy's digest, read from the copy itself before it took its name,
  // for a job that records files, where the system lets the copy be read
  // back while it is written; otherwise the caller reads the target.
  std::optional<FileDigest> digest = std::nullopt;
  // For a job that records files (FileJob::StoreFile): how the file was
  // stored, the identity of what stands at the target, and the source's
  // status taken before it was read.
  Stored how = Stored::Copied;
  std::string identity = {};
  std::optional<FileStatus> source = std::nullopt;
};

// Why a copy of a file that changed while it was copied fails its job, with
// kOpCopy and the source's path.
inline constexpr const char* kMsgChangedWhileCopied = "the file changed while it was copied";

// How many more times a copy is made when its source changed while it was
// copied: its size, modification time or change time (where the system keeps
// one), read from the open source before and after the copy, differ.
inline constexpr int kCopyRetries = 3;

// Copies one file, replacing the target whatever its attributes. A target
// under its final name is either the old file or the complete new one, never
// a half-written file; the copy never carries set-user-ID or set-group-ID
// bits. A source that changed while it was copied is copied again, up to
// kCopyRetries times; one that changed every time is Changed. With a job,
// the bytes written are told to it a chunk at a time (BytesCopied), and for
// a job that records files the result may carry the copy's digest. Raises
// Failure naming the path and the system's reason for every failure other
// than a missing source.
CopyResult CopySingleFile(std::string_view source, std::string_view target, FileJob* job = nullptr);

// The failure of copying the files of `sources` (shown as the caller gave
// them), each of which changed while it was copied:
// `Unable to copy "S/x.dat": the file changed while it was copied`, or, for
// several, `Unable to copy "S/a.dat" and "S/b.dat": the files changed while
// they were copied`, in the order given.
std::string ChangedWhileCopiedText(const std::vector<std::string>& sources);

// Whether a file name has the exact form of the temporary files the copies
// write: ".kv-<process id>-<16 lower-case hexadecimal digits>-<n>.tmp", the
// digits drawn once per run, or the earlier form ".kv-<digits>-<digits>.tmp".
// No other name, however like it (".kv-notes.tmp"). The copies never take
// such a file along, and remove those left in a folder they copy into (by a
// copy that was killed), read-only ones too, once they have finished there.
bool IsTemporaryName(std::string_view name);

// The tree copy: copies folder `source` with everything below it to `target`,
// merging into what is there. Applies the folder-path rules to both first, so
// a copy that fails on them has copied and created nothing. Files are copied
// in parallel; the first failure in walk order is the one raised, and nothing
// after it in walk order starts once it is known. Links are followed, but the
// walk never enters a folder it is already walking, nor one of the copy it
// makes; a folder that disappears during the walk is skipped like a file that
// does.
void CopyDirectory(std::string_view source, std::string_view target, FileJob* job = nullptr);

// Copies each source to its target, in parallel, with the same failure rules
// as the tree copy; missing sources are skipped.
void CopyFiles(const std::vector<std::pair<std::string, std::string>>& copies,
               FileJob* job = nullptr);

// Copies each file of `sources` to `targetPrefix` + its file-name part, as
// CopyFiles does.
void CopyFilesInto(const std::vector<std::string>& sources, std::string_view targetPrefix,
                   FileJob* job = nullptr);

// ---- listing -----------------------------------------------------------------

// The files (never folders) directly inside `folder` whose names match
// `pattern`, in the order the file system returns them. Each result is
// `folder` joined with the name (the separator inserted unless `folder`
// already ends in one). Raises Failure for the path rules, including
// "The specified path was not found" for a missing folder, and for a folder
// that cannot be read. With a job, the job polls while the folder is read.
std::vector<std::string> ListFiles(std::string_view folder, std::string_view pattern,
                                   FileJob* job = nullptr);

// Whether a file name matches a file mask ("*" any run, "?" one character,
// letters a to z without regard to case; "*.*" matches every name).
bool MatchesMask(std::string_view name, std::string_view mask);

// ---- entries, sizes and contents, for the backups kept in a folder ----------------

// One entry of a folder as ReadDirectory gives it.
struct DirectoryEntry {
  std::string name;
  bool isLink;       // a symbolic link, a junction or another reparse point itself
  bool isDirectory;  // following a link: a link to a folder counts as a folder
};

// The entries of `folder` ("." and ".." excepted, hidden ones included) in
// the order the file system returns them. Raises `Unable to read directory
// "F": reason` when the folder cannot be opened or read to its end.
std::vector<DirectoryEntry> ReadDirectory(std::string_view folder);

// The regular files below `folder` and their bytes, links neither followed
// nor counted. Raises `Unable to read directory "F": reason` for a folder
// that cannot be read.
struct TreeSize {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};
TreeSize MeasureTree(std::string_view folder);

enum class Comparison {
  Same,           // both are files with the same bytes
  Differ,         // both are there, and not the same bytes or not both files
  FirstMissing,   // only `first` does not exist
  SecondMissing,  // only `second` does not exist
  BothMissing,
};

// Compares two files by their bytes (sizes first; their times are not looked
// at), following links. Raises `Unable to read "P": reason` for a file that
// is there but cannot be read.
Comparison CompareFiles(std::string_view first, std::string_view second);

// Compares the file at `path` with bytes known by their size and SHA-256 (a
// file as a backup's record lists it), following links: Same, Differ
// (another size, which is not read, or other bytes, or not a plain file) or
// SecondMissing (nothing there). Raises `Unable to read "P": reason` for a
// file that is there but cannot be read. Linux reads it without updating its
// access time where the system allows it (DigestFileIfThere).
Comparison CompareWithDigest(std::string_view path, std::uint64_t size,
                             const std::array<unsigned char, 32>& sha256);

// Files of one folder tree read against the size and SHA-256 they should
// have, by their portable paths inside it. Linux opens each from a handle on
// its own folder, kept for the next file of the same folder, so a thread
// reading a tree's files in path order walks each folder's path once, not
// once a file; Windows opens each by its whole path. One per thread; the
// tree's folders are not replaced while it reads them (a backup under its
// lock, a target being restored).
class TreeReader {
 public:
  explicit TreeReader(std::string root);  // ends with its separator
  ~TreeReader();
  TreeReader(TreeReader&&) noexcept;
  TreeReader& operator=(TreeReader&&) = delete;
  TreeReader(const TreeReader&) = delete;
  TreeReader& operator=(const TreeReader&) = delete;

  // A copy that should be there as a regular file, as DigestFileIfThere
  // reads it: SecondMissing where nothing is, or a folder; Differ for other
  // bytes, or another size (read up to one byte past the size it should
  // have, never further); Same. Raises as DigestFileIfThere, for a file
  // that cannot be read or is not a regular file.
  Comparison CheckCopy(std::string_view relative, std::uint64_t size,
                       const std::array<unsigned char, 32>& sha256);

  // Any file, as CompareWithDigest compares it: one of another size, or
  // not a regular file, is Differ without being read.
  Comparison Compare(std::string_view relative, std::uint64_t size,
                     const std::array<unsigned char, 32>& sha256);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What a comparison of a tree with its copy finds, for one path.
enum class Difference {
  Missing,  // in the source, not in the copy
  Differs,  // in both, with other bytes (or a file in one, a folder in the other)
  Extra,    // in the copy, not in the source
};

// Compares folder `source` with everything below it to its copy `copy`, by
// the files' bytes (not their times), as the tree copy would have made it:
// links in the source are followed, a folder reached again through a link
// is not entered twice, and temporary files of ours are no one's data. Calls
// `report` on the calling thread for each difference, in the order of the
// relative paths (joined with the platform's separator; a folder's ends in
// one, and what is below a missing or extra folder is not reported). The
// files are compared in parallel, sizes first, while the walk goes on; the
// memory taken grows with the differences found and the largest folder, not
// with the number of files. Raises, for the first path in path order that
// cannot be read, `Unable to read directory "F": reason` (a folder) or
// `Unable to read "P": reason` (a file); nothing is reported then.
// The job gives the threads and the stop (null: the default threads, no stop).
void CompareTrees(std::string_view source, std::string_view copy, FileJob* job,
                  const std::function<void(Difference, const std::string&)>& report);

// ---- deleting ----------------------------------------------------------------

// The strict delete: applies its path rules, then deletes the file; raises
// Failure with the system's text for every error, a missing file included.
// In a dry run it raises what it can know: a missing file, one that is
// read-only (Windows) or in a folder that may not be written.
void DeleteFileStrict(std::string_view path, FileJob* job = nullptr);

// The lenient delete: deletes the file (or a link itself, never its target,
// never a folder). Returns whether a file was deleted: a missing file is
// silently skipped (false); any other error raises Failure naming the path
// and the system's reason.
bool DeleteFileLenient(std::string_view path);

// Lenient-deletes every path of the list, in parallel; after a failure
// nothing later in the list starts, and the one raised is the earliest in
// list order. The job hears only of the files really deleted (or that a dry
// run would delete), never of those that were not there.
void DeleteFilesLenient(const std::vector<std::string>& paths, FileJob* job = nullptr);

// Removes `path` with everything below it, never following a link: a link (a
// symbolic link or a junction) inside, or `path` itself when it is one, is
// removed as a link and what it leads to stays. Read-only files and folders
// go too (their protection is taken off first); long paths are reached. A
// missing path is no failure. Raises `Unable to delete "P": reason` for the
// first entry that cannot be removed, and stops there.
void DeleteTree(std::string_view path);

}  // namespace platform
