#pragma once

// The two jobs on a T0002 folder. Both run to their end or to their first
// failure, which they raise as platform::Failure; what was done before stays.

#include <functional>
#include <string>
#include <string_view>

#include "maintenance/categories.h"

namespace maintenance {

// Receives each status text; every call replaces the whole status line.
using StatusSink = std::function<void(const std::string&)>;

// A prefix for a new backup folder inside the folder `folderPrefix` (which
// ends in a separator): that prefix, the backup stamp of now, a separator.
std::string NewBackupTarget(std::string_view folderPrefix);

// Copies the chosen categories from source prefix S to target prefix T.
void Backup(std::string_view source, std::string_view target, const CategorySet& chosen,
            const StatusSink& status);

// The program's own message for a missing folder choice: what the cleanup's
// refusal of an empty prefix tells the user.
inline constexpr std::string_view kNoPathChosen = "没有选择路径";

enum class CleanupResult {
  Done,
  Refused,  // empty prefix: nothing was deleted; tell the user kNoPathChosen
};

// Deletes the chosen categories below folder prefix D.
CleanupResult Cleanup(std::string_view dest, const CategorySet& chosen, const StatusSink& status);

}  // namespace maintenance
