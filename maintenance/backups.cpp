#include "maintenance/backups.h"

#include <algorithm>
#include <atomic>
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

int Digits(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The stamp of a backup given as a path or folder prefix: its last name.
std::string StampOf(std::string_view path) {
  std::string p(path);
  while (!p.empty() && platform::ExtractFilePath(p) == p) p.pop_back();  // final separators
  return platform::ExtractFileName(p);
}

// The stamped backups directly in `root`, newest first, without what is in
// them.
std::vector<std::string> Stamps(std::string_view root) {
  platform::RequireFolder(root);
  std::vector<std::string> stamps;
  for (const platform::DirectoryEntry& entry : platform::ReadDirectory(root))
    if (entry.isDirectory && !entry.isLink && IsBackupStamp(entry.name))
      stamps.push_back(entry.name);
  // Fourteen digits each: the order of the texts is that of the times.
  std::sort(stamps.begin(), stamps.end(), std::greater<>());
  return stamps;
}

}  // namespace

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
  for (std::string& stamp : Stamps(root)) {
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
      info.record = std::move(reading.record);
    } else {
      // Without a record, what is there: one folder inside that cannot be
      // read makes this backup unreadable, not the list.
      try {
        info.categories = PresentCategories(info.folder);
        const platform::TreeSize size = platform::MeasureTree(info.folder);
        info.files = size.files;
        info.bytes = size.bytes;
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

PruneResult PruneBackups(std::string_view root, int keep, std::string_view justMade,
                         std::string_view host, std::string_view sourceIdentity,
                         const std::function<void(const PruneNote&)>& note, bool dryRun,
                         const platform::StopToken* stop) {
  if (keep < 1) keep = 1;
  const std::string prefix = TargetPrefix(root);
  const std::string newOne = StampOf(justMade);
  PruneResult result;

  struct Candidate {
    std::string stamp;
    BackupState state;
  };
  // Newest first, as the stamps sort: only the backups of this source that
  // a record of ours says what they are.
  std::vector<Candidate> ours;
  for (const std::string& stamp : Stamps(root)) {
    if (stamp == newOne) continue;
    const std::string folder = prefix + stamp + platform::kPathSeparator;
    const RecordReading reading = ReadRecordHeader(folder);
    if (reading.status != RecordStatus::Read || reading.record.format > kRecordFormat) {
      ++result.withoutRecord;
      continue;
    }
    if (reading.record.kind != RecordKind::Backup ||
        !SameSource(reading.record, host, sourceIdentity))
      continue;
    const BackupState state = StateOf(reading, folder);
    if (state == BackupState::InProgress) continue;
    // A complete one counts only when its record is whole past its header
    // (every file line read, every path inside the folder).
    if (state == BackupState::Complete &&
        ReadRecord(folder, nullptr).status != RecordStatus::Read) {
      ++result.withoutRecord;
      continue;
    }
    ours.push_back({stamp, state});
  }

  // The new backup is the first complete one kept.
  std::size_t completeKept = 1;
  std::string oldestKept = newOne;
  std::vector<std::pair<std::string, std::string>> going;  // stamp, reason
  for (const Candidate& candidate : ours) {
    if (candidate.state != BackupState::Complete) continue;
    if (completeKept < static_cast<std::size_t>(keep)) {
      ++completeKept;
      oldestKept = std::min(oldestKept, candidate.stamp);
    } else {
      going.emplace_back(candidate.stamp, "complete, beyond the newest " + std::to_string(keep));
    }
  }
  for (const Candidate& candidate : ours)
    if (candidate.state != BackupState::Complete && candidate.stamp < oldestKept)
      going.emplace_back(candidate.stamp, std::string(StateWord(candidate.state)) +
                                              ", older than the oldest complete backup kept");
  std::sort(going.begin(), going.end());  // oldest first: a failure leaves the newer ones

  for (const auto& [stamp, reason] : going) {
    if (stop != nullptr && stop->Requested()) throw platform::Interrupted(stop->Reason());
    const std::string folder = prefix + stamp + platform::kPathSeparator;
    // A mount inside (a bind mount, a share) is not ours to empty: the
    // folder is refused whole before anything in it is touched.
    if (const std::optional<std::string> mount = platform::MountWithin(root, prefix + stamp)) {
      if (note) note({PruneNote::Kind::Refused, folder, "it holds the mount \"" + *mount + "\""});
      continue;
    }
    // A job that began to write into it since (a typed target) keeps it.
    if (platform::FolderLock::Held(folder)) continue;
    if (!dryRun) platform::DeleteTree(prefix + stamp);
    result.removed.push_back(folder);
    if (note) note({PruneNote::Kind::Removed, folder, reason});
  }
  return result;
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

int CategoryOfPath(std::string_view path) {
  const std::size_t slash = path.find('/');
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

  // The record is read once, in path order. Its file lines are compared
  // with the hashes file's lines as both are read, and with the files there
  // (listed in the same order), and the copies they list are read on the
  // threads meanwhile; only what is found is kept. None of it counts until
  // the record is known to be whole: one that is not (a line that cannot be
  // read, a path outside the folder, which is never handed on) is refused
  // as no list to check.
  enum Result : unsigned char { kWhole, kMissing, kDamaged };
  std::vector<std::pair<RecordFinding, std::string>> copyFindings;
  detail::OrderedChecks<RecordedFile, Result> copies(
      [&b](const RecordedFile& file) {
        const std::optional<platform::FileDigest> digest =
            platform::DigestFileIfThere(b + platform::NativePath(file.path));
        if (!digest) return kMissing;
        return digest->size != file.size || digest->sha256 != file.sha256 ? kDamaged : kWhole;
      },
      [&copyFindings](RecordedFile& file, Result& result) {
        if (result != kWhole)
          copyFindings.emplace_back(
              result == kMissing ? RecordFinding::Missing : RecordFinding::Damaged,
              std::move(file.path));
      },
      stop);
  std::vector<std::string> unmatched, extras;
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
  check.state = StateOf(reading, b);
  check.record = std::move(reading.record);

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
  return "differs";
}

std::size_t Verify(std::string_view backup, std::string_view source, const CategorySet& chosen,
                   const std::function<void(platform::Difference, const std::string&)>& report,
                   const platform::StopToken* stop) {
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
  // One file the backup takes by its name.
  const auto compareFile = [&](const std::string& name) {
    switch (platform::CompareFiles(s + name, b + name)) {
      case platform::Comparison::Same:
      case platform::Comparison::BothMissing:
        break;
      case platform::Comparison::Differ:
        found(Difference::Differs, name);
        break;
      case platform::Comparison::FirstMissing:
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
        } else if (inSource || inBackup) {
          // A folder on one side only, or a file in its place on the other.
          const std::string other = inSource ? b + name : s + name;
          if (platform::FileExists(other))
            found(Difference::Differs, name);
          else
            found(inSource ? Difference::Missing : Difference::Extra,
                  name + platform::kPathSeparator);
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
  return differences;
}

}  // namespace maintenance
