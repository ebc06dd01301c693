#pragma once

// The restore: the chosen categories of a backup copied back into a T0002
// folder, the user's live settings. Before it writes anything it checks the
// backup (every chosen category present; with a record, the record whole
// and every file it lists as it was written), it writes only the files that
// differ from those in the folder, and it first backs up what it will
// replace into a safety copy of its own, from which a restore puts it back.

#include <cstdint>
#include <string>
#include <string_view>

#include "maintenance/categories.h"
#include "maintenance/jobs.h"

namespace maintenance {

struct RestoreOptions {
  // The categories were chosen as "all": those the backup's record lists
  // (without a record, those present in the folder). A category of them
  // that the backup holds nothing of is named as skipped instead of failing.
  bool all = false;
  // A safety copy of the files the restore replaces is made first, in a new
  // stamped folder (ClaimBackupTarget) inside `safetyInto`, which must
  // exist; empty: where a backup with the default target goes
  // (DefaultBackupFolder). A restore that replaces nothing makes none.
  bool safetyCopy = true;
  std::string safetyInto;
  // Restore from a backup whose record says it is not complete (failed,
  // stopped, in progress, incomplete) or cannot be read, warning of it; the
  // files a readable record lists are still checked.
  bool force = false;
};

// What the caller hears of a restore besides what every job says.
class RestoreListener : public JobListener {
 public:
  // Something the user should know that does not stop the restore (on the
  // command line, standard error): a backup that could not be checked, a
  // file its record does not list, a backup restored by force.
  virtual void Warning(const std::string& /*text*/) {}

  // The safety copy `folder` (a folder prefix) holds the files as they were
  // before this restore into `restoredInto`; made before the first file is
  // replaced. In a dry run instead: SafetyCopyPlanned, with the folder it
  // would go into and the number of files.
  virtual void SafetyCopyMade(const std::string& /*folder*/, const std::string& /*restoredInto*/) {}
  virtual void SafetyCopyPlanned(const std::string& /*into*/, std::uint64_t /*files*/) {}

  // Putting a safety copy back: a file (its path in the folder restored
  // into) that the restore the copy was made for added, which this restore
  // leaves in place. Before the first category runs.
  virtual void AddedBefore(const std::string& /*path*/) {}
};

// Copies the chosen categories of the backup at prefix `backup` back into
// the existing folder `folder` (a T0002 folder), as the backup copies them.
//
// Every chosen category is looked for in the backup before anything is
// written (CategoryPresent): one that is not there fails the restore,
// naming the category and what is missing, for every kind of category (with
// options.skipMissing it is named as skipped instead); a backup holding
// none of the chosen categories fails. Single files of a present category
// that the backup lacks are left alone, as the backup left them.
//
// The backup's record is read first. A complete one is checked for the
// chosen categories: every file it lists there with its size and SHA-256 (a
// damaged or missing one fails the restore, naming it); files it does not
// list are restored and named as unchecked (Warning). A record that is not
// complete refuses the restore, saying what it says, unless restore.force.
// A folder without a record is restored with a warning that it could not be
// checked; one that holds the record's hashes file without the record is a
// backup whose record is missing, refused as one that is not complete. The
// record is streamed (ReadRecord), never held whole. With a record, "all"
// means the categories the record lists, and one that lists none this
// version knows fails like any restore in which no chosen category is
// present.
//
// Each file is compared with the one in `folder` first: a file of the same
// size and bytes is not rewritten and keeps its time. A file the record
// lists is compared by the record's SHA-256: its copy in the backup and the
// file in `folder` are each read once, on the default threads, while the
// backup is checked (a file in `folder` of another size is not read); the
// others by their bytes; the listener hears of
// every file as new, replaced or the same (FileCompared), in a dry run as in
// the real one. Before the first file is replaced, the files to be replaced
// are backed up from `folder` into a safety copy with a record of its own
// (kind safety copy, naming the backup restored from and the files the
// restore adds), unless restore.safetyCopy is false or nothing is replaced.
// The status texts are the backup's.
void Restore(std::string_view backup, std::string_view folder, const CategorySet& chosen,
             RestoreListener& listener, const JobOptions& options = {},
             const RestoreOptions& restore = {});

}  // namespace maintenance
