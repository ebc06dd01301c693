#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "maintenance/category_loop.h"
#include "maintenance/jobs.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace maintenance {

namespace {

// Copies one category from source prefix `s` to target prefix `t`.
void BackUpCategory(const Category& category, const std::string& s, const std::string& t,
                    detail::JobFiles& files) {
  switch (category.Kind) {
    case ItemKind::Files: {
      std::vector<std::pair<std::string, std::string>> copies;
      for (std::string_view name : category.FileNames())
        copies.emplace_back(s + std::string(name), t + std::string(name));
      platform::CopyFiles(copies, &files);
      break;
    }
    case ItemKind::Folder:
      platform::CopyDirectory(s + std::string(category.Folder), t + std::string(category.Folder),
                              &files);
      break;
    case ItemKind::Pattern:
      platform::CopyFilesInto(platform::ListFiles(s, category.Pattern, &files), t, &files);
      break;
  }
}

}  // namespace

std::string NewBackupTarget(std::string_view folderPrefix) {
  return std::string(folderPrefix) + platform::BackupStamp() + platform::kPathSeparator;
}

std::string UnusedBackupTarget(std::string_view folderPrefix, JobListener* listener) {
  std::string target = NewBackupTarget(folderPrefix);
  // A stamp names a second; the next one comes within a second (and a
  // folder that takes its name too, within another).
  for (int wait = 0; wait < 200 && platform::DirectoryExists(target); ++wait) {
    if (listener != nullptr) listener->Idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    target = NewBackupTarget(folderPrefix);
  }
  return target;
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
  const std::string s(source);
  const std::string t(target);
  detail::JobFiles files(listener, options);

  // A source folder that is not there fails at once, before the target is
  // made: otherwise every single file would be skipped as missing and the
  // backup reported done. (A glued prefix is taken as the folder it names.)
  platform::RequireFolder(platform::ExtractFilePath(s));
  // A source that goes away while the backup runs (a stick pulled out)
  // fails it: otherwise every file after that would be skipped as missing
  // and the backup reported done.
  const platform::FolderWatch sourceFolder(platform::ExtractFilePath(s));

  // The target exists before any category is looked at, also when none is
  // chosen; a target that cannot be made stops the backup here rather than
  // letting every copy fail unseen. A dry run makes nothing, but an empty
  // target is known to fail.
  if (!platform::DirectoryExists(t)) {
    if (!options.dryRun)
      platform::ForceDirectories(t);
    else if (t.empty())
      throw platform::Failure(platform::kOpCreateDirectory);
  }

  detail::ForEachChosen(chosen, files, &Category::BackupMessage, [&](const Category& category) {
    sourceFolder.Check();
    BackUpCategory(category, s, t, files);
    sourceFolder.Check();  // before the category's message says it is done
  });
  // "Done" means on disk: one sync of the target's file system, not one per
  // file, before the closing message says so.
  if (!options.dryRun) platform::SyncFileSystem(t, &files);
  sourceFolder.Check();
  listener.Status(std::string(kBackupDone));
}

void Backup(std::string_view source, std::string_view target, const CategorySet& chosen,
            const StatusSink& status) {
  detail::StatusOnly listener(status);
  Backup(source, target, chosen, listener);
}

}  // namespace maintenance
