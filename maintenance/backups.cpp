#include "maintenance/backups.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "maintenance/jobs.h"
#include "maintenance/ordered_checks.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/record_files.h"

namespace maintenance {

namespace {

constexpr std::size_t kStampLength = 14;

// Expects decimal digits only and checks nothing: IsBackupStamp tests every character first and
// passes at most four, so the value stays at or below 9999.
int Digits(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1 to 12, since it indexes the table. February of 2024 gives 29, of
  // 1900 gives 28 (divisible by 100 but not by 400) and of 2000 gives 29.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The stamp of a backup given as a path or folder prefix: its last name.
std::string StampOf(std::string_view path) {
  // With a final separator left on, the last name would come out empty and the new backup would
  // not be recognised among the stamps of the root.
  std::string p(path);
  while (!p.empty() && platform::ExtractFilePath(p) == p) p.pop_back();  // final separators
  return platform::ExtractFileName(p);
}

}  // namespace

std::vector<std::string> BackupStamps(std::string_view root) {
  platform::RequireFolder(root);
  std::vector<std::string> stamps;
  for (const platform::DirectoryEntry& entry : platform::ReadDirectory(root))
    if (entry.isDirectory && !entry.isLink && IsBackupStamp(entry.name))
      stamps.push_back(entry.name);
  // Fourteen digits each: the order of the texts is that of the times.
  std::sort(stamps.begin(), stamps.end(), std::greater<>());
  return stamps;
}

bool IsBackupStamp(std::string_view name) {
  if (name.size() != kStampLength) return false;
  for (char c : name)
    if (c < '0' || c > '9') return false;
  const int year = Digits(name.substr(0, 4));
  const int month = Digits(name.substr(4, 2));
  const int day = Digits(name.substr(6, 2));
  const int hour = Digits(name.substr(8, 2));
  const int minute = Digits(name.substr(10, 2));
  const int second = Digits(name.substr(12, 2));
  // The order of the tests matters: DaysInMonth may only be called once the month is known to be
  // in range. "20240229120000" passes, "20230229120000" fails on the day, and "20241301000000"
  // fails on the month before the table is read.
  return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) &&
         hour <= 23 && minute <= 59 && second <= 59;
}

CategorySet PresentCategories(std::string_view prefix) {
  CategorySet present;
  for (const Category& category : Categories())
    if (CategoryPresent(category, prefix, false))
      present.set(static_cast<std::size_t>(category.Number - 1));
  return present;
}

std::vector<BackupInfo> ListBackups(std::string_view root) {
  const std::string prefix = TargetPrefix(root);
  std::vector<BackupInfo> backups;
  for (std::string& stamp : BackupStamps(root)) {
    BackupInfo info;
    info.folder = prefix + stamp + platform::kPathSeparator;
    info.stamp = std::move(stamp);
    // The header alone, which carries the totals.
    RecordReading reading = ReadRecordHeader(info.folder);
    info.state = StateOf(reading, info.folder);
    info.problem = reading.problem;
    if (reading.status == RecordStatus::Read) {
      info.hasRecord = true;
      info.categories = reading.record.categories;
      info.sizesKnown = true;
      info.files = reading.record.fileCount;
      info.bytes = reading.record.totalBytes;
      // A record of format 1 knows no sharing: every file was copied.
      info.copiedBytes =
          reading.record.format < 2 ? info.bytes : std::min(reading.record.copiedBytes, info.bytes);
      info.record = std::move(reading.record);
    } else {
      // Without a record, what is there: one folder inside that cannot be
      // read makes this backup unreadable, not the list.
      try {
        info.categories = PresentCategories(info.folder);
        const platform::TreeSize size = platform::MeasureTree(info.folder);
        info.files = size.files;
        info.bytes = info.copiedBytes = size.bytes;
        info.sizesKnown = true;
      } catch (const std::exception& e) {
        info.state = BackupState::Unreadable;
        info.problem = platform::ErrorBoxText(e);
      }
    }
    backups.push_back(std::move(info));
  }
  return backups;
}

std::string GroupSelection(const BackupRecord& record) {
  return record.selection.empty() ? SelectionText(record.categories, record.categories.all())
                                  : record.selection;
}

bool InGroup(const BackupRecord& record, const BackupGroup& group) {
  return record.kind == RecordKind::Backup &&
         SameSource(record, group.host, group.sourceIdentity) &&
         GroupSelection(record) == group.selection;
}

std::vector<PruneVerdict> DecidePrune(const std::vector<PruneEntry>& entries, int keep,
                                      std::string_view justMade) {
  const std::size_t wanted = static_cast<std::size_t>(std::max(keep, 1));
  const std::string newest = "the newest " + std::to_string(wanted);
  std::vector<PruneVerdict> verdicts(entries.size());
  std::vector<bool> decided(entries.size(), false);
  // The new backup is the first complete one kept; the others are counted
  // newest first.
  std::size_t counted = 1;
  std::string oldestKept(justMade);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const PruneEntry& e = entries[i];
    PruneVerdict& v = verdicts[i];
    v.stamp = e.stamp;
    decided[i] = true;
    if (e.stamp == justMade) {
      v.reason = "the backup just made";
    } else if (e.state == BackupState::BeingRemoved) {
      v.remove = true;
      v.reason = "being removed, by a pruning that did not finish";
    } else if (!e.inGroup) {
      v.reason = "not a backup of this group";
    } else if (e.future) {
      v.reason = "its time lies in the future";
    } else if (e.stamp > justMade) {
      v.reason = "newer than the backup just made";
    } else if (e.state == BackupState::InProgress) {
      v.reason = "in progress";
    } else if (e.state == BackupState::Complete && e.whole != PruneEntry::Whole::No) {
      if (counted < wanted) {
        ++counted;
        v.counted = true;
        v.reason = "complete, one of " + newest;
        oldestKept = std::min(oldestKept, e.stamp);
      } else {
        v.remove = true;
        v.reason = "complete, beyond " + newest;
      }
    } else {
      decided[i] = false;  // below, once the oldest complete one kept is known
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (decided[i]) continue;
    const PruneEntry& e = entries[i];
    PruneVerdict& v = verdicts[i];
    switch (e.state) {
      case BackupState::Complete:  // but not whole
        v.reason = "complete by its record, but " + e.notWhole;
        break;
      case BackupState::Failed:
      case BackupState::Stopped:
      case BackupState::Incomplete:
        v.reason = std::string(StateWord(e.state));
        break;
      default:
        v.reason = "no record of ours says what it is";
        continue;
    }
    v.remove = e.stamp < oldestKept;
    v.reason += v.remove ? ", older than the oldest complete backup kept"
                         : ", newer than the oldest complete backup kept";
  }
  return verdicts;
}

namespace {

// Whether a record's start lies after `limit` (both in the record's form,
// whose texts sort as their times do); one of another form never does.
bool StartsAfter(const BackupRecord& record, const std::string& limit) {
  const std::string& started = record.started;
  if (started.size() != limit.size() || started[4] != '-' || started.back() != 'Z') return false;
  return started > limit;
}

// Whether the backup in `folder` still holds every file its record lists,
// at the listed size (nothing is read but the sizes); otherwise what is
// missing, as a reason.
std::optional<std::string> NotWhole(const std::string& folder) {
  std::optional<std::string> missing;
  // The file lines streamed: the first file not there as listed is the
  // reason, and the rest are passed over.
  const RecordReading reading = ReadRecord(folder, [&](RecordedFile&& file) {
    if (missing) return;
    const std::optional<std::uint64_t> size =
        platform::OwnFileSize(folder + platform::NativePath(file.path));
    if (!size)
      missing = "\"" + file.path + "\" is missing";
    else if (*size != file.size)
      missing = "\"" + file.path + "\" has another size than its record lists";
  });
  if (reading.status != RecordStatus::Read) return "its record cannot be read again";
  return missing;
}

// Marks the backup in `folder`, whose record's header `record` was just
// read, as being removed: the record replaced whole by its header with the
// new state and no file lines (the folder is going), on disk before
// anything in the folder goes.
void MarkBeingRemoved(const std::string& folder, BackupRecord record) {
  record.format = kRecordFormat;
  record.state = RecordState::BeingRemoved;
  record.files = {};
  record.fileCount = record.totalBytes = record.copiedBytes = 0;
  platform::ReplacementFile file(folder + std::string(kRecordName));
  file.Write(RecordText(record));
  file.Commit(true);
}

// Removes the marked backup `stamp` in `prefix` whose lock `lock` this job
// holds: everything but the record first, so that a removal stopped half
// way leaves the mark; then the lock (on Windows its file is in the
// folder) and the rest.
void RemoveMarked(const std::string& prefix, const std::string& stamp, platform::FolderLock& lock,
                  const platform::StopToken* stop) {
  const std::string folder = prefix + stamp + platform::kPathSeparator;
  for (const platform::DirectoryEntry& entry : platform::ReadDirectory(folder)) {
    if (entry.name == kRecordName || entry.name == platform::kFolderLockName) continue;
    if (stop != nullptr && stop->Requested()) throw platform::Interrupted(stop->Reason());
    platform::DeleteTree(folder + entry.name);
  }
  lock.Release();
  platform::DeleteTree(prefix + stamp);
}

}  // namespace

PruneResult PruneBackups(std::string_view root, int keep, std::string_view justMade,
                         const BackupGroup& group,
                         const std::function<void(const PruneNote&)>& note, bool dryRun,
                         const platform::StopToken* stop) {
  const std::string prefix = TargetPrefix(root);
  const std::string newOne = StampOf(justMade);
  PruneResult result;
  const auto tell = [&note](PruneNote::Kind kind, std::string folder, std::string reason) {
    if (note) note({kind, std::move(folder), std::move(reason)});
  };

  // One pruning of a root at a time, from its first look to its last
  // removal. A dry run writes nothing and takes nothing.
  std::optional<platform::FolderLock> rootLock;
  std::vector<std::string> stamps = BackupStamps(root);  // raises for a root that cannot be read
  if (!dryRun) {
    try {
      rootLock = platform::FolderLock::Take(prefix, platform::LockMode::Exclusive);
    } catch (const platform::FolderInUse&) {
      result.rootBusy = true;
      return result;
    }
    stamps = BackupStamps(root);  // as they are under the lock
  }

  // Newest first, as the stamps sort; what each record said, to be read
  // again before its folder goes.
  const std::string tomorrow = UtcText(std::chrono::system_clock::now() + std::chrono::hours(24));
  std::vector<PruneEntry> entries;
  std::vector<BackupRecord> records;
  for (const std::string& stamp : stamps) {
    const std::string folder = prefix + stamp + platform::kPathSeparator;
    RecordReading reading = ReadRecordHeader(folder);
    PruneEntry entry;
    entry.stamp = stamp;
    entry.state = StateOf(reading, folder);
    // A complete one is taken at its word only when its record is whole past
    // its header (every file line read, every path inside the folder);
    // otherwise, like a folder without a readable record, it is left alone.
    const bool readable =
        reading.status == RecordStatus::Read && reading.record.format <= kRecordFormat &&
        (entry.state != BackupState::Complete || !InGroup(reading.record, group) ||
         ReadRecord(folder, nullptr).status == RecordStatus::Read);
    if (!readable) {
      if (stamp != newOne) ++result.withoutRecord;
      entry.state = BackupState::NoRecord;
    } else {
      entry.inGroup = InGroup(reading.record, group);
      entry.future = StartsAfter(reading.record, tomorrow);
    }
    reading.record.files = {};
    entries.push_back(std::move(entry));
    records.push_back(std::move(reading.record));
  }

  // The decision, again each time a backup it counts was found not whole.
  std::vector<PruneVerdict> verdicts;
  for (bool checked = true; checked;) {
    verdicts = DecidePrune(entries, keep, newOne);
    checked = false;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!verdicts[i].counted || entries[i].whole != PruneEntry::Whole::Unchecked) continue;
      if (stop != nullptr && stop->Requested()) throw platform::Interrupted(stop->Reason());
      const std::optional<std::string> missing =
          NotWhole(prefix + entries[i].stamp + platform::kPathSeparator);
      entries[i].whole = missing ? PruneEntry::Whole::No : PruneEntry::Whole::Yes;
      if (missing) entries[i].notWhole = *missing;
      checked = true;
    }
  }
  for (const PruneEntry& e : entries) {
    const std::string folder = prefix + e.stamp + platform::kPathSeparator;
    if (e.inGroup && e.future && e.stamp != newOne)
      tell(PruneNote::Kind::NotCounted, folder, "its time lies in the future");
    else if (e.inGroup && e.whole == PruneEntry::Whole::No)
      tell(PruneNote::Kind::NotCounted, folder,
           "its record lists files it no longer holds: " + e.notWhole);
  }

  // Oldest first: a removal that fails leaves the newer ones.
  for (std::size_t i = entries.size(); i-- > 0;) {
    const PruneVerdict& verdict = verdicts[i];
    if (!verdict.remove) continue;
    if (stop != nullptr && stop->Requested()) throw platform::Interrupted(stop->Reason());
    const std::string& stamp = verdict.stamp;
    const std::string folder = prefix + stamp + platform::kPathSeparator;
    // A mount inside (a bind mount, a share) is not ours to empty: the
    // folder is refused whole before anything in it is touched.
    if (const std::optional<std::string> mount = platform::MountWithin(root, prefix + stamp)) {
      tell(PruneNote::Kind::Refused, folder, "it holds the mount \"" + *mount + "\"");
      continue;
    }
    if (dryRun) {
      result.removed.push_back(folder);
      tell(PruneNote::Kind::Removed, folder, verdict.reason);
      continue;
    }
    try {
      // A job that writes into it, reads from it or shares its files keeps
      // it: asked without waiting.
      std::optional<platform::FolderLock> lock =
          platform::FolderLock::TryTake(folder, platform::LockMode::Exclusive);
      if (!lock) {
        tell(PruneNote::Kind::Kept, folder, "another job is using it");
        continue;
      }
      // Under the lock, the record must still say what the decision read.
      const RecordReading again = ReadRecordHeader(folder);
      const BackupRecord& before = records[i];
      const bool same = again.status == RecordStatus::Read && again.record.state == before.state &&
                        again.record.started == before.started &&
                        (before.state == RecordState::BeingRemoved ||
                         (InGroup(again.record, group) && !StartsAfter(again.record, tomorrow)));
      if (!same) {
        tell(PruneNote::Kind::Kept, folder, "its record changed since this pruning read it");
        continue;
      }
      if (again.record.state != RecordState::BeingRemoved) MarkBeingRemoved(folder, again.record);
      RemoveMarked(prefix, stamp, *lock, stop);
    } catch (const platform::Interrupted&) {
      throw;
    } catch (const std::exception& e) {
      ++result.failed;
      tell(PruneNote::Kind::Failed, folder, platform::ErrorBoxText(e));
      continue;
    }
    result.removed.push_back(folder);
    tell(PruneNote::Kind::Removed, folder, verdict.reason);
  }
  return result;
}

std::vector<std::string> CompleteBackupsOf(std::string_view root, const BackupGroup& group) {
  std::vector<std::string> complete;
  try {
    const std::string prefix = TargetPrefix(root);
    for (const std::string& stamp : BackupStamps(root)) {
      const std::string folder = prefix + stamp + platform::kPathSeparator;
      const RecordReading reading = ReadRecord(folder, nullptr);
      if (reading.status == RecordStatus::Read && InGroup(reading.record, group) &&
          StateOf(reading, folder) == BackupState::Complete)
        complete.push_back(folder);
    }
  } catch (const std::exception&) {
    // A root that cannot be read names none.
  }
  return complete;
}

std::string_view FindingWord(RecordFinding finding) {
  switch (finding) {
    case RecordFinding::Missing:
      return "missing";
    case RecordFinding::Damaged:
      return "damaged";
    case RecordFinding::Extra:
      return "extra";
    case RecordFinding::Unmatched:
      return "unmatched";
  }
  return "damaged";
}

namespace {

// The regular files below `folder` (a folder prefix), links neither
// followed nor counted, temporary files of ours left out.
std::size_t CountFilesBelow(const std::string& folder, const platform::StopToken* stop) {
  if (stop != nullptr && stop->Requested()) throw platform::Interrupted(stop->Reason());
  std::size_t count = 0;
  for (const platform::DirectoryEntry& entry : platform::ReadDirectory(folder)) {
    if (entry.isLink || platform::IsTemporaryName(entry.name)) continue;
    if (entry.isDirectory)
      count += CountFilesBelow(folder + entry.name + platform::kPathSeparator, stop);
    else
      ++count;
  }
  return count;
}

}  // namespace

int CategoryOfPath(std::string_view path) {
  const std::size_t slash = path.find('/');
  // Without a slash this is the whole path. A folder category needs the slash and the other kinds
  // need its absence: "pad/a/b" gives 7 and "user.ini" gives 12, while "pad" alone and
  // "sub/user.ini" give 0. "gs_bak/x" gives 0 too, as category 4 is matched by its file names
  // only.
  const std::string_view first = path.substr(0, slash);
  for (const Category& category : Categories()) {
    switch (category.Kind) {
      case ItemKind::Folder:
        if (slash != std::string_view::npos && first == category.Folder) return category.Number;
        break;
      case ItemKind::Files:
        if (slash == std::string_view::npos)
          for (std::string_view name : category.FileNames())
            if (name == first) return category.Number;
        break;
      case ItemKind::Pattern:
        if (slash == std::string_view::npos && platform::MatchesMask(first, category.Pattern))
          return category.Number;
        break;
    }
  }
  return 0;
}

namespace {

// The regular files below a backup folder (a folder prefix) in path order:
// the byte order of their paths relative to it with '/' between names, the
// order of a record's file lines. Links are neither followed nor listed; the
// record's own files at the top and temporary files of ours are left out.
// Holds the entries of the folders it is in, not the tree.
class FilesInPathOrder {
 public:
  FilesInPathOrder(std::string folder, const platform::StopToken* stop)
      : folder_(std::move(folder)), stop_(stop) {
    Enter({});
  }

  // The next path; nullopt after the last. Raises what reading a folder
  // raises.
  std::optional<std::string> Next() {
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.names.size()) {
        levels_.pop_back();
        continue;
      }
      std::string path = level.prefix + level.names[level.next++];
      if (path.back() != '/') return path;
      Enter(std::move(path));
    }
    return std::nullopt;
  }

 private:
  struct Level {
    std::string prefix;              // relative, ending in '/'; empty at the top
    std::vector<std::string> names;  // a folder's with '/' after it, sorted so
    std::size_t next = 0;
  };

  void Enter(std::string prefix) {
    if (stop_ != nullptr && stop_->Requested()) throw platform::Interrupted(stop_->Reason());
    Level level;
    level.prefix = std::move(prefix);
    for (platform::DirectoryEntry& entry :
         platform::ReadDirectory(folder_ + platform::NativePath(level.prefix))) {
      if (entry.isLink || platform::IsTemporaryName(entry.name)) continue;
      if (level.prefix.empty() && IsRecordFileName(entry.name)) continue;
      // "a/" sorts among the names as every path below "a" does.
      if (entry.isDirectory) entry.name += '/';
      level.names.push_back(std::move(entry.name));
    }
    std::sort(level.names.begin(), level.names.end());
    levels_.push_back(std::move(level));
  }

  const std::string folder_;
  const platform::StopToken* const stop_;
  std::vector<Level> levels_;
};

// The lines of the hashes file of backup folder `b` that `wanted` takes, in
// the file's order, read on a thread of their own a few thousand lines
// ahead of the one who takes them (Next), so that they are merged with the
// record's lines as both are read, neither held whole.
class HashesAhead {
 public:
  HashesAhead(std::string b, std::function<bool(std::string_view)> wanted)
      : thread_([this, b = std::move(b), wanted = std::move(wanted)] { Read(b, wanted); }) {}

  ~HashesAhead() {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
    }
    room_.notify_one();
    thread_.join();
  }
  HashesAhead(const HashesAhead&) = delete;
  HashesAhead& operator=(const HashesAhead&) = delete;

  // The next line; nullopt after the last.
  std::optional<HashedFile> Next() {
    if (taken_ == taking_.size()) {
      taking_.clear();
      taken_ = 0;
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return !chunks_.empty() || ended_; });
      if (chunks_.empty()) return std::nullopt;
      taking_ = std::move(chunks_.front());
      chunks_.pop_front();
      lock.unlock();
      room_.notify_one();
    }
    return std::move(taking_[taken_++]);
  }

  // How the reading ended; once Next said there are no more.
  RecordReading Reading() {
    const std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
    return reading_;
  }

 private:
  static constexpr std::size_t kChunk = 2048;
  static constexpr std::size_t kChunksAhead = 4;
  struct Closed {};  // the taker went: the reading stops

  void Read(const std::string& b, const std::function<bool(std::string_view)>& wanted) {
    RecordReading reading;
    std::exception_ptr failure;
    std::vector<HashedFile> chunk;
    const auto handOn = [&] {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [this] { return chunks_.size() < kChunksAhead || closed_; });
      if (closed_) throw Closed{};
      chunks_.push_back(std::move(chunk));
      lock.unlock();
      ready_.notify_one();
      chunk.clear();
    };
    try {
      reading = ReadHashes(b, [&](HashedFile&& file) {
        if (!wanted(file.path)) return;
        chunk.push_back(std::move(file));
        if (chunk.size() == kChunk) handOn();
      });
      if (!chunk.empty()) handOn();
    } catch (const Closed&) {
      return;
    } catch (...) {
      failure = std::current_exception();
    }
    {
      const std::lock_guard lock(mutex_);
      reading_ = std::move(reading);
      failure_ = failure;
      ended_ = true;
    }
    ready_.notify_one();
  }

  std::mutex mutex_;
  std::condition_variable ready_, room_;
  std::deque<std::vector<HashedFile>> chunks_;
  bool ended_ = false, closed_ = false;
  RecordReading reading_;
  std::exception_ptr failure_;
  std::vector<HashedFile> taking_;  // the taker's own
  std::size_t taken_ = 0;
  std::thread thread_;  // last: starts once the rest is made
};

}  // namespace

RecordCheck VerifyRecord(std::string_view backup, const CategorySet& chosen,
                         const std::function<void(RecordFinding, const std::string&)>& report,
                         const platform::StopToken* stop) {
  const std::string b = TargetPrefix(backup);
  platform::RequireFolder(b);
  const auto wanted = [chosen](std::string_view path) {
    const int number = CategoryOfPath(path);
    return number == 0 ? chosen.all() : chosen.test(static_cast<std::size_t>(number - 1));
  };
  const auto refuse = [&b](const std::string& why) {
    throw platform::Failure(platform::FailureText("Unable to verify", b, why));
  };
  // Read under its lock, shared with other readers, for the whole check:
  // nothing writes into it or removes it meanwhile. Read-only media where
  // no lock can be made are read without one, as `unlocked` says.
  std::optional<platform::FolderLock> lock;
  std::string unlocked;
  try {
    lock = platform::FolderLock::Take(b, platform::LockMode::Shared);
  } catch (const platform::FolderInUse&) {
    refuse(std::string(platform::kMsgFolderInUse));
  } catch (const platform::Failure& e) {
    unlocked = platform::ErrorBoxText(e);
  }

  // The record is read once, in path order. Its file lines are compared
  // with the hashes file's lines as both are read, and with the files there
  // (listed in the same order), and the copies they list are read on the
  // threads meanwhile; only what is found is kept. None of it counts until
  // the record is known to be whole: one that is not (a line that cannot be
  // read, a path outside the folder, which is never handed on) is refused
  // as no list to check.
  enum Result : unsigned char { kWhole, kMissing, kDamaged };
  std::vector<std::pair<RecordFinding, std::string>> copyFindings;
  detail::OrderedChecks<RecordedFile, Result, platform::TreeReader> copies(
      [&b] { return platform::TreeReader(b); },
      [](const RecordedFile& file, platform::TreeReader& reader) {
        switch (reader.CheckCopy(file.path, file.size, file.sha256)) {
          case platform::Comparison::Same:
            return kWhole;
          case platform::Comparison::SecondMissing:
            return kMissing;
          default:
            return kDamaged;
        }
      },
      [&copyFindings](RecordedFile& file, Result& result) {
        if (result != kWhole)
          copyFindings.emplace_back(
              result == kMissing ? RecordFinding::Missing : RecordFinding::Damaged,
              std::move(file.path));
      },
      stop);
  std::vector<std::string> unmatched, extras;
  std::size_t checked = 0;
  RecordReading hashes;  // Missing, unless read
  RecordReading reading;
  {
    std::optional<HashesAhead> ahead;
    if (platform::FileExists(b + std::string(kRecordHashesName))) ahead.emplace(b, wanted);
    std::optional<HashedFile> hashed = ahead ? ahead->Next() : std::nullopt;
    const auto nextHashed = [&] { hashed = ahead->Next(); };
    FilesInPathOrder there(b, stop);
    std::optional<std::string> nextThere = there.Next();
    // The files there before `path` (all of them for null) that the record
    // does not list are extra.
    const auto passThereUntil = [&](const std::string* path) {
      for (; nextThere && (path == nullptr || *nextThere <= *path); nextThere = there.Next())
        if ((path == nullptr || *nextThere != *path) && wanted(*nextThere))
          extras.push_back(std::move(*nextThere));
    };
    reading = ReadRecord(b, [&](RecordedFile&& file) {
      if (!wanted(file.path)) return;
      ++checked;
      if (ahead) {
        for (; hashed && hashed->path < file.path; nextHashed())
          unmatched.push_back(std::move(hashed->path));
        if (hashed && hashed->path == file.path) {
          if (hashed->sha256 != file.sha256) unmatched.push_back(file.path);
          nextHashed();
        } else {
          unmatched.push_back(file.path);
        }
      }
      passThereUntil(&file.path);
      copies.Add(std::move(file));
    });
    if (ahead) {
      for (; hashed; nextHashed()) unmatched.push_back(std::move(hashed->path));
      hashes = ahead->Reading();
    }
    if (reading.status == RecordStatus::Read) passThereUntil(nullptr);
  }
  if (hashes.status == RecordStatus::Unreadable)
    refuse("its hashes file cannot be read: " + hashes.problem);
  if (reading.status == RecordStatus::Missing) refuse("the folder holds no backup record");
  if (reading.status != RecordStatus::Read) refuse("its record cannot be read: " + reading.problem);
  RecordCheck check;
  check.unlocked = std::move(unlocked);
  check.state = StateOf(reading, b);
  check.record = std::move(reading.record);
  check.checked = checked;

  // The findings in path order: the record's files, ...
  copies.Finish();
  for (const auto& [finding, path] : copyFindings) {
    ++(finding == RecordFinding::Missing ? check.missing : check.damaged);
    report(finding, path);
  }

  // ... the disagreements of the hashes file, which says what the record
  // says (sha256sum -c checks the same files against the same hashes; one
  // written before the record ended is not there while it is in
  // progress), ...
  if (check.record.state != RecordState::InProgress) {
    if (hashes.status == RecordStatus::Missing) {
      ++check.missing;
      report(RecordFinding::Missing, std::string(kRecordHashesName));
    } else if (hashes.status == RecordStatus::Unknown) {
      ++check.unmatched;
      report(RecordFinding::Unmatched, std::string(kRecordHashesName));
    }
    if (hashes.status != RecordStatus::Missing)
      for (const std::string& path : unmatched) {
        ++check.unmatched;
        report(RecordFinding::Unmatched, path);
      }
  }
  // ... and the files that it does not list.
  for (const std::string& path : extras) {
    ++check.extra;
    report(RecordFinding::Extra, path);
  }
  return check;
}

std::string_view DifferenceWord(platform::Difference difference) {
  switch (difference) {
    case platform::Difference::Missing:
      return "missing";
    case platform::Difference::Differs:
      return "differs";
    case platform::Difference::Extra:
      return "extra";
  }
  // As in FindingWord, only a value outside the enumerators gets here.
  return "differs";
}

std::size_t Verify(std::string_view backup, std::string_view source, const CategorySet& chosen,
                   const std::function<void(platform::Difference, const std::string&)>& report,
                   const platform::StopToken* stop, std::size_t* backupFiles) {
  using platform::Difference;
  const std::string b = TargetPrefix(backup);
  const std::string s = TargetPrefix(source);
  platform::RequireFolder(backup);
  platform::RequireFolder(source);

  // The comparisons of the trees run on the default threads and stop with
  // the caller's stop.
  struct CompareJob final : platform::FileJob {
    const platform::StopToken* stop;
    const platform::StopToken* Stop() const override { return stop; }
  } job;
  job.stop = stop;

  std::size_t differences = 0;
  const auto found = [&](Difference difference, const std::string& path) {
    ++differences;
    report(difference, path);
  };
  std::size_t counted = 0;  // the backup's files compared
  // One file the backup takes by its name.
  const auto compareFile = [&](const std::string& name) {
    switch (platform::CompareFiles(s + name, b + name)) {
      case platform::Comparison::Same:
        ++counted;
        break;
      case platform::Comparison::BothMissing:
        break;
      case platform::Comparison::Differ:
        ++counted;
        found(Difference::Differs, name);
        break;
      case platform::Comparison::FirstMissing:
        ++counted;
        found(Difference::Extra, name);
        break;
      case platform::Comparison::SecondMissing:
        found(Difference::Missing, name);
        break;
    }
  };

  for (const Category& category : Categories()) {
    if (!chosen.test(static_cast<std::size_t>(category.Number - 1))) continue;
    if (stop != nullptr && stop->Requested()) throw platform::Interrupted(stop->Reason());
    switch (category.Kind) {
      case ItemKind::Files:
        for (std::string_view name : category.FileNames()) compareFile(std::string(name));
        break;
      case ItemKind::Folder: {
        const std::string name(category.Folder);
        const bool inSource = platform::DirectoryExists(s + name);
        const bool inBackup = platform::DirectoryExists(b + name);
        if (inSource && inBackup) {
          platform::CompareTrees(s + name, b + name, &job,
                                 [&](Difference difference, const std::string& relative) {
                                   found(difference, name + platform::kPathSeparator + relative);
                                 });
          if (backupFiles != nullptr)
            counted += CountFilesBelow(b + name + platform::kPathSeparator, stop);
        } else if (inSource || inBackup) {
          // A folder on one side only, or a file in its place on the other.
          const std::string other = inSource ? b + name : s + name;
          if (platform::FileExists(other))
            found(Difference::Differs, name);
          else
            found(inSource ? Difference::Missing : Difference::Extra,
                  name + platform::kPathSeparator);
          if (backupFiles != nullptr)
            counted += inBackup ? CountFilesBelow(b + name + platform::kPathSeparator, stop)
                       : platform::FileExists(b + name) ? 1
                                                        : 0;
        }
        break;
      }
      case ItemKind::Pattern: {
        std::vector<std::string> names;
        for (const std::string* folder : {&s, &b})
          for (const std::string& path : platform::ListFiles(*folder, category.Pattern))
            names.push_back(platform::ExtractFileName(path));
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        for (const std::string& name : names) compareFile(name);
        break;
      }
    }
  }
  if (backupFiles != nullptr) *backupFiles = counted;
  return differences;
}

}  // namespace maintenance
