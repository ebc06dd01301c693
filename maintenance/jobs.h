#pragma once

// The two jobs on a T0002 folder. Both run to their end or to their first
// failure, which they raise as platform::Failure; what was done before stays.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "maintenance/categories.h"
#include "platform/files.h"

namespace maintenance {

// What the caller hears while a job runs. Status and Progress come on the
// calling thread, in the order the job goes; so does Idle.
class JobListener {
 public:
  virtual ~JobListener() = default;

  // A status text; each one replaces the whole status line.
  virtual void Status(const std::string& text) = 0;

  // While category `number` has run for more than half a second: the files
  // it has copied or deleted so far; at most five times a second, and never
  // after the category's own status text. Only when WantsIdle.
  virtual void Progress(int /*number*/, std::uint64_t /*files*/) {}

  // Each file copied (its source path) or deleted, or that a dry run would
  // copy or delete, with its size in bytes (0 for a delete that ran). From
  // whichever thread did the work, possibly several at once.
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
};

struct JobOptions {
  // Check and list only: nothing is created, copied or deleted. What can be
  // known without writing fails the job as it would fail the real one.
  bool dryRun = false;
  // The job's stop, owned by the caller, who may request it from any thread
  // (a signal handler's flag followed by the token included): the job then
  // finishes what is running, starts nothing more, and raises
  // platform::Interrupted. Null: the job runs to its end.
  const platform::StopToken* stop = nullptr;
  // Threads the copies and deletes use; 0 for the default, from the cores.
  unsigned copyThreads = 0;
};

// Receives each status text; every call replaces the whole status line.
using StatusSink = std::function<void(const std::string&)>;

// A prefix for a new backup folder inside the folder `folderPrefix` (which
// ends in a separator): that prefix, the backup stamp of now, a separator.
std::string NewBackupTarget(std::string_view folderPrefix);

// A new backup target as NewBackupTarget makes it, whose folder does not
// exist yet: when the folder of this second is there already (a backup a
// moment ago), it waits for the next second, calling the listener's Idle
// while it waits.
std::string UnusedBackupTarget(std::string_view folderPrefix, JobListener* listener = nullptr);

// Whether `target` has the form NewBackupTarget gives (a folder prefix, a
// stamp of fourteen digits, a separator); if so, the folder prefix.
std::optional<std::string> BackupTargetFolder(std::string_view target);

// Copies the chosen categories from source prefix S to target prefix T.
void Backup(std::string_view source, std::string_view target, const CategorySet& chosen,
            JobListener& listener, const JobOptions& options = {});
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
CleanupResult Cleanup(std::string_view dest, const CategorySet& chosen, JobListener& listener,
                      const JobOptions& options = {});
CleanupResult Cleanup(std::string_view dest, const CategorySet& chosen, const StatusSink& status);

}  // namespace maintenance
