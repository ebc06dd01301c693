#pragma once

// The sharing of unchanged files between the backups of one root: which
// earlier backup a new one shares with (its base), which files did not
// change since the base was made, and how each such file is shared (a
// clone, else a hard link, else it is copied). The copies ask it for each
// file before they copy it (JobFiles::StoreFile); it knows nothing of the
// copy pool, and the copy pool nothing of it.
//
// The base is the newest backup in the root whose record says complete, of
// the same host and source, kind backup, whose lock this job could take
// shared: held for as long as the object lives, so that no prune removes
// the base while files are linked from it; the caller ends the object before
// its own prune. Every backup stays a plain folder; shared files are one
// file on disk (a link) or share blocks (a clone).

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance/record.h"
#include "platform/files.h"
#include "platform/record_files.h"

namespace maintenance {

// Whether the source file, as it is now, is the one the base recorded as
// the source of its copy: the same size, modification time (to the
// nanosecond), change time and identity, where the record and the system
// keep them. A record without source fields matches nothing.
bool SourceUnchanged(const RecordedFile& recorded, const platform::FileStatus& source);

// Whether the base's copy is still as its record gives it: the same size,
// modification time and identity (nobody wrote into the backup since).
bool CopyUnchanged(const RecordedFile& recorded, const platform::FileStatus& copy);

class Sharing {
 public:
  struct Options {
    // Compare by content: the source and the base's copy are both read and
    // hashed, and a file is shared only where both have the hash the base's
    // record gives.
    bool checksum = false;
  };

  // The base for a backup from `source` (as typed) into a new folder of
  // `root` on this host: nullptr when there is none (no complete backup of
  // this source, none whose lock can be shared, none whose record gives the
  // source fields): then the backup is a full copy. A backup whose record
  // cannot be read is passed over; raises only what listing `root` raises.
  static std::unique_ptr<Sharing> Open(std::string_view root, std::string_view source,
                                       const Options& options);

  ~Sharing();
  Sharing(const Sharing&) = delete;
  Sharing& operator=(const Sharing&) = delete;

  // The base as a folder prefix.
  const std::string& Base() const { return base_; }

  // Puts the file `relative` of the backup ('/' between names) in place at
  // `target` by sharing the base's copy of it, when the source file at
  // `source` (whose status, read just before, is `status`) did not change
  // since the base was made and the base's copy did not either; nullopt
  // when it must be copied instead (then nothing was written). On any
  // thread; never raises.
  std::optional<platform::CopyResult> Share(std::string_view relative, const std::string& source,
                                            const platform::FileStatus& status,
                                            const std::string& target);

  // What the user should hear once the copies are done, one line each: the
  // base found changed since it was made, a target that makes no shares
  // (every backup there a full copy), files whose share was refused and
  // which were copied.
  std::vector<std::string> Notes() const;

  // Whether files may still be shared: false once the target was found to
  // make neither clones nor links (then every file is copied).
  bool MayShare() const {
    return !(cloneUnsupported_.load(std::memory_order_relaxed) &&
             linkUnsupported_.load(std::memory_order_relaxed));
  }

  // The files shared so far.
  std::uint64_t SharedFiles() const { return shared_.load(); }

 private:
  Sharing(std::string base, platform::FolderLock lock, std::vector<RecordedFile> files,
          const Options& options);

  const RecordedFile* Find(std::string_view relative) const;
  void Probe(const std::string& folder);
  void Refused(const std::string& target, int error);

  std::string base_;
  platform::FolderLock lock_;
  std::vector<RecordedFile> files_;  // of the base, with source fields, in path order
  Options options_;

  std::once_flag probed_;
  std::atomic<bool> cloneUnsupported_{false};
  std::atomic<bool> linkUnsupported_{false};
  std::atomic<std::uint64_t> shared_{0};
  std::atomic<std::uint64_t> baseChanged_{0};
  std::atomic<std::uint64_t> atLimit_{0};
  std::atomic<std::uint64_t> refused_{0};
  mutable std::mutex mutex_;
  int unsupportedError_ = 0;  // under mutex_
  std::string firstRefusal_;  // under mutex_: "path": reason
};

}  // namespace maintenance
