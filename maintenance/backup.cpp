#include <string>
#include <utility>
#include <vector>

#include "maintenance/category_loop.h"
#include "maintenance/jobs.h"
#include "platform/clock.h"
#include "platform/failure.h"
#include "platform/files.h"

namespace maintenance {

namespace {

// Makes sure the target exists before any category is looked at; a dry run makes
// nothing but fails where making it would.
void MakeTarget(const std::string& t, const JobOptions& options) {
  if (platform::DirectoryExists(t)) return;
  if (!options.dryRun)
    platform::ForceDirectories(t);
  else
    platform::CheckForceDirectories(t);
}

// Copies the categories of `run` from `s` to `t`, each followed by its
// message, then the closing message.
// `sourceFolder` watches the folder of `s`: a source that goes away while the
// job runs (a stick pulled out) fails it before a category's message or the
// closing one could say that it is done.
void CopyCategories(const CategorySet& run, const std::string& s, const std::string& t,
                    const platform::FolderWatch& sourceFolder, detail::JobFiles& files,
                    const JobOptions& options) {
  detail::ForEachChosen(run, files, &Category::BackupMessage, [&](const Category& category) {
    sourceFolder.Check();
    detail::CopyCategory(category, s, t, files);
    sourceFolder.Check();
  });
  // "Done" means on disk: one sync of the target's file system, not one per
  // file, before the closing message says so.
  if (!options.dryRun) platform::SyncFileSystem(t, &files);
  sourceFolder.Check();
  files.Listener().Status(std::string(kBackupDone));
}

}  // namespace

bool CategoryPresent(const Category& category, std::string_view prefix, bool forCleanup,
                     std::string* where) {
  const std::string p(prefix);
  auto absent = [where](std::string path) {
    if (where != nullptr) *where = std::move(path);
    return false;
  };
  switch (category.Kind) {
    case ItemKind::Folder:
      if (platform::DirectoryExists(p + std::string(category.Folder))) return true;
      return absent(p + std::string(category.Folder));
    case ItemKind::Files: {
      for (std::string_view name : category.FileNames()) {
        const std::string file = p + std::string(name);
        if (platform::FileExists(file)) return true;
      }
      if (forCleanup && !category.Folder.empty() &&
          platform::DirectoryExists(p + std::string(category.Folder)))
        return true;
      if (category.FileNames().size() == 1) return absent(p + std::string(category.Files[0]));
      return absent(p);
    }
    case ItemKind::Pattern:
      if (platform::DirectoryExists(p) && !platform::ListFiles(p, category.Pattern).empty())
        return true;
      return absent(p);
  }
  return absent(p);
}

std::string NewBackupTarget(std::string_view folderPrefix) {
  return std::string(folderPrefix) + platform::BackupStamp() + platform::kPathSeparator;
}

std::optional<std::string> BackupTargetFolder(std::string_view target) {
  constexpr std::size_t kStampLength = 14;
  if (target.size() < kStampLength + 1 || target.back() != platform::kPathSeparator)
    return std::nullopt;
  const std::string_view stamp = target.substr(target.size() - 1 - kStampLength, kStampLength);
  for (char c : stamp)
    if (c < '0' || c > '9') return std::nullopt;
  const std::string folder = platform::ExtractFilePath(target.substr(0, target.size() - 1));
  if (folder.size() != target.size() - 1 - kStampLength) return std::nullopt;
  return folder;
}

void Backup(std::string_view source, std::string_view target, const CategorySet& chosen,
            JobListener& listener, const JobOptions& options) {
  const std::string s = SourcePrefix(source);
  const std::string t = TargetPrefix(target);
  detail::JobFiles files(listener, options);

  // A source folder that is not there fails at once, before the target is
  // made: otherwise every single file would be skipped as missing and the
  // backup reported done. (A glued prefix is taken as the folder it names.)
  platform::RequireFolder(platform::ExtractFilePath(s));
  // A source that goes away while the backup runs (a stick pulled out)
  // fails it: otherwise every file after that would be skipped as missing
  // and the backup reported done.
  const platform::FolderWatch sourceFolder(platform::ExtractFilePath(s));

  const CategorySet run = detail::PresentOnly(chosen, s, false, options, listener);
  if (chosen.any() && run.none())
    throw platform::Failure(platform::FailureText(
        "Unable to back up from", s, "the folder holds none of " + detail::CategoriesText(chosen)));

  // The target exists before any category is looked at, also when none is
  // chosen; a target that cannot be made stops the backup here rather than
  // letting every copy fail unseen.
  MakeTarget(t, options);
  CopyCategories(run, s, t, sourceFolder, files, options);
}

void Backup(std::string_view source, std::string_view target, const CategorySet& chosen,
            const StatusSink& status) {
  detail::StatusOnly listener(status);
  Backup(source, target, chosen, listener);
}

}  // namespace maintenance
