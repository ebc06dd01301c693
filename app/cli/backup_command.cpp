// backup: into a typed target, the default one or a new folder inside ROOT, then --keep.

#include "app/cli/commands.h"

#include <optional>
#include <string>

#include "app/cli/runner.h"
#include "maintenance/backups.h"
#include "maintenance/jobs.h"

namespace cli {

namespace {

// The folder of a new backup inside ROOT, which must exist: a stick that is
// not mounted must not become a folder on the system disk. A dry run claims
// nothing and names the folder the backup would get.
std::string BackupInto(const std::string& root, bool dryRun, maintenance::JobListener* listener) {
  platform::RequireFolder(root.empty() ? "." : root);
  const std::string prefix = maintenance::TargetPrefix(root);
  if (dryRun) return maintenance::NewBackupTarget(prefix);
  return maintenance::ClaimBackupTarget(prefix, false, listener);
}

}  // namespace

int RunBackup(const Call& call, std::ostream& out, std::ostream& err) {
  const std::string source = *call.Value("--from");
  const std::optional<std::string> to = call.Value("--to");
  const std::optional<std::string> into = call.Value("--into");
  const std::optional<std::string> keep = call.Value("--keep");
  return RunJob(call, out, err, "copied", [&](Printer& printer, const auto& options) {
    // A source that would fail the backup fails before a folder is claimed
    // for it.
    maintenance::CheckBackupSource(source, call.chosen, options, &printer);
    // The default target is a new folder of this backup's own, and so is one
    // inside ROOT (a dry run makes none, and names the one it would make).
    std::string target;
    if (to)
      target = *to;
    else if (into)
      target = BackupInto(*into, options.dryRun, &printer);
    else if (options.dryRun)
      target = maintenance::NewBackupTarget(maintenance::DefaultBackupFolder());
    else
      target = maintenance::ClaimBackupTarget(maintenance::DefaultBackupFolder(), true, &printer);
    maintenance::Backup(source, target, call.chosen, printer, options);
    // Where it went, for a script to read after the closing text.
    if (!to) printer.Line(ShownName(target));
    // Old backups go only once a new one holds something.
    if (into && keep && printer.Files() > 0)
      maintenance::PruneBackups(
          *into, std::stoi(*keep), target,
          [&](const std::string& folder) {
            printer.Line((options.dryRun ? "would remove " : "removed ") + ShownName(folder));
          },
          options.dryRun, options.stop);
    return 0;
  });
}

}  // namespace cli
