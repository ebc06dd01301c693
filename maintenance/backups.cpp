#include "maintenance/backups.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "maintenance/jobs.h"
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

namespace {

// The regular files below `folder` (a folder prefix), relative to it with
// '/', links neither followed nor listed, the record's own files at the top
// and temporary files of ours left out.
void ListFilesBelow(const std::string& folder, const std::string& relative,
                    std::vector<std::string>& files, const platform::StopToken* stop) {
  if (stop != nullptr && stop->Requested()) throw platform::Interrupted(stop->Reason());
  for (const platform::DirectoryEntry& entry : platform::ReadDirectory(folder + relative)) {
    if (entry.isLink || platform::IsTemporaryName(entry.name)) continue;
    if (relative.empty() && IsRecordFileName(entry.name)) continue;
    const std::string path = relative + entry.name;
    if (entry.isDirectory)
      ListFilesBelow(folder, path + platform::kPathSeparator, files, stop);
    else
      files.push_back(platform::PortablePath(path));
  }
}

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

// Reads each file of `files` whole on the default threads, each taking the
// next, and says which are missing or have another size or SHA-256; raises
// the first failure in their order.
enum Result : unsigned char { kWhole, kMissing, kDamaged };
std::vector<Result> CheckCopies(const std::string& b, const std::vector<RecordedFile>& files,
                                const platform::StopToken* stop) {
  std::vector<Result> results(files.size(), kWhole);
  std::atomic<std::size_t> next{0};
  std::mutex failureMutex;
  std::size_t failedAt = files.size();
  std::exception_ptr failure;
  const auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= files.size()) return;
      if (stop != nullptr && stop->Requested()) return;
      const std::string path = b + platform::NativePath(files[i].path);
      try {
        if (!platform::FileExists(path)) {
          results[i] = kMissing;
          continue;
        }
        const platform::FileDigest digest = platform::DigestFile(path);
        if (digest.size != files[i].size || digest.sha256 != files[i].sha256) results[i] = kDamaged;
      } catch (...) {
        const std::lock_guard lock(failureMutex);
        if (i < failedAt) {
          failedAt = i;
          failure = std::current_exception();
        }
      }
    }
  };
  std::vector<std::thread> threads;
  const unsigned count =
      std::min<std::size_t>(platform::DefaultCopyThreads(), std::max<std::size_t>(files.size(), 1));
  try {
    for (unsigned i = 1; i < count; ++i) threads.emplace_back(work);
  } catch (const std::system_error&) {
    // With the threads there are.
  }
  work();
  for (std::thread& thread : threads) thread.join();
  if (stop != nullptr && stop->Requested()) throw platform::Interrupted(stop->Reason());
  if (failure) std::rethrow_exception(failure);
  return results;
}

// The files a verify reads at once: the record is streamed, never held.
constexpr std::size_t kVerifyBatch = 4096;

}  // namespace

RecordCheck VerifyRecord(std::string_view backup, const CategorySet& chosen,
                         const std::function<void(RecordFinding, const std::string&)>& report,
                         const platform::StopToken* stop) {
  const std::string b = TargetPrefix(backup);
  platform::RequireFolder(b);
  const auto wanted = [&chosen](std::string_view path) {
    const int number = CategoryOfPath(path);
    return number == 0 ? chosen.all() : chosen.test(static_cast<std::size_t>(number - 1));
  };
  const auto refuse = [&b](const std::string& why) {
    throw platform::Failure(platform::FailureText("Unable to verify", b, why));
  };

  // The hashes file's lines of the chosen files, in its order.
  std::vector<HashedFile> hashed;
  const RecordReading hashes = ReadHashes(b, [&](HashedFile&& file) {
    if (wanted(file.path)) hashed.push_back(std::move(file));
  });
  if (hashes.status == RecordStatus::Unreadable)
    refuse("its hashes file cannot be read: " + hashes.problem);

  // First the record whole, before any file is looked at: one that is not
  // (a path outside the folder, a line that cannot be read) is never taken
  // as a list to check. Its paths are kept for the extras, and compared
  // with the hashes file's as they come: both are in path order.
  std::vector<std::string> paths;
  std::vector<std::string> unmatched;
  std::size_t nextHashed = 0;
  RecordReading reading = ReadRecord(b, [&](RecordedFile&& file) {
    if (!wanted(file.path)) return;
    for (; nextHashed < hashed.size() && hashed[nextHashed].path < file.path; ++nextHashed)
      unmatched.push_back(hashed[nextHashed].path);
    if (nextHashed < hashed.size() && hashed[nextHashed].path == file.path) {
      if (hashed[nextHashed].sha256 != file.sha256) unmatched.push_back(file.path);
      ++nextHashed;
    } else {
      unmatched.push_back(file.path);
    }
    paths.push_back(std::move(file.path));
  });
  if (reading.status == RecordStatus::Missing) refuse("the folder holds no backup record");
  if (reading.status != RecordStatus::Read) refuse("its record cannot be read: " + reading.problem);
  for (; nextHashed < hashed.size(); ++nextHashed) unmatched.push_back(hashed[nextHashed].path);
  hashed = {};
  RecordCheck check;
  check.state = StateOf(reading, b);
  check.record = std::move(reading.record);
  check.checked = paths.size();

  // Then every file it lists, read a batch at a time; the findings are told
  // in path order.
  std::vector<RecordedFile> batch;
  std::size_t seen = 0;
  const auto checkBatch = [&] {
    const std::vector<Result> results = CheckCopies(b, batch, stop);
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (results[i] == kMissing) {
        ++check.missing;
        report(RecordFinding::Missing, batch[i].path);
      } else if (results[i] == kDamaged) {
        ++check.damaged;
        report(RecordFinding::Damaged, batch[i].path);
      }
    }
    batch.clear();
  };
  const RecordReading again = ReadRecord(b, [&](RecordedFile&& file) {
    if (!wanted(file.path)) return;
    if (seen >= paths.size() || paths[seen] != file.path)
      refuse("its record changed while it was read");
    ++seen;
    batch.push_back(std::move(file));
    if (batch.size() == kVerifyBatch) checkBatch();
  });
  if (again.status != RecordStatus::Read || seen != paths.size())
    refuse("its record changed while it was read");
  checkBatch();

  // The hashes file says what the record says: sha256sum -c checks the same
  // files against the same hashes. One written before the record ended is
  // not there while it is in progress.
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

  std::vector<std::string> there;
  ListFilesBelow(b, {}, there, stop);
  std::sort(there.begin(), there.end());
  for (const std::string& path : there) {
    if (!wanted(path) || std::binary_search(paths.begin(), paths.end(), path)) continue;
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
