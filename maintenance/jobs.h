#pragma once

// The two jobs on a T0002 folder. Both run to their end or to their first
// failure, which they raise as platform::Failure; what was done before stays.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "maintenance/categories.h"
#include "maintenance/record.h"
#include "platform/files.h"

namespace maintenance {

class Sharing;

// What the caller hears while a job runs. Status and Progress come on the
// calling thread, in the order the job goes; so does Idle.
class JobListener {
 public:
  virtual ~JobListener() = default;

  // A status text; each one replaces the whole status line.
  virtual void Status(const std::string& text) = 0;

  // Category `number` starts: its files follow, then its status text, unless
  // it fails; a failure raised before that text is of this category. On the
  // calling thread.
  virtual void CategoryStarted(int /*number*/) {}

  // While category `number` has run for more than half a second: the files
  // it has copied or deleted so far, and their bytes (those of a large file
  // being copied counted a chunk at a time, so they move within one file);
  // at most five times a second, and never after the category's own status
  // text. Only when WantsIdle.
  virtual void Progress(int /*number*/, std::uint64_t /*files*/, std::uint64_t /*bytes*/) {}

  // Each file copied (its source path) or deleted, or that a dry run would
  // copy or delete, with its size in bytes (0 for a delete that ran); never
  // a file that was not there. From whichever thread did the work, possibly
  // several at once.
  virtual void FileDone(const std::string& /*path*/, std::uint64_t /*bytes*/) {}

  // A partial copy that a killed job left in a folder this job copies into
  // was removed (or would be, in a dry run): its path. Not a file copied or
  // deleted; FileDone never hears of it. On the calling thread.
  virtual void LeftoverRemoved(const std::string& /*path*/) {}

  // Whether the listener wants Idle and Progress. Only then is the calling
  // thread kept free for them while the files are copied or deleted.
  virtual bool WantsIdle() const { return false; }

  // Called often while the job runs, at least every 100 ms, when WantsIdle:
  // a window handles its messages here.
  virtual void Idle() {}

  // With JobOptions::skipMissing (or skipWhenMissing naming it): category
  // `number` is not present at `path`
  // (CategoryPresent) and is skipped: nothing of it is done, and its status
  // text is not written. Before the first category runs.
  virtual void Skipped(int /*number*/, const std::string& /*path*/) {}

  // A job that copies only what differs (the restore): each file of its
  // copies, its source and its target, how they compared, and its size; a
  // New or Replace once it is copied (or would be, in a dry run), before
  // FileDone; a Same instead of FileDone. From whichever thread did the
  // work, possibly several at once.
  virtual void FileCompared(const std::string& /*source*/, const std::string& /*target*/,
                            platform::FileChange /*change*/, std::uint64_t /*bytes*/) {}
};

struct JobOptions {
  // Check and list only: nothing is created, copied or deleted. What can be
  // known without writing fails the job as it would fail the real one: a
  // target that may not be written, a source file that cannot be read, a
  // file where a folder must go or a folder where a file must go.
  bool dryRun = false;
  // A chosen category that is not present in the folder read from (the
  // source, the backup, the folder cleaned) is skipped and named through
  // JobListener::Skipped instead of failing the job; a backup or restore
  // whose every chosen category is skipped fails, as nothing would be copied.
  bool skipMissing = false;
  // Chosen categories that are skipped as skipMissing skips every one, when
  // they are not present (a backup's "all" on the command line: what is
  // there); the others fail where they are missing, as they always have.
  CategorySet skipWhenMissing{};
  // The job's stop, owned by the caller, who may request it from any thread
  // (a signal handler's flag followed by the token included): the job then
  // finishes what is running, starts nothing more, and raises
  // platform::Interrupted. Null: the job runs to its end.
  const platform::StopToken* stop = nullptr;
  // Threads the copies and deletes use; 0 for the default, from the cores.
  unsigned copyThreads = 0;
  // A backup: the target is a folder that the caller has just claimed for
  // this job (ClaimBackupTarget). When the job fails or is stopped before it
  // has written a file there, the folder is removed again.
  bool claimedTarget = false;
  // A backup: what its record says it is, and the categories as the user
  // gave them (SelectionText: "all" or the numbers); "": the chosen numbers.
  RecordKind recordKind = RecordKind::Backup;
  std::string selection = {};
  // A backup: the earlier backup it shares unchanged files with, whose lock
  // the caller holds shared for the whole job (sharing.h); null for a full
  // copy. Never for a restore or its safety copy, whose files are their own.
  Sharing* sharing = nullptr;
};

// Receives each status text; every call replaces the whole status line.
using StatusSink = std::function<void(const std::string&)>;

// ---- folder prefixes ---------------------------------------------------------
// Names are appended to a prefix as they are. A folder typed, pasted or
// completed usually comes without its final separator; these give the
// prefix a job uses for what was typed. Backup, Restore and Cleanup apply
// them to what they are given, so every caller gets the same rule.

// Whether a prefix ends in a separator: '/' on Linux; '\\', '/' or a drive's
// colon on Windows.
bool EndsInSeparator(std::string_view prefix);

// A prefix with one pair of double quotes around the whole of it, as
// Explorer's "copy as path" gives one: the text between them. Anything else
// (a quote elsewhere, a lone quote) stays as it is, and is an invalid
// character to the path rules. SourcePrefix and TargetPrefix take it off
// before anything else.
std::string WithoutQuotes(std::string_view typed);

// A prefix that is read from (a backup's source, a restore's backup, the
// folder cleaned): what was typed, with a separator added when it does not
// end in one and names an existing folder (tested with the separator added,
// so a name that Windows would trim of trailing spaces or dots does not pass
// for a folder the names cannot reach). Anything else stays as typed, glued
// to the names.
std::string SourcePrefix(std::string_view typed);

// A prefix that is written to (a backup's target, a restore's folder): what
// was typed, with a separator added when it does not end in one; the
// folder it names is made by the job. Empty stays empty.
std::string TargetPrefix(std::string_view typed);

// ---- the target the program makes ---------------------------------------------

// Where the program's default backups go, ending in a separator: the
// program's folder for a portable copy; for an installed one (see
// platform::IsInstalledProgramFolder) the user's documents folder and
// "Korvella数据备份". Nothing is created here.
std::string DefaultBackupFolder();

// A prefix for a new backup folder inside the folder `folderPrefix` (which
// ends in a separator): that prefix, the backup stamp of now, a separator.
std::string NewBackupTarget(std::string_view folderPrefix);

// Claims a new backup folder inside `folderPrefix`: creates folderPrefix +
// stamp with an exclusive create, so that two jobs never get one folder;
// while the folder of this second is taken (a backup a moment ago, another
// one now), it waits for the next second, calling the listener's Idle
// meanwhile. `makeFolder`: the missing folders of folderPrefix are created
// first (the default target); otherwise folderPrefix must exist. Returns the
// claimed target prefix (NewBackupTarget's form); raises naming the path and
// the reason where the folder cannot be made.
std::string ClaimBackupTarget(std::string_view folderPrefix, bool makeFolder,
                              JobListener* listener = nullptr);

// Whether `target` has the form NewBackupTarget gives (a folder prefix, a
// stamp of fourteen digits, a separator); if so, the folder prefix.
std::optional<std::string> BackupTargetFolder(std::string_view target);

// What a backup from source prefix `source` (as typed) of `chosen` can know
// before its target is made, and fails on then: the folder of the source
// must exist (its folder-path rules, then the folder test, naming it), and
// the source must hold something of the chosen categories where all of them
// are single files, the pattern, or folders that may be skipped (skipMissing,
// skipWhenMissing): `Unable to back up from "S": the folder holds none of
// categories 01 and 12`. A chosen folder category that is missing fails when
// the backup reaches it, as it always has, unless it may be skipped. Where
// some may be skipped, a failing check names each absent one to `listener`
// (may be null) as skipped first. Backup
// checks this itself; a caller that makes the target first (a new stamped
// folder) checks before it claims one.
void CheckBackupSource(std::string_view source, const CategorySet& chosen,
                       const JobOptions& options = {}, JobListener* listener = nullptr);

// Copies the chosen categories from source prefix S to target prefix T.
// Except in a dry run the target holds the backup's record (record.h) from
// the start of the copies: in progress while they run, then complete,
// failed with the failure's text, or stopped; the failure is raised after
// the record says so. The record says complete before the closing message
// is written. With options.claimedTarget, a job that fails or is stopped
// before it wrote a file removes the target folder it was given.
void Backup(std::string_view source, std::string_view target, const CategorySet& chosen,
            JobListener& listener, const JobOptions& options = {});
void Backup(std::string_view source, std::string_view target, const CategorySet& chosen,
            const StatusSink& status);

// Whether category `category` is present below prefix `prefix`: a folder
// category when its folder is there; a single-file category when at least
// one of its files is there (for the cleanup, category 4 also when its
// "gs_bak" folder is); the pattern category when at least one file matches.
// `where` (may be null) receives the path named when it is not: the folder,
// the one file, or the prefix.
bool CategoryPresent(const Category& category, std::string_view prefix, bool forCleanup,
                     std::string* where = nullptr);

// The restore, which copies a backup back into a T0002 folder: restore.h.

// The program's own message for a missing folder choice: what the cleanup's
// refusal of an empty prefix tells the user.
inline constexpr std::string_view kNoPathChosen = "没有选择路径";

enum class CleanupResult {
  Done,
  Refused,  // empty prefix: nothing was deleted; tell the user kNoPathChosen
};

// Deletes the chosen categories below folder prefix D. The folder of D (the
// folder a typed prefix names, or the folder part of one glued to the
// names) must exist, or nothing is deleted: `Unable to clean "D": the folder
// does not exist`.
CleanupResult Cleanup(std::string_view dest, const CategorySet& chosen, JobListener& listener,
                      const JobOptions& options = {});
CleanupResult Cleanup(std::string_view dest, const CategorySet& chosen, const StatusSink& status);

}  // namespace maintenance
