// backup: into a typed target, the default one or a new folder inside ROOT, then --keep.

#include "app/cli/commands.h"

#include <optional>
#include <string>

#include "app/cli/output.h"
#include "app/cli/runner.h"
#include "maintenance/backups.h"
#include "maintenance/jobs.h"
#include "maintenance/record.h"
#include "platform/files.h"
#include "platform/record_files.h"

namespace cli {

namespace {

// The folder of a new backup inside ROOT, which must exist: a stick that is
// not mounted must not become a folder on the system disk. A dry run claims
// nothing and names the folder the backup would get.
std::string BackupInto(const std::string& root, bool dryRun, maintenance::JobListener* listener) {
  platform::RequireFolder(root);
  const std::string prefix = maintenance::TargetPrefix(root);
  if (dryRun) return maintenance::NewBackupTarget(prefix);
  return maintenance::ClaimBackupTarget(prefix, false, listener);
}

}  // namespace

namespace {

// The line that ends each prune: the folders it left for the user.
std::string KeptWithoutRecord(std::size_t count) {
  return "kept " + std::to_string(count) +
         (count == 1 ? " folder without a record; remove it by hand if it is not needed"
                     : " folders without a record; remove them by hand if they are not needed");
}

}  // namespace

int RunBackup(const Call& call, std::ostream& out, std::ostream& err) {
  const std::string source = *call.Value("--from");
  const std::optional<std::string> to = call.Value("--to");
  const std::optional<std::string> into = call.Value("--into");
  const std::optional<std::string> keep = call.Value("--keep");
  return RunJob(call, out, err, "copied", [&](Printer& printer, const auto& jobOptions) {
    maintenance::JobOptions options = jobOptions;
    options.selection = maintenance::SelectionText(call.chosen, call.all);
    // "all" takes the categories that are there, naming the others; one
    // named by its number must be there.
    if (call.all) options.skipWhenMissing = call.chosen & ~call.named;
    // A source that would fail the backup fails before a folder is claimed
    // for it.
    maintenance::CheckBackupSource(source, call.chosen, options, &printer);
    // The default target is a new folder of this backup's own, and so is one
    // inside ROOT (a dry run makes none, and names the one it would make).
    std::string target;
    if (to) {
      target = *to;
    } else {
      if (into)
        target = BackupInto(*into, options.dryRun, &printer);
      else if (options.dryRun)
        target = maintenance::NewBackupTarget(maintenance::DefaultBackupFolder());
      else
        target = maintenance::ClaimBackupTarget(maintenance::DefaultBackupFolder(), true, &printer);
      options.claimedTarget = !options.dryRun;
      // Where it went, for a script to read: the last line, also after the
      // figures of -v and the removals of --keep.
      printer.SetLastLine(ShownName(target));
    }
    try {
      maintenance::Backup(source, target, call.chosen, printer, options);
    } catch (...) {
      // A claimed folder the backup wrote nothing into is gone again.
      if (!to && !options.dryRun && !platform::DirectoryExists(target)) printer.SetLastLine({});
      throw;
    }
    // Old backups go only once a new one is complete and holds something.
    if (into && keep && printer.Files() > 0) {
      const maintenance::PruneResult pruned = maintenance::PruneBackups(
          *into, std::stoi(*keep), target, platform::HostName(),
          maintenance::SourceIdentity(source),
          [&](const maintenance::PruneNote& note) {
            if (note.kind == maintenance::PruneNote::Kind::Removed)
              printer.Line((options.dryRun ? "would remove " : "removed ") +
                           ShownName(note.folder) + " (" + note.reason + ")");
            else
              printer.Line("kept " + ShownName(note.folder) + ": " + note.reason +
                           ", which is not this backup's to remove");
          },
          options.dryRun, options.stop);
      if (pruned.withoutRecord > 0) printer.Line(KeptWithoutRecord(pruned.withoutRecord));
    }
    return 0;
  });
}

}  // namespace cli
