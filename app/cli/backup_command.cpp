// backup: into a typed target, the default one or a new folder inside ROOT, then --keep.

#include "app/cli/commands.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/output.h"
#include "app/cli/runner.h"
#include "maintenance/backups.h"
#include "maintenance/jobs.h"
#include "maintenance/record.h"
#include "maintenance/sharing.h"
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

// The line a backup into ROOT that ran out of space adds: nothing was
// removed, and which complete backups of its group are there to remove by
// hand.
std::string NothingRemovedLine(const std::string& root, const maintenance::BackupGroup& group) {
  std::string line = "nothing was removed from \"" + maintenance::TargetPrefix(root) +
                     "\": --keep removes old backups only after a backup that completes";
  const std::vector<std::string> complete = maintenance::CompleteBackupsOf(root, group);
  if (complete.empty()) return line + "; it holds no complete backup of this source and selection";
  line += "; its complete backups of this source and selection, newest first:";
  for (const std::string& folder : complete) line += " " + ShownName(folder);
  return line;
}

// Removes the old backups of the new one's group in ROOT as --keep asks;
// returns 1 where a removal failed (each named), else 0.
int Prune(const std::string& root, int keep, const std::string& target,
          const maintenance::BackupGroup& group, Printer& printer,
          const maintenance::JobOptions& options) {
  using Kind = maintenance::PruneNote::Kind;
  const maintenance::PruneResult pruned = maintenance::PruneBackups(
      root, keep, target, group,
      [&](const maintenance::PruneNote& note) {
        const std::string folder = ShownName(note.folder);
        switch (note.kind) {
          case Kind::Removed:
            printer.Line((options.dryRun ? "would remove " : "removed ") + folder + " (" +
                         note.reason + ")");
            break;
          case Kind::Refused:
            printer.Line("kept " + folder + ": " + note.reason +
                         ", which is not this backup's to remove");
            break;
          case Kind::Kept:
            printer.Line("kept " + folder + ": " + note.reason);
            break;
          case Kind::NotCounted:
            printer.ErrorLine(note.folder + ": " + note.reason +
                              " (not counted by --keep, and not removed)");
            break;
          case Kind::Failed:
            printer.ErrorLine(note.reason);
            printer.ErrorLine(note.folder +
                              " is marked as being removed; the next backup with --keep into \"" +
                              maintenance::TargetPrefix(root) + "\" finishes removing it");
            break;
        }
      },
      options.dryRun, options.stop);
  if (pruned.rootBusy)
    printer.ErrorLine("another job is removing old backups from \"" +
                      maintenance::TargetPrefix(root) + "\": this backup removed none");
  if (pruned.withoutRecord > 0) printer.Line(KeptWithoutRecord(pruned.withoutRecord));
  return pruned.failed == 0 ? 0 : 1;
}

}  // namespace

int RunBackup(const Call& call, std::ostream& out, std::ostream& err) {
  const std::string source = *call.Value("--from");
  const std::optional<std::string> to = call.Value("--to");
  const std::optional<std::string> into = call.Value("--into");
  const std::optional<std::string> keep = call.Value("--keep");
  return RunJob(call, out, err, "copied", [&](Printer& printer, const auto& jobOptions) {
    maintenance::JobOptions options = jobOptions;
    // The record keeps the categories as they were chosen: backups of one
    // choice count against each other for --keep.
    options.selection = maintenance::SelectionText(call.chosen, call.all);
    // "all" takes the categories that are there, naming the others; one
    // named by its number must be there.
    if (call.all) options.skipWhenMissing = call.chosen & ~call.named;
    // A source that would fail the backup fails before a folder is claimed
    // for it.
    maintenance::CheckBackupSource(source, call.chosen, options, &printer);
    // A backup into ROOT shares what did not change with the last one
    // there, whose lock it holds shared until its own prune; picked before
    // the new folder is claimed, so that a failure leaves none.
    std::unique_ptr<maintenance::Sharing> sharing;
    if (into && !options.dryRun && !call.Has("--full-copy")) {
      platform::RequireFolder(into->empty() ? "." : *into);
      sharing = maintenance::Sharing::Open(*into, source, {.checksum = call.Has("--checksum")});
    }
    options.sharing = sharing.get();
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
    const auto tellNotes = [&] {
      if (sharing)
        for (const std::string& note : sharing->Notes()) printer.ErrorLine(note);
    };
    const auto group = [&] {
      return maintenance::BackupGroup{platform::HostName(), maintenance::SourceIdentity(source),
                                      options.selection};
    };
    try {
      maintenance::Backup(source, target, call.chosen, printer, options);
    } catch (const std::exception& e) {
      tellNotes();
      // A claimed folder the backup wrote nothing into is gone again.
      if (!to && !options.dryRun && !platform::DirectoryExists(target)) printer.SetLastLine({});
      // A full disk: what the user can remove by hand, since --keep removed
      // nothing. After the failure's own text.
      if (into && platform::IsLackOfSpace(platform::ErrorBoxText(e))) {
        if (!printer.LastLine().empty()) printer.Line(printer.LastLine());
        printer.ErrorLine(platform::ErrorBoxText(e));
        printer.ErrorLine(NothingRemovedLine(*into, group()));
        return 1;
      }
      throw;
    }
    tellNotes();
    sharing.reset();
    // Old backups go only once a new one is complete and holds something.
    if (into && keep && printer.Files() > 0 &&
        Prune(*into, std::stoi(*keep), target, group(), printer, options) != 0) {
      // The new backup is complete; its folder is still the last line.
      if (!printer.LastLine().empty()) printer.Line(printer.LastLine());
      return 1;
    }
    return 0;
  });
}

}  // namespace cli
