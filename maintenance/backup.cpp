#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "maintenance/category_loop.h"
#include "maintenance/jobs.h"
#include "maintenance/sharing.h"
#include "platform/clock.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/record_files.h"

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
// message; then `beforeSync` (the record's hashes, which the sync takes to
// disk with the copies), the sync, `beforeDone` (the record saying
// complete) and the closing message.
// `sourceFolder` watches the folder of `s`: a source that goes away while the
// job runs (a stick pulled out) fails it before a category's message or the
// closing one could say that it is done.
// `reported` (may be null) counts the categories whose message was written.
void CopyCategories(const CategorySet& run, const std::string& s, const std::string& t,
                    const platform::FolderWatch& sourceFolder, detail::JobFiles& files,
                    const JobOptions& options, const std::function<void()>& beforeSync = {},
                    const std::function<void()>& beforeDone = {}, int* reported = nullptr) {
  detail::ForEachChosen(
      run, files, &Category::BackupMessage,
      [&](const Category& category) {
        sourceFolder.Check();
        detail::CopyCategory(category, s, t, files);
        sourceFolder.Check();
      },
      reported);
  // "Done" means on disk: one sync of the target's file system, not one per
  // file, before the closing message says so.
  if (beforeSync) beforeSync();
  if (!options.dryRun) platform::SyncFileSystem(t, &files);
  sourceFolder.Check();
  // A file that changed during each of its copies was copied as it came,
  // and the job went on with the rest; its copy may match no version of
  // it, so the job is not done.
  files.ThrowIfChanged();
  if (beforeDone) beforeDone();
  files.Listener().Status(std::string(kBackupDone));
}

// A tree is never copied into itself: a folder category whose copy would lie
// inside its own source fails the backup before anything is made or
// written, with the tree copy's own message; the listener hears that the
// category started, since the failure is that category's.
void CheckNotInsideSource(const CategorySet& run, const std::string& s, const std::string& t,
                          JobListener& listener) {
  for (const Category& category : Categories()) {
    if (category.Kind != ItemKind::Folder ||
        !run.test(static_cast<std::size_t>(category.Number - 1)))
      continue;
    const std::string name(category.Folder);
    if (!platform::DirectoryExists(s + name)) continue;
    const std::string from = platform::MakeAbsolute(s + name);
    const std::string to = platform::MakeAbsolute(t + name);
    if (to.size() > from.size() && EndsInSeparator(to.substr(0, from.size() + 1)) &&
        platform::SamePathText(from, to.substr(0, from.size()))) {
      listener.CategoryStarted(category.Number);
      throw platform::Failure(platform::kMsgDestinationInsideSource);
    }
  }
}

// The operation of a backup's failures that name its target.
constexpr std::string_view kOpBackUpInto = "Unable to back up into";

// The text a failed job's record keeps: what the user is shown.
std::string FailureTextOf(const std::exception& failure) { return platform::ErrorBoxText(failure); }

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

void CheckBackupSource(std::string_view source, const CategorySet& chosen,
                       const JobOptions& options, JobListener* listener) {
  const std::string s = SourcePrefix(source);
  // A source folder that is not there fails at once, before the target is
  // made: otherwise every single file would be skipped as missing and the
  // backup reported done. (A glued prefix is taken as the folder it names.)
  platform::RequireFolder(platform::ExtractFilePath(s));
  if (chosen.none()) return;
  // Missing single files are skipped, so a backup of nothing but single
  // files (and the pattern) from a folder that holds none of them (a folder
  // that is no T0002, a typo whose parent exists) would copy nothing and say
  // done. A chosen folder category fails by itself where its folder is
  // missing, unless missing categories are skipped.
  bool folderChosen = false;
  bool skipped = false;
  for (const Category& category : Categories()) {
    const auto bit = static_cast<std::size_t>(category.Number - 1);
    if (!chosen.test(bit)) continue;
    const bool skippable = options.skipMissing || options.skipWhenMissing.test(bit);
    skipped = skipped || skippable;
    if (category.Kind == ItemKind::Folder && !skippable) folderChosen = true;
    // The pattern's listing applies its path rules to the source and fails
    // with their messages, as the category would.
    if ((category.Kind == ItemKind::Pattern && !skippable)
            ? !platform::ListFiles(s, category.Pattern).empty()
            : CategoryPresent(category, s, false))
      return;
  }
  if (folderChosen) return;
  if (listener != nullptr && skipped) detail::PresentOnly(chosen, s, false, options, *listener);
  throw platform::Failure(platform::FailureText(
      "Unable to back up from", s, "the folder holds none of " + detail::CategoriesText(chosen)));
}

void Backup(std::string_view source, std::string_view target, const CategorySet& chosen,
            JobListener& listener, const JobOptions& options) {
  const std::string s = SourcePrefix(source);
  const std::string t = TargetPrefix(target);
  detail::JobFiles files(listener, options);
  // A claimed folder that holds nothing of the backup goes again, whatever
  // stops the job before its first file.
  struct RemoveUnused {
    const std::string& folder;
    bool armed;
    ~RemoveUnused() {
      if (!armed) return;
      try {
        platform::DeleteTree(folder);
      } catch (const std::exception&) {
        // What cannot be removed stays; the job's own failure is the news.
      }
    }
  } claimed{t, options.claimedTarget && !options.dryRun};

  CheckBackupSource(source, chosen, options, &listener);
  // A source that goes away while the backup runs (a stick pulled out)
  // fails it: otherwise every file after that would be skipped as missing
  // and the backup reported done.
  const platform::FolderWatch sourceFolder(platform::ExtractFilePath(s));

  const CategorySet run = detail::PresentOnly(chosen, s, false, options, listener);
  // A target inside a category's own folder is refused before anything is
  // made there.
  CheckNotInsideSource(run, s, t, listener);

  // The target exists before any category is looked at, also when none is
  // chosen; a target that cannot be made stops the backup here rather than
  // letting every copy fail unseen.
  MakeTarget(t, options);
  // A backup into its own source folder copies nothing (each file is its
  // own copy) and writes no record into the user's folder.
  const bool intoSource = platform::SameFolder(platform::ExtractFilePath(s), t);
  // A target that may not be written fails naming it, not the record that
  // would be the first file written there.
  if (options.dryRun && !intoSource) platform::CheckWritableFolder(t, kOpBackUpInto);
  if (options.dryRun || intoSource) {
    CopyCategories(run, s, t, sourceFolder, files, options);
    return;
  }

  // The record says in progress from here, and how the job ended when it
  // ends; the lock tells a job still running from one that died. Another job
  // that holds it (a backup writing, a restore reading) keeps this one out
  // before anything is written.
  const std::unique_ptr<RecordWriter> writer = [&] {
    try {
      return std::make_unique<RecordWriter>(
          t, RecordWriter::Start{
                 options.recordKind, std::string(source), run,
                 options.selection.empty() ? SelectionText(chosen, false) : options.selection});
    } catch (const platform::FolderInUse&) {
      throw platform::Failure(platform::FailureText(kOpBackUpInto, t, platform::kMsgFolderInUse));
    } catch (const platform::Failure& e) {
      // The record is the first file written: a target that takes no file
      // is named with the system's reason.
      const std::string record =
          platform::FailureText(platform::kOpWrite, t + std::string(kRecordName), "");
      const std::string text = e.what();
      if (text.rfind(record, 0) != 0) throw;
      throw platform::Failure(platform::FailureText(kOpBackUpInto, t, text.substr(record.size())));
    }
  }();
  RecordWriter& record = *writer;
  files.KeepRecord(&record, t);
  if (options.sharing != nullptr && options.recordKind == RecordKind::Backup) {
    record.SetBase(options.sharing->Base());
    files.ShareWith(options.sharing);
  }
  bool finishing = false;
  // A category said done stays, also when it held no file (an empty
  // folder); only a claimed folder of which no category was said done goes.
  int reported = 0;
  const auto ended = [&](RecordState state, std::string failure) {
    files.KeepRecord(nullptr, {});
    if (claimed.armed && record.Written() == 0 && reported == 0) {
      record.Release();  // the folder goes whole
      return;
    }
    claimed.armed = false;
    try {
      record.Finish(state, std::move(failure));
    } catch (const std::exception&) {
      // The record stays in progress, with nobody holding it: incomplete.
    }
  };
  try {
    CopyCategories(
        run, s, t, sourceFolder, files, options,
        [&] {
          files.KeepRecord(nullptr, {});
          record.WriteHashes();
          // The sync takes the record saying complete to disk too; it is
          // named complete only after the sync.
          record.Prepare(RecordState::Complete);
        },
        [&] {
          claimed.armed = false;  // from here the folder is the backup's
          finishing = true;
          record.Finish(RecordState::Complete);
        },
        &reported);
  } catch (const platform::Interrupted&) {
    if (!finishing) ended(RecordState::Stopped, {});
    throw;
  } catch (const std::exception& failure) {
    // When the record's own last step failed, nothing more can be written.
    if (!finishing) ended(RecordState::Failed, FailureTextOf(failure));
    throw;
  }
}

void Backup(std::string_view source, std::string_view target, const CategorySet& chosen,
            const StatusSink& status) {
  detail::StatusOnly listener(status);
  Backup(source, target, chosen, listener);
}

}  // namespace maintenance
