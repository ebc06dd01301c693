#include "maintenance/sharing.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "maintenance/backups.h"
#include "maintenance/jobs.h"
#include "platform/failure.h"

namespace maintenance {

namespace {

bool IsBaseFor(const RecordReading& reading, std::string_view host, std::string_view identity) {
  return reading.status == RecordStatus::Read && reading.record.format <= kRecordFormat &&
         reading.record.kind == RecordKind::Backup &&
         reading.record.state == RecordState::Complete &&
         SameSource(reading.record, host, identity);
}

}  // namespace

bool SourceUnchanged(const RecordedFile& recorded, const platform::FileStatus& source) {
  const SourceFields& was = recorded.source;
  return was.known && was.size == source.size && was.modified == source.modified &&
         was.changed == source.changed && was.identity == source.identity;
}

bool CopyUnchanged(const RecordedFile& recorded, const platform::FileStatus& copy) {
  return recorded.size == copy.size && recorded.modified == copy.modified &&
         recorded.copyIdentity == copy.identity;
}

std::unique_ptr<Sharing> Sharing::Open(std::string_view root, std::string_view source,
                                       const Options& options) {
  // The record names the base by its absolute path.
  const std::string prefix =
      TargetPrefix(platform::MakeAbsolute(std::string(root.empty() ? "." : root)));
  const std::string host = platform::HostName();
  const std::string identity = SourceIdentity(source);
  for (const std::string& stamp : BackupStamps(prefix)) {
    const std::string folder = prefix + stamp + platform::kPathSeparator;
    // Shared with other readers, never with a writer or a prune; the record
    // is read under the lock, which a prune takes before it marks a backup.
    std::optional<platform::FolderLock> lock;
    try {
      lock = platform::FolderLock::TryTake(folder, platform::LockMode::Shared);
    } catch (const platform::Failure&) {
      continue;  // a folder that takes no lock is no base
    }
    if (!lock) continue;
    // The header first: a backup of another source is not read further.
    const RecordReading header = ReadRecordHeader(folder);
    if (!IsBaseFor(header, host, identity)) continue;
    // Only the files whose source the record knows can be told unchanged;
    // room is made for the files the header counts (up to 16 M, whatever a
    // damaged header says).
    std::vector<RecordedFile> files;
    files.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(header.record.fileCount, 1 << 24)));
    const RecordReading reading = ReadRecord(folder, [&files](RecordedFile&& file) {
      if (file.source.known) files.push_back(std::move(file));
    });
    if (!IsBaseFor(reading, host, identity)) continue;
    // A record of a version that kept no source fields: nothing can be
    // told unchanged, and the backup is a full copy.
    if (files.empty()) return nullptr;
    // In path order as the record has them, unless it was written otherwise.
    const auto byPath = [](const RecordedFile& a, const RecordedFile& b) {
      return a.path < b.path;
    };
    if (!std::is_sorted(files.begin(), files.end(), byPath))
      std::sort(files.begin(), files.end(), byPath);
    return std::unique_ptr<Sharing>(
        new Sharing(folder, std::move(*lock), std::move(files), options));
  }
  return nullptr;
}

Sharing::Sharing(std::string base, platform::FolderLock lock, std::vector<RecordedFile> files,
                 const Options& options)
    : base_(std::move(base)), lock_(std::move(lock)), files_(std::move(files)), options_(options) {}

Sharing::~Sharing() = default;

const RecordedFile* Sharing::Find(std::string_view relative) const {
  const auto at = std::lower_bound(
      files_.begin(), files_.end(), relative,
      [](const RecordedFile& file, std::string_view path) { return file.path < path; });
  return at != files_.end() && at->path == relative ? &*at : nullptr;
}

std::optional<platform::CopyResult> Sharing::Share(std::string_view relative,
                                                   const std::string& source,
                                                   const platform::FileStatus& status,
                                                   const std::string& target) {
  Probe(platform::ExtractFilePath(target));
  if (cloneUnsupported_.load(std::memory_order_relaxed) &&
      linkUnsupported_.load(std::memory_order_relaxed))
    return std::nullopt;
  const RecordedFile* recorded = Find(relative);
  if (recorded == nullptr) return std::nullopt;
  const std::string copy = base_ + platform::NativePath(recorded->path);
  std::optional<platform::FileStatus> now;
  try {
    if (!options_.checksum) {
      // A copy whose identity the record does not know cannot be told
      // unchanged: it is copied, and the base is not blamed for it.
      if (!SourceUnchanged(*recorded, status) || recorded->copyIdentity.empty())
        return std::nullopt;
      now = platform::StatusOf(copy);
      if (!now || !CopyUnchanged(*recorded, *now)) {
        ++baseChanged_;
        return std::nullopt;
      }
    } else {
      if (status.size != recorded->size) return std::nullopt;
      now = platform::StatusOf(copy);
      // What cannot be read is left to the copy, which names it.
      if (platform::DigestFile(source).sha256 != recorded->sha256) return std::nullopt;
      if (!now || platform::DigestFile(copy).sha256 != recorded->sha256) {
        ++baseChanged_;
        return std::nullopt;
      }
    }
  } catch (const std::exception&) {
    if (!now) ++baseChanged_;
    return std::nullopt;
  }

  platform::CopyResult result{platform::CopyOutcome::Copied};
  result.source = status;
  result.digest = platform::FileDigest{recorded->size, now->modified, recorded->sha256};
  if (!cloneUnsupported_.load(std::memory_order_relaxed)) {
    const platform::ShareResult cloned =
        platform::ShareFile(copy, target, platform::Stored::Cloned);
    if (cloned.done) {
      const std::optional<platform::FileStatus> made = platform::StatusOf(target);
      result.how = platform::Stored::Cloned;
      result.identity = made ? made->identity : std::string();
      if (made) result.digest->modified = made->modified;
      ++shared_;
      return result;
    }
    if (cloned.unsupported) cloneUnsupported_.store(true, std::memory_order_relaxed);
  }
  if (linkUnsupported_.load(std::memory_order_relaxed)) return std::nullopt;
  // Below the file system's limit of names, with room for what others add.
  if (now->links >= platform::kMostLinks) {
    ++atLimit_;
    return std::nullopt;
  }
  const platform::ShareResult linked = platform::ShareFile(copy, target, platform::Stored::Linked);
  if (!linked.done) {
    if (linked.unsupported) {
      const std::lock_guard lock(mutex_);
      if (!linkUnsupported_.exchange(true)) unsupportedError_ = linked.error;
    } else {
      Refused(target, linked.error);
    }
    return std::nullopt;
  }
  result.how = platform::Stored::Linked;
  result.identity = now->identity;
  ++shared_;
  return result;
}

void Sharing::Probe(const std::string& folder) {
  // Once, before the first file: a target that makes no shares (exFAT, FAT,
  // many network shares) is told by a share of the base's hashes file, not
  // by the files (whose identities such file systems may not keep either).
  std::call_once(probed_, [&] {
    const std::string probe = base_ + std::string(kRecordHashesName);
    const platform::ShareResult clone =
        platform::ProbeShare(probe, folder, platform::Stored::Cloned);
    if (!clone.done && clone.unsupported) cloneUnsupported_.store(true);
    const platform::ShareResult link =
        platform::ProbeShare(probe, folder, platform::Stored::Linked);
    if (!link.done && link.unsupported) {
      const std::lock_guard lock(mutex_);
      linkUnsupported_.store(true);
      unsupportedError_ = link.error;
    }
  });
}

void Sharing::Refused(const std::string& target, int error) {
  ++refused_;
  const std::lock_guard lock(mutex_);
  if (firstRefusal_.empty())
    firstRefusal_ = "\"" + target + "\": " + platform::SystemErrorText(error);
}

std::vector<std::string> Sharing::Notes() const {
  std::vector<std::string> notes;
  const std::lock_guard lock(mutex_);
  const auto files = [](std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " file" : " files");
  };
  if (const std::uint64_t changed = baseChanged_.load(); changed != 0)
    notes.push_back("the backup \"" + base_ +
                    "\" was changed since it was made: " + files(changed) +
                    (changed == 1 ? " there no longer matches its record and was"
                                  : " there no longer match its record and were") +
                    " copied from the source, not shared; `verify --backup \"" + base_ +
                    "\"` tells what changed");
  if (linkUnsupported_.load() && cloneUnsupported_.load())
    notes.push_back("the file system of \"" + base_ + "\" makes no hard links (" +
                    platform::SystemErrorText(unsupportedError_) +
                    "): every backup there is a full copy");
  if (const std::uint64_t limit = atLimit_.load(); limit != 0)
    notes.push_back(files(limit) + " of \"" + base_ +
                    "\" reached the most links a file gets and were copied");
  if (const std::uint64_t refused = refused_.load(); refused != 0)
    notes.push_back(files(refused) + " could not be shared and were copied (" + firstRefusal_ +
                    ")");
  return notes;
}

}  // namespace maintenance
