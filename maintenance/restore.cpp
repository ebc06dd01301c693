#include "maintenance/restore.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "maintenance/category_loop.h"
#include "maintenance/ordered_checks.h"
#include "maintenance/record.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/record_files.h"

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
// nothing to anyone. A file that `passOver` names (one the record lists,
// the same as its target) is not kept: nothing is done with it.
class Planner final : public JobListener {
 public:
  explicit Planner(std::function<bool(const std::string& source)> passOver)
      : passOver_(std::move(passOver)) {}

  void Status(const std::string&) override {}
  void FileCompared(const std::string& source, const std::string& target, FileChange change,
                    std::uint64_t) override {
    if (change == FileChange::Same && passOver_ && passOver_(source)) return;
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
  const std::function<bool(const std::string& source)> passOver_;
  std::mutex mutex_;
  std::vector<Planned> files_;
};

// The category a file of a backup belongs to (its path relative to the
// backup folder, '/' between names), or null: a folder category's folder
// holds it, or it is one of a single-file category's files, or a "*.cos"
// file at the top.
const Category* CategoryOf(std::string_view path) {
  const std::size_t slash = path.find('/');
  for (const Category& category : Categories()) {
    if (slash != std::string_view::npos) {
      if (category.Kind == ItemKind::Folder && path.substr(0, slash) == category.Folder)
        return &category;
      continue;
    }
    if (category.Kind == ItemKind::Pattern && platform::MatchesMask(path, category.Pattern))
      return &category;
    if (category.Kind == ItemKind::Files)
      for (std::string_view name : category.FileNames())
        if (path == name) return &category;
  }
  return nullptr;
}

bool InSet(const CategorySet& set, const Category* category) {
  return category != nullptr && set.test(static_cast<std::size_t>(category->Number - 1));
}

// What the restore knows of the backup from its record.
struct Check {
  bool recorded = false;            // the record is read and used: its files are checked
  BackupRecord record;              // when recorded; without its files
  std::vector<std::string> listed;  // the record's files, relative with '/', in path order
  CategorySet held;                 // the categories the record lists files of
};

// What a record that is not complete says, as the refusal words it.
std::string NotComplete(BackupState state, const RecordReading& reading) {
  switch (state) {
    case BackupState::Failed:
      return "the backup failed: " + reading.record.failure;
    case BackupState::Stopped:
      return "the backup was stopped";
    case BackupState::Incomplete:
      return "the backup is incomplete";
    case BackupState::InProgress:
      return "the backup is in progress";
    case BackupState::BeingRemoved:
      return "the backup is being removed";
    case BackupState::Unreadable:
      return "its record cannot be read: " + reading.problem;
    case BackupState::Unknown:
      return "the backup's state is unknown: " + reading.problem;
    case BackupState::Complete:
    case BackupState::NoRecord:
      break;
  }
  return {};
}

// Reads the record of the backup at `b` and decides what it allows: a
// complete one is used; one that is not complete, or cannot be read,
// refuses the restore saying what it says, unless `force`, which restores
// anyway and warns of it (still checking the files a readable record
// lists); a folder without one, or a prefix glued to the names (which names
// no backup folder of its own), is restored with a warning that it could
// not be checked.
Check ReadCheck(const std::string& b, bool force, RestoreListener& listener) {
  Check check;
  if (!EndsInSeparator(b)) {
    listener.Warning("\"" + b +
                     "\" names no backup folder: its files could not be checked against a record");
    return check;
  }
  // The record streamed whole: its paths are kept, its files are read
  // again once the categories are known (CheckFiles).
  RecordReading reading = ReadRecord(b, [&check](RecordedFile&& file) {
    if (const Category* category = CategoryOf(file.path))
      check.held.set(static_cast<std::size_t>(category->Number - 1));
    check.listed.push_back(std::move(file.path));
  });
  const BackupState state = StateOf(reading, b);
  if (reading.status != RecordStatus::Read) check = {};
  if (state == BackupState::NoRecord) {
    // Our hashes file without the record: a backup whose record went, not
    // one that never had one; its files cannot be checked.
    if (platform::FileExists(b + std::string(kRecordHashesName))) {
      const std::string why = "its record is missing: the folder holds \"" +
                              std::string(kRecordHashesName) + "\" without \"" +
                              std::string(kRecordName) + "\"";
      if (!force) throw platform::Failure(platform::FailureText("Unable to restore from", b, why));
      listener.Warning("restoring from \"" + b + "\" although " + why +
                       "; its files could not be checked");
      return check;
    }
    listener.Warning("the backup \"" + b + "\" has no record: its files could not be checked");
    return check;
  }
  if (state != BackupState::Complete) {
    const std::string why = NotComplete(state, reading);
    if (!force) throw platform::Failure(platform::FailureText("Unable to restore from", b, why));
    const bool usable = reading.status == RecordStatus::Read;
    listener.Warning("restoring from \"" + b + "\" although " + why +
                     (usable ? "; only the files its record lists are checked"
                             : "; its files could not be checked"));
    if (!usable) return check;
  }
  check.recorded = true;
  check.record = std::move(reading.record);
  return check;
}

// How a file the record lists compares with the one at its place in the
// folder restored into, as CheckFiles found it.
struct Compared {
  bool made = false;  // compared: the file is of a category restored
  FileChange change = FileChange::New;
  std::uint64_t bytes = 0;  // its size, as the record gives it
};

// Every file the record lists in the categories of `run` is there in the
// backup with its recorded size and SHA-256; the first that is not, in path
// order, fails the restore, naming it. Each is compared meanwhile with the
// file at its place in `f` by the same SHA-256 (that file of another size is
// not read): both are read once, on the default threads, files side by
// side. Returns the comparisons, in the order of check.listed.
std::vector<Compared> CheckFiles(const Check& check, const CategorySet& run, const std::string& b,
                                 const std::string& f, const JobOptions& options) {
  const auto changed = [&b] {
    throw platform::Failure(
        platform::FailureText("Unable to restore from", b, "its record changed while it was read"));
  };
  struct Item {
    RecordedFile file;
    std::size_t index;  // in check.listed
  };
  enum class Copy : unsigned char { Whole, Missing, Damaged };
  struct Result {
    Copy copy = Copy::Whole;
    FileChange change = FileChange::New;
  };
  std::vector<Compared> compared(check.listed.size());
  // Each thread has readers of its own for the backup and for the target.
  struct Readers {
    platform::TreeReader backup, target;
  };
  detail::OrderedChecks<Item, Result, Readers> checks(
      [&] {
        return Readers{platform::TreeReader(b), platform::TreeReader(f)};
      },
      [](const Item& item, Readers& readers) {
        const RecordedFile& file = item.file;
        switch (readers.backup.CheckCopy(file.path, file.size, file.sha256)) {
          case platform::Comparison::Same:
            break;
          case platform::Comparison::SecondMissing:
            return Result{Copy::Missing};
          default:
            return Result{Copy::Damaged};
        }
        switch (readers.target.Compare(file.path, file.size, file.sha256)) {
          case platform::Comparison::Same:
            return Result{Copy::Whole, FileChange::Same};
          case platform::Comparison::SecondMissing:
            return Result{Copy::Whole, FileChange::New};
          default:
            return Result{Copy::Whole, FileChange::Replace};
        }
      },
      [&](Item& item, Result& result) {
        const std::string path = b + platform::NativePath(item.file.path);
        if (result.copy == Copy::Missing)
          throw platform::Failure(
              platform::FailureText("Unable to restore", path,
                                    "the copy is missing, though the backup's record lists it"));
        if (result.copy == Copy::Damaged)
          throw platform::Failure(platform::FailureText(
              "Unable to restore", path,
              "the copy is damaged: its size or SHA-256 is not the one the backup's record gives"));
        compared[item.index] = {true, result.change, item.file.size};
      },
      options.stop);
  std::size_t seen = 0;
  const RecordReading reading = ReadRecord(b, [&](RecordedFile&& file) {
    if (seen >= check.listed.size() || check.listed[seen] != file.path) changed();
    const std::size_t index = seen++;
    if (!InSet(run, CategoryOf(file.path))) return;
    checks.Add({std::move(file), index});
  });
  if (reading.status != RecordStatus::Read || seen != check.listed.size()) changed();
  checks.Finish();
  return compared;
}

// The place in Check::listed of each path listed there: asked for every
// file the restore walks, by a table rather than a search of the list.
using ListedIndex = std::unordered_map<std::string_view, std::size_t>;

ListedIndex IndexOf(const Check& check) {
  ListedIndex index;
  index.reserve(check.listed.size());
  for (std::size_t i = 0; i < check.listed.size(); ++i) index.emplace(check.listed[i], i);
  return index;
}

// What the copies of the restore ask of the comparisons made before them
// (CheckFiles): a file the record lists is known by its SHA-256; one it does
// not list, or any file without a record, is compared by its bytes.
detail::JobFiles::ChangesKnown ChangesFound(const ListedIndex& index,
                                            const std::vector<Compared>& compared,
                                            const std::string& b, const std::string& f) {
  if (compared.empty()) return nullptr;
  // Asked twice for every file (the plan, the copies), without making a path
  // to ask where the system's paths are the record's.
  return [&index, &compared, b, f](
             const std::string& source,
             const std::string& target) -> std::optional<platform::FileJob::KnownChange> {
    if (source.compare(0, b.size(), b) != 0) return std::nullopt;
    const std::string_view native = std::string_view(source).substr(b.size());
    const auto found = [&](std::string_view relative) -> const Compared* {
      const auto at = index.find(relative);
      return at == index.end() ? nullptr : &compared[at->second];
    };
    const Compared* known = nullptr;
    if (platform::kPathSeparator == '/') {
      // The relative path is the same in either form, and so is the target.
      if (target.size() != f.size() + native.size() || target.compare(0, f.size(), f) != 0 ||
          std::string_view(target).substr(f.size()) != native)
        return std::nullopt;
      known = found(native);
    } else {
      const std::string relative = platform::PortablePath(native);
      if (target != f + platform::NativePath(relative)) return std::nullopt;
      known = found(relative);
    }
    if (known == nullptr || !known->made) return std::nullopt;
    return platform::FileJob::KnownChange{known->change, known->bytes};
  };
}

// Whether the record lists a file of category `category`.
bool RecordHolds(const Check& check, const Category& category) {
  return check.recorded && check.held.test(static_cast<std::size_t>(category.Number - 1));
}

// Why category `category` is not present in the backup.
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

// The categories that the restore copies: of those chosen (with "all" and
// a record, those the record lists) each one present in the backup at `b`,
// or of which the record lists files (that they are all there is checked
// file by file). One that is not fails the restore naming it; with
// skipMissing, or when it came with "all" from the record, it is named as
// skipped; "all" without a record takes the categories there, and "all" of
// a safety copy those it holds. Raises when none is left.
CategorySet CategoriesToRestore(const CategorySet& asked, const std::string& b, const Check& check,
                                const JobOptions& options, const RestoreOptions& restore,
                                JobListener& listener) {
  const CategorySet chosen = restore.all && check.recorded ? check.record.categories : asked;
  CategorySet run;
  // A backup that holds none of them is named as such, whichever is missing
  // first.
  std::optional<platform::Failure> firstMissing;
  for (const Category& category : Categories()) {
    const auto bit = static_cast<std::size_t>(category.Number - 1);
    if (!chosen.test(bit)) continue;
    std::string where;
    if (CategoryPresent(category, b, false, &where) || RecordHolds(check, category)) {
      run.set(bit);
    } else if (restore.all && (!check.recorded || check.record.kind == RecordKind::SafetyCopy)) {
      // Without a record "all" means the categories that are there; a
      // safety copy holds only what its restore replaced.
    } else if (options.skipMissing || restore.all) {
      listener.Skipped(category.Number, where);
    } else if (!firstMissing) {
      firstMissing.emplace(platform::FailureText(
          "Unable to restore " + detail::CategoriesText(CategorySet().set(bit)) + " from", where,
          AbsentReason(category)));
    }
  }
  // Also "all" of a record that lists no category this version knows.
  if ((chosen.any() || restore.all) && run.none())
    throw platform::Failure(platform::FailureText(
        "Unable to restore from", b,
        "the folder holds no backup of " + detail::CategoriesText(chosen.any() ? chosen : asked)));
  if (firstMissing) throw *firstMissing;
  return run;
}

// Copies the categories of `run` from the backup at `b` into `f`, each
// followed by its message, then (when `closing`) the closing message; a
// backup that goes away while the restore runs (a stick pulled out) fails
// it first.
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
                          const platform::FolderWatch& backupFolder, const JobOptions& options,
                          const detail::JobFiles::ChangesKnown& known,
                          const std::function<bool(const std::string& source)>& listed) {
  Planner planner(listed);
  JobOptions dry = options;
  dry.dryRun = true;
  detail::JobFiles files(planner, dry);
  files.CopyOnlyChanges();
  files.KnowChanges(known);
  CopyBack(run, b, f, backupFolder, files, false);
  return planner.Take();
}

// Removes a folder this restore made and did not finish; what cannot be
// removed stays, and the restore's own failure is the news.
void RemoveQuietly(const std::string& folder) {
  try {
    platform::DeleteTree(folder);
  } catch (const std::exception&) {
  }
}

// A failure's text as the reason of another: without its full stop.
std::string Reason(const std::exception& e) {
  std::string reason = platform::ErrorBoxText(e);
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  return reason;
}

// Backs up the files in `f` that `plan` replaces into a new stamped folder
// inside `root`, with a record of kind safety copy that names the backup
// `b` restored from and the files the plan adds, and makes sure it is on
// disk and says it is complete; returns the folder (a prefix). A safety
// copy that cannot be made raises naming its folder and the reason, and
// leaves no folder behind.
std::string MakeSafetyCopy(const std::string& root, bool defaultRoot, const std::string& b,
                           const std::string& f, const CategorySet& run,
                           const std::vector<Planned>& plan, JobListener& listener,
                           const JobOptions& options) {
  std::string safety;
  try {
    safety = ClaimBackupTarget(root, defaultRoot, &listener);
  } catch (const platform::Interrupted&) {
    throw;
  } catch (const std::exception& e) {
    throw platform::Failure(
        platform::FailureText("Unable to make the safety copy in", root, Reason(e)));
  }
  std::unique_ptr<RecordWriter> record;
  try {
    RecordWriter::SafetyCopyOf of{b, {}};
    std::vector<std::pair<std::string, std::string>> copies;
    std::set<std::string> folders;
    for (const Planned& file : plan) {
      const std::string relative = file.target.substr(f.size());
      if (file.change == FileChange::New) of.added.push_back(platform::PortablePath(relative));
      if (file.change != FileChange::Replace) continue;
      const std::string copy = safety + relative;
      folders.insert(platform::ExtractFilePath(copy));
      copies.emplace_back(file.target, copy);
    }
    record = std::make_unique<RecordWriter>(
        safety, RecordWriter::Start{RecordKind::SafetyCopy, f, run, SelectionText(run, false)}, of);
    for (const std::string& folder : folders) platform::ForceDirectories(folder);
    const StatusSink nothing = [](const std::string&) {};
    detail::StatusOnly quiet(nothing);
    JobOptions copying = options;
    copying.dryRun = false;
    detail::JobFiles files(quiet, copying);
    files.KeepRecord(record.get(), safety);
    files.FlushCopies();
    platform::CopyFiles(copies, &files);
    files.KeepRecord(nullptr, {});
    // The copies are on disk before the record says they are whole, and
    // that is on disk before the first file they keep is replaced.
    platform::SyncFileSystem(safety, &files);
    record->Finish(RecordState::Complete);
    platform::SyncFileSystem(safety, &files);
  } catch (const platform::Interrupted&) {
    if (record) record->Release();
    RemoveQuietly(safety);
    throw;
  } catch (const std::exception& e) {
    if (record) record->Release();
    RemoveQuietly(safety);
    throw platform::Failure(
        platform::FailureText("Unable to make the safety copy", safety, Reason(e)));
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

  // The backup is read under its lock, shared with other readers, for the
  // whole restore: a backup writing into it, or a pruning removing it,
  // waits for the end (and one that holds it keeps this restore out). Read-
  // only media where no lock can be made are read without one.
  std::optional<platform::FolderLock> reading;
  if (EndsInSeparator(b) && platform::DirectoryExists(b)) {
    try {
      reading = platform::FolderLock::Take(b, platform::LockMode::Shared);
    } catch (const platform::FolderInUse&) {
      throw platform::Failure(
          platform::FailureText("Unable to restore from", b, platform::kMsgFolderInUse));
    } catch (const platform::Failure& e) {
      listener.Warning(Reason(e) + "; restoring without the lock");
    }
  }

  // The backup is checked, every chosen category looked for and every file
  // compared before anything is written, so a restore that cannot be whole
  // writes nothing.
  const Check check = ReadCheck(b, restore.force, listener);
  const CategorySet run = CategoriesToRestore(chosen, b, check, options, restore, listener);
  const std::vector<Compared> compared =
      check.recorded ? CheckFiles(check, run, b, f, options) : std::vector<Compared>();
  const ListedIndex listed = IndexOf(check);
  const detail::JobFiles::ChangesKnown known = ChangesFound(listed, compared, b, f);
  const auto isListed = [&listed, &b](const std::string& source) {
    return source.compare(0, b.size(), b) == 0 &&
           listed.count(platform::PortablePath(std::string_view(source).substr(b.size()))) != 0;
  };
  // The plan holds what the restore changes, and every file the record does
  // not list.
  const std::vector<Planned> plan = Plan(run, b, f, backupFolder, options, known, isListed);
  std::uint64_t replaced = 0;
  for (const Planned& file : plan) {
    if (file.change == FileChange::Replace) ++replaced;
    if (check.recorded && !isListed(file.source))
      listener.Warning("unchecked: \"" + file.source + "\" (the backup's record does not list it)");
  }
  // Putting a safety copy back: the files its restore added stay, and are
  // named, so that the user can remove them.
  const CategorySet wanted = restore.all && check.recorded ? check.record.categories : chosen;
  if (check.recorded && check.record.kind == RecordKind::SafetyCopy)
    for (const std::string& added : check.record.added)
      if (InSet(wanted, CategoryOf(added))) listener.AddedBefore(f + platform::NativePath(added));

  detail::JobFiles files(listener, options);
  files.CopyOnlyChanges();
  files.KnowChanges(known);
  if (options.dryRun) {
    if (restore.safetyCopy && replaced > 0) listener.SafetyCopyPlanned(safetyRoot, replaced);
    CopyBack(run, b, f, backupFolder, files, true);
    return;
  }
  // What the restore replaces is kept first, where a restore can put it back.
  if (restore.safetyCopy && replaced > 0)
    listener.SafetyCopyMade(
        MakeSafetyCopy(safetyRoot, defaultRoot, b, f, run, plan, listener, options), f);
  CopyBack(run, b, f, backupFolder, files, true);
}

}  // namespace maintenance
