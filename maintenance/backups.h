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
#include "platform/files.h"

namespace maintenance {

// Whether a name is a backup stamp: fourteen digits yyyyMMddHHmmss that form
// a real date and time (month 1 to 12, a day the month has, leap years
// included, hour up to 23, minute and second up to 59; year 0001 to 9999).
bool IsBackupStamp(std::string_view name);

// The categories present below `prefix`, as a restore from it sees them
// (CategoryPresent).
CategorySet PresentCategories(std::string_view prefix);

struct BackupInfo {
  std::string folder;       // the backup as a folder prefix: root prefix, stamp, separator
  std::string stamp;        // its name
  CategorySet categories;   // those present in it
  std::uint64_t files = 0;  // regular files below it, links not followed
  std::uint64_t bytes = 0;
};

// The stamped backups directly in `root`, newest first: folders (never a
// link, a junction or a file) whose names are backup stamps. Raises `Unable
// to read directory "ROOT": reason` when `root` is not a folder that can be
// read. A root without backups gives an empty list.
std::vector<BackupInfo> ListBackups(std::string_view root);

// After a backup into the new stamped folder `justMade` (a path or folder
// prefix inside `root`) succeeded: keeps `keep` (at least 1) stamped backups
// of `root` and removes the others, oldest first. The one just made is kept
// first, then the newest others, so a backup whose stamp lies in the future
// (made while the clock was wrong) never pushes the new one out. Only
// stamped backups as ListBackups takes them are looked at; each is removed
// without following a link inside it (platform::DeleteTree). `removed` hears
// each backup (its folder prefix) once it is gone, or, in a dry run, each
// that would go. Returns the folders removed. Raises the first failure of a
// removal; the backups removed before it stay removed.
std::vector<std::string> PruneBackups(std::string_view root, int keep, std::string_view justMade,
                                      const std::function<void(const std::string&)>& removed,
                                      bool dryRun = false,
                                      const platform::StopToken* stop = nullptr);

// The word of a difference as verify prints it: "missing", "differs", "extra".
std::string_view DifferenceWord(platform::Difference difference);

// Compares the chosen categories of backup folder `backup` with folder
// `source` they were made from, by content, within what each category's
// backup takes: its single files, its folder's whole tree, the matching
// files directly in the folder. `report` hears each difference in category
// order with its path relative to the two folders. Returns the number of
// differences. Raises `Unable to read directory "F": reason` for a backup
// or source folder that is not there, and the failure of what cannot be
// read.
std::size_t Verify(std::string_view backup, std::string_view source, const CategorySet& chosen,
                   const std::function<void(platform::Difference, const std::string&)>& report,
                   const platform::StopToken* stop = nullptr);

}  // namespace maintenance
