#pragma once

// The backups kept in one folder (a root such as a USB stick's folder that
// scheduled backups go into, one stamped folder each): telling them from
// everything else there, listing them, removing the oldest, and checking one
// against the folder it was made from.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance/categories.h"
#include "maintenance/record.h"
#include "platform/files.h"

namespace maintenance {

// Whether a name is a backup stamp: fourteen digits yyyyMMddHHmmss that form
// a real date and time (month 1 to 12, a day the month has, leap years
// included, hour up to 23, minute and second up to 59; year 0001 to 9999).
bool IsBackupStamp(std::string_view name);

// The names of the stamped backups directly in `root`, newest first: folders
// (never a link) whose names are backup stamps. Raises `Unable to read
// directory "ROOT": reason` when `root` is not a folder that can be read.
std::vector<std::string> BackupStamps(std::string_view root);

// The categories present below `prefix`, as a restore from it sees them
// (CategoryPresent).
CategorySet PresentCategories(std::string_view prefix);

struct BackupInfo {
  std::string folder;  // the backup as a folder prefix: root prefix, stamp, separator
  std::string stamp;   // its name
  BackupState state = BackupState::NoRecord;
  // With a record that was read (also of a newer format): what it says.
  bool hasRecord = false;
  BackupRecord record;  // its files are not kept here
  // Why the state is unreadable or unknown, as a failure's text.
  std::string problem;
  CategorySet categories;  // the record's; without one, those present in it
  // The files and bytes the record lists; without one, the regular files
  // below the folder (links not followed). Unknown for an unreadable folder.
  bool sizesKnown = false;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  // Of those bytes, the ones the backup wrote as copies (not shared with an
  // earlier backup); all of them without a record.
  std::uint64_t copiedBytes = 0;
};

// The stamped backups directly in `root`, newest first: folders (never a
// link, a junction or a file) whose names are backup stamps, each with the
// state its record gives (StateOf). A backup that cannot be read is listed
// as unreadable with the reason, and the others are listed still. Raises
// `Unable to read directory "ROOT": reason` only when `root` is not a
// folder that can be read. A root without backups gives an empty list.
std::vector<BackupInfo> ListBackups(std::string_view root);

// ---- pruning: one decision over the records, one remover under the locks --------

// The backups that count against each other for --keep: of one host (ASCII
// letters without regard to case), one source (its identity,
// SourceIdentity) and one selection as the user gave it ("all", or the
// numbers "1,7,12"): a backup of category 12 alone never counts against
// backups of all, nor the reverse.
struct BackupGroup {
  std::string host;
  std::string sourceIdentity;
  std::string selection;
};

// The selection a backup counts under: its record's; for a record of an
// earlier version, which keeps none, the categories it lists ("all" when
// it lists every one).
std::string GroupSelection(const BackupRecord& record);

// Whether `record` is of a backup (kind backup) of `group`.
bool InGroup(const BackupRecord& record, const BackupGroup& group);

// One stamped folder of a root, as the decision sees it.
struct PruneEntry {
  std::string stamp;
  BackupState state = BackupState::NoRecord;
  bool inGroup = false;  // a backup of the group of the one just made
  bool future = false;   // its record's start lies more than a day after the clock
  // Whether a complete one still holds every file its record lists, at the
  // listed size: asked only of those the decision would count.
  enum class Whole { Unchecked, Yes, No } whole = Whole::Unchecked;
  std::string notWhole;  // Whole::No: what is missing, as a reason
};

struct PruneVerdict {
  std::string stamp;
  bool remove = false;
  bool counted = false;  // one of the newest `keep` complete backups of the group
  std::string reason;    // "complete, beyond the newest 3"; for one kept, why
};

// Which of `entries` (a root's stamped folders, newest first) go after the
// backup `justMade` (a stamp) ended complete, keeping `keep` (at least 1)
// complete backups of its group, each with its reason; the same for every
// caller, without a file looked at. The new one counts first. Counted after
// it: complete backups of the group older than it that are whole (one still
// Unchecked counts, and the caller checks it and asks again). Removed: the
// complete ones beyond those; a failed, stopped or incomplete one, or a
// complete one that is not whole, only when older than the oldest complete
// one kept; and a folder marked as being removed, of any group, which an
// earlier pruning did not finish. Never removed: the new one, one whose
// stamp is newer, one in progress, one whose start lies in the future (not
// counted either), one of another group, a safety copy, a folder without a
// record of ours. In the order of `entries`.
std::vector<PruneVerdict> DecidePrune(const std::vector<PruneEntry>& entries, int keep,
                                      std::string_view justMade);

// What the pruning did, or would do in a dry run, to one stamped folder.
struct PruneNote {
  enum class Kind {
    Removed,  // gone (a dry run: would go), for `reason`
    Refused,  // it would have gone, but lies on another mount or holds one: nothing in it touched
    Kept,     // it would have gone, but another job holds its lock or its record changed
    NotCounted,  // of the group, but not counted: `reason` says why (its time in the future, not
                 // whole)
    Failed,  // its removal failed: `reason` is the failure's text; it stays marked being removed
  };
  Kind kind;
  std::string folder;  // as a folder prefix
  std::string reason;  // "complete, beyond the newest 3"; for Refused: "it holds the mount \"M\""
};

struct PruneResult {
  std::vector<std::string> removed;  // folder prefixes, oldest first
  // Stamped folders without a record, or with one that cannot be read or
  // is of a newer format: never removed, for the user to decide on.
  std::size_t withoutRecord = 0;
  std::size_t failed = 0;  // removals that failed (each noted)
  // Another pruning of the root held its lock for longer than about a
  // second: this one looked at nothing and removed nothing.
  bool rootBusy = false;
};

// After a backup into the new stamped folder `justMade` (a path or folder
// prefix inside `root`) of `group` ended complete: DecidePrune over the
// stamped folders of `root` by their records (a record counts only when
// it is whole to its end, ReadRecord), each counted one first
// checked to hold every file its record lists at its size (no hashing),
// then the removal of what goes, oldest first. The whole pruning holds the
// exclusive lock of `root` (one pruning of a root at a time; taken as
// FolderLock::Take does, and given up at the end). Each folder is removed
// only under its own lock, taken without waiting (one that another job
// holds is kept and noted), after its record was read again and still says
// what the decision read, and after the record was marked being removed
// (atomically): a pruning stopped or failing half way leaves a folder that
// no list calls complete and that the next pruning finishes. Anything that
// lies on another mount than `root` or holds one (platform::MountWithin) is
// refused whole before anything in it is removed, and noted. Each is
// removed without following a link inside it (platform::DeleteTree).
// `note` hears of each removal once it is done (in a dry run, of each that
// would be, with nothing locked or marked), each refusal, each folder kept
// and each of the group not counted. A removal that fails is noted and the
// others go on. Raises only what reading `root` raises, and Interrupted.
PruneResult PruneBackups(std::string_view root, int keep, std::string_view justMade,
                         const BackupGroup& group,
                         const std::function<void(const PruneNote&)>& note, bool dryRun = false,
                         const platform::StopToken* stop = nullptr);

// The complete backups of `group` in `root`, newest first, as folder
// prefixes: what a backup that could not complete (a full disk) names for
// the user to remove by hand. Empty where the root cannot be read.
std::vector<std::string> CompleteBackupsOf(std::string_view root, const BackupGroup& group);

// What a check of a backup against its own record finds, for one path.
enum class RecordFinding {
  Missing,  // listed by the record, not there
  Damaged,  // there, with another size or SHA-256 than the record lists
  Extra,    // there, and not listed (no failure: a file put there later)
  // The hashes file and the record disagree on it: one lists it and the
  // other does not, or with another SHA-256 (or, for the hashes file's own
  // name, a line of it cannot be read).
  Unmatched,
};

// "missing", "damaged", "extra", "unmatched".
std::string_view FindingWord(RecordFinding finding);

struct RecordCheck {
  BackupRecord record;  // as read, without its files
  BackupState state = BackupState::Unknown;
  std::size_t missing = 0, damaged = 0, extra = 0, unmatched = 0;
  std::size_t checked = 0;  // the record's files of the chosen categories, each read
  // Why the folder was read without its lock (read-only media where none
  // can be made), as a failure's text; empty when it was read under it.
  std::string unlocked;
  // Whether it found a fault: a file missing or damaged, or the hashes
  // file disagreeing (extras are no fault).
  bool Faulty() const { return missing + damaged + unmatched > 0; }
};

// Checks backup folder `backup` against its own record: the record is
// streamed once (ReadRecord), and every file it lists is read whole on the
// default threads meanwhile (without touching its access time where the
// system allows) and its size and SHA-256 compared; the hashes file and the
// files there are read beside it in the same path order, so that only what
// is found is held, never a list of the files. Nothing found counts unless
// the record turns out whole (a record naming a path outside the folder, or
// any other line that is not right, is never taken as a list). The hashes
// file must list the
// same files with the same SHA-256 in the same order (each disagreement
// Unmatched; a missing hashes file is Missing under its own name, except
// while the record says in progress); every other regular file below the
// folder (the record's own files and temporary files of ours aside) is
// extra. `report` hears each finding, the record's files in path order
// first, then the disagreements of the hashes file, then the extras, with
// the path relative to the folder ('/' between names). The folder's lock
// is held shared for the whole check; raises `Unable to verify "B": another
// job is using it` where a writer holds it. Raises `Unable to
// verify "B": the folder holds no backup record` for a folder without one,
// `Unable to verify "B": its record cannot be read: why` for one that cannot
// be read or parsed (never taken as whole), `... its hashes file cannot be
// read: why`, and what reading a folder or a file raises.
// Only the files of the `chosen` categories are looked at (a path's category
// is that of its first name: a category's folder, one of its files, a
// "*.cos" file); paths of no category only when every category is chosen.
RecordCheck VerifyRecord(std::string_view backup, const CategorySet& chosen,
                         const std::function<void(RecordFinding, const std::string&)>& report,
                         const platform::StopToken* stop = nullptr);

// The category a path of a backup (relative, '/' between names) belongs to
// by its first name; 0 for none.
int CategoryOfPath(std::string_view path);

// The word of a difference as verify prints it: "missing", "differs", "extra".
std::string_view DifferenceWord(platform::Difference difference);

// Compares the chosen categories of backup folder `backup` with folder
// `source` they were made from, by content, within what each category's
// backup takes: its single files, its folder's whole tree, the matching
// files directly in the folder. `report` hears each difference in category
// order with its path relative to the two folders. Returns the number of
// differences; `backupFiles` (may be null) receives the number of the
// backup's files that were compared (links not counted). Raises `Unable to
// read directory "F": reason` for a backup or source folder that is not
// there, and the failure of what cannot be read.
std::size_t Verify(std::string_view backup, std::string_view source, const CategorySet& chosen,
                   const std::function<void(platform::Difference, const std::string&)>& report,
                   const platform::StopToken* stop = nullptr, std::size_t* backupFiles = nullptr);

}  // namespace maintenance
