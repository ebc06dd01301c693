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
//   kRecordName        the record itself: UTF-8 text, "key: value" lines (the
//                      header, with the totals), then one "file:" line per
//                      file, each with an optional "stored:" line; replaced
//                      whole by an atomic rename, always the last thing
//                      written;
//   kRecordHashesName  the same files in the form of `sha256sum`, so that
//                      `sha256sum -c korvella-record.sha256` run inside the
//                      folder checks them without this program; complete
//                      before the record says the backup ended.
// While the job runs it holds the folder's lock (platform::FolderLock), so
// that a record saying "in progress" that nobody holds the lock of is known
// to be of a writer that died.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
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
inline constexpr int kRecordFormat = 2;

// The longest line a record may hold; a longer one makes the record unknown.
// Longer than any path a system allows, escaped.
inline constexpr std::size_t kLongestRecordLine = std::size_t{256} << 10;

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
  // "being removed": the pruning of old backups decided that it goes, and
  // marks it so before it removes anything in it; never complete again.
  BeingRemoved,
};

// How a backup holds one of its files.
enum class StoredHow {
  Copied,  // "copied": its bytes written by the backup
  Cloned,  // "cloned": a clone of the base's copy (shares its blocks)
  Linked,  // "linked": a hard link to the base's copy (one file on disk)
};

// The source file a copy was made from, as it was when it was copied.
struct SourceFields {
  bool known = false;
  std::uint64_t size = 0;
  std::int64_t modified = 0;            // nanoseconds since 1970-01-01 00:00 UTC
  std::optional<std::int64_t> changed;  // change time, where the system has one
  std::string identity;                 // opaque token without spaces; "" unknown
};

struct RecordedFile {
  std::string path;           // relative to the backup folder, '/' between names
  std::uint64_t size = 0;     // bytes
  std::int64_t modified = 0;  // nanoseconds since 1970-01-01 00:00 UTC
  std::array<unsigned char, 32> sha256{};
  // Its "stored:" line (none: copied, nothing known of its source).
  StoredHow how = StoredHow::Copied;
  std::string copyIdentity;  // the copy's identity token; "" unknown
  SourceFields source;
};

struct BackupRecord {
  int format = kRecordFormat;
  RecordKind kind = RecordKind::Backup;
  RecordState state = RecordState::InProgress;
  std::string failure;         // Failed: the text the user was shown
  std::string program;         // the writer's file name, "korvella-datatool-cli"
  std::string version;         // its file version
  std::string host;            // platform::HostName()
  std::string source;          // the source as typed
  std::string sourceIdentity;  // SourceIdentity(source): for comparing
  // The categories as the user gave them: "all", or the numbers ("1,7,12",
  // ascending); "" in a record of format 1, which has none.
  std::string selection;
  CategorySet categories;      // those copied whole (a failed backup's: those done)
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
  // A backup that shares unchanged files: its base's folder; "" none.
  std::string base;
  // The totals of the file lines, as read from the header (or counted, in a
  // record of format 1) and as written from `files`: their count and bytes,
  // and the bytes this backup wrote as copies (neither cloned, linked nor
  // kept from an earlier backup).
  std::uint64_t fileCount = 0;
  std::uint64_t totalBytes = 0;
  std::uint64_t copiedBytes = 0;
  std::vector<RecordedFile> files;  // in path order; empty when streamed or header only
};

// A time as a record writes it, in UTC to the second: "2026-12-24T02:15:00Z".
std::string UtcText(std::chrono::system_clock::time_point when);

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

// The readers of the record of backup folder `folder` (a path or folder
// prefix). One streaming reader: the file is read a piece at a time in
// bounded memory whatever its size, opened without blocking (a record that
// is not a regular file is unreadable), and a line longer than
// kLongestRecordLine makes it unknown. They never raise for what is in the
// file. A record of a higher format is read where its lines are ours;
// unknown keys are passed over.
//
// A record is read (Read) only when it is whole: its first line, format,
// state and end; every key known and given once (but "added"); every file
// line readable, its path inside the folder (platform::IsPathInside) and
// after the one before in path order (byte order; never the same twice);
// the totals of the header those of its file lines. Anything else makes it
// Unknown, `problem` naming the record and the line.

// The header only: the lines before the first file line, which from format
// 2 on carry the totals (fileCount, totalBytes); a record without them (of
// format 1) has its file lines streamed for them, none kept. `files` stays
// empty. A record read so is not checked past its header where the header
// has the totals: what `list` needs.
RecordReading ReadRecordHeader(std::string_view folder);

// The whole record, each file line handed to `eachFile` in path order as it
// is read, none kept (`files` stays empty); once a line shows the record is
// not whole, no more are handed on, so a caller acts on the files only once
// the reading says Read. What `eachFile` raises passes through.
RecordReading ReadRecord(std::string_view folder,
                         const std::function<void(RecordedFile&&)>& eachFile);

// The whole record with its files collected: for small uses and the tests.
RecordReading ReadRecord(std::string_view folder);

// The record as text, and back: what ReadRecord parses, for the tests and
// for tools. RecordText writes the totals from `files`; ParseRecord collects
// the files.
std::string RecordText(const BackupRecord& record);
RecordReading ParseRecord(std::string_view text);

// One line of the hashes file: a path relative to the folder ('/' between
// names) and its SHA-256.
struct HashedFile {
  std::string path;
  std::array<unsigned char, 32> sha256{};
};

// Reads the hashes file of backup folder `folder` as `sha256sum -c` reads
// it, in the same bounded memory as the record, handing each line to
// `each` in the file's order. The status is Read, Missing (no such file),
// Unreadable (it cannot be read, or is no regular file) or Unknown (a line
// that is no line of such a file; `problem` names it); the reading's
// record stays empty.
RecordReading ReadHashes(std::string_view folder, const std::function<void(HashedFile&&)>& each);

// The selection as a record keeps it: "all", or the chosen numbers
// ascending, with commas ("1,7,12").
std::string SelectionText(const CategorySet& chosen, bool all);

// The hashes file for `files`, as `sha256sum` writes it.
std::string HashesText(const std::vector<RecordedFile>& files);

// A digest in lower-case hexadecimal, and back (nullopt for anything else).
std::string HexDigest(const std::array<unsigned char, 32>& digest);

// ---- the state of a backup, as the list shows it -------------------------------

enum class BackupState {
  Complete,
  Failed,
  Stopped,
  Incomplete,    // in progress, but nobody holds its lock: its writer died
  InProgress,    // in progress, its lock held
  BeingRemoved,  // marked by a pruning that removes it (or was stopped doing so)
  NoRecord,
  Unreadable,
  Unknown,  // a record that cannot be parsed, or a state word of a newer format
};

// The state of the backup folder `folder` with the record read from it;
// an "in progress" record is told from an incomplete one by its lock.
BackupState StateOf(const RecordReading& reading, std::string_view folder);

// "complete", "failed", "stopped", "incomplete", "in progress", "being
// removed", "no record", "unreadable", "unknown".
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
    // Those the job will copy: the record lists them once it is complete;
    // until then (and when it fails or is stopped) those done
    // (CategoryDone), with an earlier record's of a merge.
    CategorySet categories;
    std::string selection = {};  // as the user gave it (SelectionText); "": `categories`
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
  // The same with how it was stored and its source's fields; a file
  // Copied adds its size to the copied bytes.
  void Add(RecordedFile file);

  // The backup this one shares unchanged files with (its folder prefix),
  // which the record names as its base.
  void SetBase(std::string base);

  // Category `number` was copied whole (its message was shown): a record
  // that does not end complete lists it. On the job's thread.
  void CategoryDone(int number);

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

  // Writes the record Finish(state) would write, aside and not yet in
  // place: called before the closing sync, which then takes it to disk with
  // the copies, so that Finish(state) has only to name it. Finish with
  // another state drops it. Where it cannot be written, nothing is prepared
  // and Finish writes the record as it would have.
  void Prepare(RecordState state);

  // Gives the lock up without writing (before the folder is removed).
  void Release();

  const BackupRecord& Record() const { return record_; }

 private:
  void WriteRecord(bool durable);
  // Sets the record's end: `state`, the categories a complete one lists,
  // the failure, the time.
  void SetEnd(RecordState state, std::string failure);
  // The record's end as it was before Prepare.
  void PutBackEnd();

  std::string folder_;
  platform::FolderLock lock_;
  BackupRecord record_;  // what is written; files: those kept from before
  CategorySet planned_;  // Start's categories
  mutable std::mutex mutex_;
  std::vector<RecordedFile> written_;  // this job's
  std::size_t writtenCount_ = 0;       // this job's, also once listed
  bool hashesWritten_ = false;
  // Prepare's record, with the state it says and the record's end as it
  // was before it.
  std::unique_ptr<platform::ReplacementFile> prepared_;
  RecordState preparedState_ = RecordState::InProgress;
  BackupRecord unprepared_;  // without files
};

}  // namespace maintenance
