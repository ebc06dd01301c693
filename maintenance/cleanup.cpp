#include <string>
#include <vector>

#include "maintenance/category_loop.h"
#include "maintenance/jobs.h"
#include "platform/failure.h"
#include "platform/files.h"

namespace maintenance {

namespace {

// Deletes every file directly inside `folder` (never a folder, never what
// lies in its sub-folders) that matches `mask`.
void EmptyTopLevel(std::string_view folder, std::string_view mask, detail::JobFiles& files) {
  platform::DeleteFilesLenient(platform::ListFiles(folder, mask, &files), &files);
}

// Deletes one category below folder prefix `d`. `skipMissing`: a folder of
// the category that is not there is not emptied (instead of failing).
void CleanCategory(const Category& category, const std::string& d, bool skipMissing,
                   detail::JobFiles& files) {
  switch (category.Kind) {
    case ItemKind::Files: {
      std::vector<std::string> lenient;
      for (std::string_view name : category.FileNames()) {
        if (category.StrictDelete)
          platform::DeleteFileStrict(d + std::string(name), &files);
        else
          lenient.push_back(d + std::string(name));
      }
      if (!lenient.empty()) platform::DeleteFilesLenient(lenient, &files);
      if (const std::string folder = d + std::string(category.Folder);
          !category.Folder.empty() && !(skipMissing && !platform::DirectoryExists(folder)))
        EmptyTopLevel(folder, "*.*", files);
      break;
    }
    case ItemKind::Folder:
      EmptyTopLevel(d + std::string(category.Folder), "*.*", files);
      break;
    case ItemKind::Pattern:
      EmptyTopLevel(d, category.Pattern, files);
      break;
  }
}

}  // namespace

CleanupResult Cleanup(std::string_view dest, const CategorySet& chosen, JobListener& listener,
                      const JobOptions& options) {
  const std::string d = SourcePrefix(dest);
  // An empty prefix would take every name relative to the current folder.
  if (d.empty()) return CleanupResult::Refused;
  // A folder that is not there (a typo, a stick not mounted) has nothing to
  // clean: otherwise its single files would be skipped as missing, or every
  // category skipped, and the cleanup reported done.
  const std::string folder = platform::ExtractFilePath(d);
  if (!folder.empty()) {
    platform::CheckFolderPathRules(folder);
    if (!platform::DirectoryExists(folder))
      throw platform::Failure(
          platform::FailureText("Unable to clean", folder, "the folder does not exist"));
  }
  detail::JobFiles files(listener, options);
  const CategorySet run = detail::PresentOnly(chosen, d, true, options, listener);
  detail::ForEachChosen(run, files, &Category::CleanupMessage, [&](const Category& category) {
    CleanCategory(category, d, options.skipMissing, files);
  });
  listener.Status(std::string(kCleanupDone));
  return CleanupResult::Done;
}

CleanupResult Cleanup(std::string_view dest, const CategorySet& chosen, const StatusSink& status) {
  detail::StatusOnly listener(status);
  return Cleanup(dest, chosen, listener);
}

}  // namespace maintenance
