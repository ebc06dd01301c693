#include "maintenance/restore.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "maintenance/category_loop.h"
#include "platform/failure.h"
#include "platform/files.h"

namespace maintenance {

namespace {

using platform::FileChange;

// One file of the restore's copies, as the comparison before any write
// found it.
struct Planned {
  std::string source, target;
  FileChange change;
};

// Hears the copies of a dry run and keeps what each file would be; says
// nothing to anyone.
class Planner final : public JobListener {
 public:
  void Status(const std::string&) override {}
  void FileCompared(const std::string& source, const std::string& target, FileChange change,
                    std::uint64_t) override {
    std::lock_guard lock(mutex_);
    files_.push_back({source, target, change});
  }
  // In the order of the targets' paths.
  std::vector<Planned> Take() {
    std::lock_guard lock(mutex_);
    std::sort(files_.begin(), files_.end(),
              [](const Planned& a, const Planned& b) { return a.target < b.target; });
    return std::move(files_);
  }

 private:
  std::mutex mutex_;
  std::vector<Planned> files_;
};

// Why category `category` is not present in the backup, after
// CategoryPresent named `where`.
std::string AbsentReason(const Category& category) {
  switch (category.Kind) {
    case ItemKind::Folder:
      return "the backup holds no such folder";
    case ItemKind::Files:
      if (category.FileNames().size() == 1) return "the backup holds no such file";
      return "the backup holds none of its files";
    case ItemKind::Pattern:
      return "the backup holds no file of " + std::string(category.Pattern);
  }
  return "the backup does not hold it";
}

// The chosen categories that the restore copies: each one present in the
// backup at `b`; one that is not fails the restore naming it, or with
// skipMissing (or when chosen as "all") is named as skipped. Raises when
// none is left.
CategorySet CategoriesToRestore(const CategorySet& chosen, const std::string& b,
                                const JobOptions& options, const RestoreOptions& restore,
                                JobListener& listener) {
  CategorySet run;
  for (const Category& category : Categories()) {
    const auto bit = static_cast<std::size_t>(category.Number - 1);
    if (!chosen.test(bit)) continue;
    std::string where;
    if (CategoryPresent(category, b, false, &where)) {
      run.set(bit);
    } else if (restore.all) {
      // Without a record "all" means the categories that are there.
    } else if (options.skipMissing) {
      listener.Skipped(category.Number, where);
    } else {
      throw platform::Failure(platform::FailureText(
          "Unable to restore " + detail::CategoriesText(CategorySet().set(bit)) + " from", where,
          AbsentReason(category)));
    }
  }
  if (chosen.any() && run.none())
    throw platform::Failure(
        platform::FailureText("Unable to restore from", b,
                              "the folder holds no backup of " + detail::CategoriesText(chosen)));
  return run;
}

// Copies the categories of `run` from the backup at `b` into `f`, each
// followed by its message, then the closing message; a backup that goes
// away while the restore runs (a stick pulled out) fails it first.
void CopyBack(const CategorySet& run, const std::string& b, const std::string& f,
              const platform::FolderWatch& backupFolder, detail::JobFiles& files, bool closing) {
  detail::ForEachChosen(run, files, &Category::BackupMessage, [&](const Category& category) {
    backupFolder.Check();
    detail::CopyCategory(category, b, f, files);
    backupFolder.Check();
  });
  if (!closing) return;
  // "Done" means on disk, as after a backup.
  if (!files.DryRun()) platform::SyncFileSystem(f, &files);
  backupFolder.Check();
  files.Listener().Status(std::string(kBackupDone));
}

// What the copies would do, file by file, found without writing: a dry run
// of them that compares each file with its target. Raises what the real
// copies would raise where it can be known without writing.
std::vector<Planned> Plan(const CategorySet& run, const std::string& b, const std::string& f,
                          const platform::FolderWatch& backupFolder, const JobOptions& options) {
  Planner planner;
  JobOptions dry = options;
  dry.dryRun = true;
  detail::JobFiles files(planner, dry);
  files.CopyOnlyChanges();
  CopyBack(run, b, f, backupFolder, files, false);
  return planner.Take();
}

// The files of `plan` that the restore replaces.
std::vector<const Planned*> Replaced(const std::vector<Planned>& plan) {
  std::vector<const Planned*> replaced;
  for (const Planned& file : plan)
    if (file.change == FileChange::Replace) replaced.push_back(&file);
  return replaced;
}

// Removes a folder this restore made and did not finish; what cannot be
// removed stays, and the restore's own failure is the news.
void RemoveQuietly(const std::string& folder) {
  try {
    platform::DeleteTree(folder);
  } catch (const std::exception&) {
  }
}

// Backs up the files in `f` that the restore will replace into a new
// stamped folder inside `root`, and makes sure they are on disk; returns
// the folder (a prefix). A safety copy that cannot be made raises naming
// its folder and the reason, and leaves no folder behind.
std::string MakeSafetyCopy(const std::string& root, bool defaultRoot, const std::string& f,
                           const std::vector<const Planned*>& replaced, JobListener& listener,
                           const JobOptions& options) {
  const std::string safety = ClaimBackupTarget(root, defaultRoot, &listener);
  try {
    std::vector<std::pair<std::string, std::string>> copies;
    std::set<std::string> folders;
    for (const Planned* file : replaced) {
      const std::string relative = file->target.substr(f.size());
      const std::string copy = safety + relative;
      folders.insert(platform::ExtractFilePath(copy));
      copies.emplace_back(file->target, copy);
    }
    for (const std::string& folder : folders) platform::ForceDirectories(folder);
    detail::StatusOnly quiet([](const std::string&) {});
    JobOptions copying = options;
    copying.dryRun = false;
    detail::JobFiles files(quiet, copying);
    platform::CopyFiles(copies, &files);
    platform::SyncFileSystem(safety, &files);
  } catch (const platform::Interrupted&) {
    RemoveQuietly(safety);
    throw;
  } catch (const std::exception& e) {
    RemoveQuietly(safety);
    std::string reason = platform::ErrorBoxText(e);
    if (!reason.empty() && reason.back() == '.') reason.pop_back();
    throw platform::Failure(
        platform::FailureText("Unable to make the safety copy", safety, reason));
  }
  return safety;
}

}  // namespace

void Restore(std::string_view backup, std::string_view folder, const CategorySet& chosen,
             RestoreListener& listener, const JobOptions& options, const RestoreOptions& restore) {
  const std::string b = SourcePrefix(backup);
  const std::string f = TargetPrefix(folder);
  platform::RequireFolder(platform::ExtractFilePath(b));
  // A backup on a stick pulled out while the restore runs fails it.
  const platform::FolderWatch backupFolder(platform::ExtractFilePath(b));
  // Files go back into a T0002 folder that is there: a typo must not make a
  // new tree somewhere else.
  if (!platform::DirectoryExists(f))
    throw platform::Failure(
        platform::FailureText("Unable to restore into", f, "the folder does not exist"));
  // A safety copy's folder that is not there fails before anything else: a
  // stick that is not mounted must not become a folder on the system disk.
  const bool defaultRoot = restore.safetyInto.empty();
  const std::string safetyRoot = !restore.safetyCopy ? std::string()
                                 : defaultRoot       ? DefaultBackupFolder()
                                                     : TargetPrefix(restore.safetyInto);
  if (restore.safetyCopy && !defaultRoot && !platform::DirectoryExists(safetyRoot))
    throw platform::Failure(platform::FailureText("Unable to make the safety copy in", safetyRoot,
                                                  "the folder does not exist"));

  // Every chosen category is looked for, and every file compared, before
  // anything is written, so a restore that cannot be whole writes nothing.
  const CategorySet run = CategoriesToRestore(chosen, b, options, restore, listener);
  const std::vector<Planned> plan = Plan(run, b, f, backupFolder, options);
  const std::vector<const Planned*> replaced = Replaced(plan);

  detail::JobFiles files(listener, options);
  files.CopyOnlyChanges();
  if (options.dryRun) {
    if (restore.safetyCopy && !replaced.empty())
      listener.SafetyCopyPlanned(safetyRoot, replaced.size());
    CopyBack(run, b, f, backupFolder, files, true);
    return;
  }
  // What the restore replaces is kept first, where a restore can put it back.
  if (restore.safetyCopy && !replaced.empty())
    listener.SafetyCopyMade(MakeSafetyCopy(safetyRoot, defaultRoot, f, replaced, listener, options),
                            f);
  CopyBack(run, b, f, backupFolder, files, true);
}

}  // namespace maintenance
