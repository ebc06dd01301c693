#pragma once

// The record a backup folder holds of itself: what made it, from where, how
// it ended, and every file it wrote with its size, time and SHA-256. Written
// by the backup (every backup folder the program writes: the window's, the
// command line's, one in a root, a typed target, a restore's safety copy),
// read by the list, the pruning of old backups and verify. The format is
// described in docs/backup-record.md.
//
// Two files at the top of the backup folder, with ASCII names that no
// category uses (no category copies them, and none is ever taken from a
// source):
//   kRecordName        the record itself: UTF-8 text, "key: value" lines and
//                      one "file:" line per file; replaced whole by an
//                      atomic rename, always the last thing written;
//   kRecordHashesName  the same files in the form of `sha256sum`, so that
//                      `sha256sum -c korvella-record.sha256` run inside the
//                      folder checks them without this program; complete
//                      before the record says the backup ended.
// While the job runs it holds the folder's lock (platform::FolderLock), so
// that a record saying "in progress" that nobody holds the lock of is known
// to be of a writer that died.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance/categories.h"
#include "platform/record_files.h"

namespace maintenance {

inline constexpr std::string_view kRecordName = "korvella-record.txt";
inline constexpr std::string_view kRecordHashesName = "korvella-record.sha256";
// The format this version writes; a record of a higher one is read where it
// can be.
// Format 2 added the lines that say how each file was stored (`stored:`)
// and the bytes copied; a reader of format 1 passes over them.
inline constexpr int kRecordFormat = 2;

// Whether `name` (a file directly in a backup folder) is part of the
// folder's record rather than of its backup: the record, its hashes, the
// lock file (Windows).
bool IsRecordFileName(std::string_view name);

enum class RecordKind {
  Backup,      // "backup"
  SafetyCopy,  // "safety copy": what a restore was about to replace
};

enum class RecordState {
  InProgress,  // "in progress": written at the start
  Complete,    // "complete"
  Failed,      // "failed", with the failure's text
  Stopped,     // "stopped": Ctrl-C, a closed output, the window closed
};

// How a file came to stand in the backup (its `stored:` line).
enum class StoredHow { Copied, Cloned, Linked };

// The source file a backup's file was made from, as it was just before it
// was read: what a later backup compares the source with to tell whether
// it changed since. Unknown (`known` false) in a record without a `stored:`
// line for the file.
struct SourceFields {
  bool known = false;
  std::uint64_t size = 0;
  std::int64_t modified = 0;            // nanoseconds since 1970-01-01 00:00 UTC
  std::optional<std::int64_t> changed;  // the change time, where the system keeps one
  std::string identity;                 // platform::FileStatus::identity; "" unknown
};

struct RecordedFile {
  std::string path;           // relative to the backup folder, '/' between names
  std::uint64_t size = 0;     // bytes
  std::int64_t modified = 0;  // nanoseconds since 1970-01-01 00:00 UTC
  std::array<unsigned char, 32> sha256{};
  StoredHow how = StoredHow::Copied;
  std::string copyIdentity;  // of the file in the backup; "" unknown
  SourceFields source;
};

struct BackupRecord {
  int format = kRecordFormat;
  RecordKind kind = RecordKind::Backup;
  RecordState state = RecordState::InProgress;
  std::string failure;         // Failed: the text the user was shown
  std::string program;         // the writer's file name, "korvella-datatool-cli"
  std::string version;         // its product version
  std::string host;            // platform::HostName()
  std::string source;          // the source as typed
  std::string sourceIdentity;  // SourceIdentity(source): for comparing
  CategorySet categories;      // those the backup copies
  std::string started, ended;  // UTC, "2024-05-01T08:30:00Z"; ended empty while in progress
  // The folder held files before this backup wrote into it that no record
  // lists (a merge into an older version's backup).
  bool earlierFiles = false;
  // A safety copy: the backup whose restore it was made for (its prefix as
  // the restore used it), and the files that restore added to the folder
  // (relative, '/' between names), which putting the safety copy back does
  // not remove.
  std::string restoredFrom;
  std::vector<std::string> added;
  // The bytes of the listed files, and of those among them stored as
  // copies (not cloned or linked): what the backup added to the disk.
  std::uint64_t totalBytes = 0;
  std::uint64_t copiedBytes = 0;
  // A backup that shared unchanged files: the backup it shared them with
  // (its folder prefix).
  std::string base;
  std::vector<RecordedFile> files;  // in path order
};

// The identity of a typed source folder, for comparing backups' sources:
// the absolute path the path rules give for SourcePrefix(typed), with its
// final separator when it names a folder. Raises what making it absolute
// raises.
std::string SourceIdentity(std::string_view typedSource);

// Whether two backups are of one source: the same host (ASCII letters
// without regard to case) and the same source identity (without regard to
// case on Windows).
bool SameSource(const BackupRecord& record, std::string_view host, std::string_view sourceIdentity);

// ---- reading ----------------------------------------------------------------

enum class RecordStatus {
  Read,        // parsed; `format` may be higher than kRecordFormat
  Missing,     // the folder holds no record
  Unreadable,  // it cannot be read: `problem` says why
  Unknown,     // it cannot be parsed: `problem` says where
};

struct RecordReading {
  RecordStatus status = RecordStatus::Missing;
  BackupRecord record;
  std::string problem;
};

// Reads the record of the backup folder `folder` (a path or folder
// prefix). Never raises for what is in the file. A record of a higher format
// is read where its lines are ours; unknown keys are passed over.
RecordReading ReadRecord(std::string_view folder);

// The record as text, and back: what ReadRecord parses, for the tests and
// for tools.
std::string RecordText(const BackupRecord& record);
RecordReading ParseRecord(std::string_view text);

// The hashes file for `files`, as `sha256sum` writes it.
std::string HashesText(const std::vector<RecordedFile>& files);

// A digest in lower-case hexadecimal, and back (nullopt for anything else).
std::string HexDigest(const std::array<unsigned char, 32>& digest);

// ---- the state of a backup, as the list shows it -------------------------------

enum class BackupState {
  Complete,
  Failed,
  Stopped,
  Incomplete,  // in progress, but nobody holds its lock: its writer died
  InProgress,  // in progress, its lock held
  NoRecord,
  Unreadable,
  Unknown,  // a record that cannot be parsed, or a state word of a newer format
};

// The state of the backup folder `folder` with the record read from it;
// an "in progress" record is told from an incomplete one by its lock.
BackupState StateOf(const RecordReading& reading, std::string_view folder);

// "complete", "failed", "stopped", "incomplete", "in progress", "no record",
// "unreadable", "unknown".
std::string_view StateWord(BackupState state);
std::string_view KindWord(RecordKind kind);  // "backup", "safety copy"

// ---- writing ----------------------------------------------------------------

// Keeps the record of one job writing into a backup folder, from its start
// to its end. Construction takes the folder's lock and writes the record
// "in progress"; the copy threads Add each file they write; Finish writes
// the hashes and then the record with how the job ended, and gives the lock
// up. A writer destroyed without Finish gives the lock up and leaves the
// record saying "in progress": the backup is then incomplete.
//
// A merge into a folder with a record keeps the files that record lists
// (with the digests they had; a file written again gets its new one); a
// merge into a folder without one, or with one that cannot be read, notes
// that the folder held files before (`earlierFiles`).
class RecordWriter {
 public:
  struct Start {
    RecordKind kind = RecordKind::Backup;
    std::string source;  // as typed
    CategorySet categories;
  };
  // What a safety copy's record says besides (see BackupRecord).
  struct SafetyCopyOf {
    std::string restoredFrom;
    std::vector<std::string> added;
  };

  // `folder`: the backup folder as a folder prefix. Raises naming the path
  // where the lock cannot be taken or the record written.
  RecordWriter(std::string folder, const Start& start, const SafetyCopyOf& of = {});
  ~RecordWriter();
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // A file this job wrote; `path` relative to the folder with '/'. Any
  // thread.
  void Add(std::string path, const platform::FileDigest& digest);
  // The same with how it was stored and its source's fields.
  void Add(RecordedFile file);

  // The backup this one shares unchanged files with (its folder prefix).
  void SetBase(std::string base);

  // The files this job has written so far (not those of earlier backups).
  std::size_t Written() const;

  // Writes the hashes of every file listed, not yet made durable: called
  // once the copies are done and before the sync of the target's file
  // system, which takes them to disk with the copies. Finish calls it when
  // it has not been called.
  void WriteHashes();

  // Writes the record with `state` (and, for Failed, the failure's text),
  // made durable, after the hashes, and gives the lock up. Raises naming the
  // file that cannot be written; the lock is given up then too.
  void Finish(RecordState state, std::string failure = {});

  // Gives the lock up without writing (before the folder is removed).
  void Release();

  const BackupRecord& Record() const { return record_; }

 private:
  void WriteRecord(bool durable);

  std::string folder_;
  platform::FolderLock lock_;
  BackupRecord record_;  // what is written; files: those kept from before
  mutable std::mutex mutex_;
  std::vector<RecordedFile> written_;  // this job's
  std::size_t writtenCount_ = 0;       // this job's, also once listed
  bool hashesWritten_ = false;
};

}  // namespace maintenance
