// The file layer on Linux. Paths are bytes; '/' is the only separator.

#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/common/native.h"
#include "platform/common/path_rules.h"
#include "platform/files.h"
#include "platform/linux/posix.h"

namespace platform {

using posix::UniqueDir;
using posix::UniqueFd;

const char kPathSeparator = '/';

namespace {

std::string CurrentFolder() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    if (errno != ERANGE) throw Failure(SystemErrorText(errno));
    buffer.resize(buffer.size() * 2);
  }
}

bool IsMissingError(int error) { return error == ENOENT || error == ENOTDIR; }

void AppendUtf8(std::string& text, char32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
    return;
  }
  const int trailing = code < 0x800 ? 1 : code < 0x10000 ? 2 : 3;
  static constexpr unsigned char kLead[] = {0, 0xC0, 0xE0, 0xF0};
  text += static_cast<char>(kLead[trailing] | (code >> (6 * trailing)));
  for (int k = trailing - 1; k >= 0; --k)
    text += static_cast<char>(0x80 | ((code >> (6 * k)) & 0x3F));
}

// What unlink(path) would meet, as far as can be known without trying: 0 (and
// the entry's size in *size, never null), or the error code; ENOENT for a
// missing entry.
int DeleteCheck(const std::string& path, std::uint64_t* size) {
  struct stat st;  // the entry itself: a link goes, never what it points to
  if (::lstat(path.c_str(), &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  // Deleting writes the folder that holds the entry.
  if (const int error = native::WriteCheck(ExtractFilePath(path)); error != 0) return error;
  *size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

// A large file is copied in steps of this size: a copy hashed beside its
// writing is hashed a step behind it, so the hashing that ends the file is
// left less to do once the copy ends.
constexpr off_t kCopyStep = 4 << 20;

// What a large copy wrote is handed to the disk in runs of this size, each
// as soon as it is copied.
constexpr off_t kWriteBackStep = 32 << 20;

// A file smaller than this is handed to the disk with many others: the copy
// pool syncs the target's file system every few megabytes copied.
constexpr off_t kWriteBackAlone = 1 << 20;

// The backup syncs the target before it reports done. What a copy of a large
// file wrote is handed to the disk at once (without waiting for it), so the
// disk writes while the other copies go on rather than all of it at that
// sync; where the file system cannot, the sync does it all. Small files are
// not handed over one by one, which would cost a write to the disk of each,
// under its folder's lock: they go in the batches.
void StartWriting(int out, off_t from, off_t length) {
  if (from == 0 && length < kWriteBackAlone) return;
  ::sync_file_range(out, from, length, SYNC_FILE_RANGE_WRITE);
}

// What befell a copy on its way: the errno of the side that failed.
struct CopyErrors {
  int read = 0;
  int write = 0;

  bool None() const { return read == 0 && write == 0; }
};

// The digest of a copy read back from it while it is being written, on a
// thread of its own: told how far the copy is final (its bytes written, the
// holes before them left), it reads the copy's own bytes up to there and
// hashes them, so that a large file is hashed beside its copy instead of
// after it. The copy's holes read as the zeros they hold.
class DigestBeside {
 public:
  // Copies of at least this size are hashed beside, where there is a core
  // for it; smaller ones are read back once complete (DigestOfCopy).
  static constexpr off_t kFrom = off_t{8} << 20;

  explicit DigestBeside(int copy) : copy_(copy) { Start(); }
  ~DigestBeside() { Stop(); }
  DigestBeside(const DigestBeside&) = delete;
  DigestBeside& operator=(const DigestBeside&) = delete;

  // The copy's bytes before `end` are final. The copy waits here while the
  // hashing is more than kAhead behind: where the copies and their hashing
  // share the cores, a copy that runs far ahead takes the time of the
  // hashing that ends the file (SHA-256 is the slower of the two).
  void FinalUpTo(off_t end) {
    {
      std::unique_lock lock(mutex_);
      if (end <= final_) return;
      final_ = end;
      more_.notify_one();
      caughtUp_.wait(lock, [this] { return final_ - hashed_ <= kAhead || hashEnded_; });
    }
  }

  // The copy starts again from nothing: what was hashed goes.
  void Restart() {
    Stop();
    Start();
  }

  // The digest of the whole copy, which ends at `own`'s size; raises naming
  // `target` where the copy could not be read.
  FileDigest Finish(const struct stat& own, const std::string& target) {
    {
      const std::lock_guard lock(mutex_);
      final_ = own.st_size;
      ended_ = true;
    }
    more_.notify_one();
    thread_.join();
    if (error_ != 0) RaiseOperationFailure(kOpRead, target, error_);
    FileDigest digest;
    digest.size = static_cast<std::uint64_t>(read_);
    digest.sha256 = sha256_->Final();
    digest.modified =
        static_cast<std::int64_t>(own.st_mtim.tv_sec) * 1000000000 + own.st_mtim.tv_nsec;
    return digest;
  }

 private:
  void Start() {
    final_ = read_ = hashed_ = hashedTold_ = 0;
    ended_ = stopping_ = hashEnded_ = false;
    error_ = 0;
    sha256_ = std::make_unique<posix::Sha256Stream>();
    thread_ = std::thread([this] { Hash(); });
  }

  void Stop() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    more_.notify_one();
    thread_.join();
  }

  void Hash() {
    // However it ends, a copy waiting for it goes on.
    struct Ended {
      DigestBeside& beside;
      ~Ended() {
        {
          const std::lock_guard lock(beside.mutex_);
          beside.hashEnded_ = true;
        }
        beside.caughtUp_.notify_all();
      }
    } ended{*this};
    std::vector<char> buffer(1 << 20);
    for (;;) {
      off_t until;
      {
        std::unique_lock lock(mutex_);
        more_.wait(lock, [this] { return stopping_ || final_ > read_ || ended_; });
        if (stopping_ || (ended_ && read_ >= final_)) return;
        until = final_;
      }
      while (read_ < until) {
        const ssize_t n =
            ::pread(copy_, buffer.data(),
                    static_cast<size_t>(std::min<off_t>(until - read_, 1 << 20)), read_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          // Nothing where the copy was said to be final: it went short.
          const std::lock_guard lock(mutex_);
          error_ = n < 0 ? errno : EIO;
          return;
        }
        sha256_->Update(buffer.data(), static_cast<std::size_t>(n));
        read_ += n;
        if (read_ - hashedTold_ >= kAhead / 4 || read_ == until) {
          {
            const std::lock_guard lock(mutex_);
            hashed_ = hashedTold_ = read_;
          }
          caughtUp_.notify_all();
        }
      }
    }
  }

  static constexpr off_t kAhead = off_t{16} << 20;

  const int copy_;
  std::mutex mutex_;
  std::condition_variable more_, caughtUp_;
  off_t final_ = 0;   // under mutex_
  off_t hashed_ = 0;  // under mutex_: as far as the hashing told
  bool ended_ = false, stopping_ = false, hashEnded_ = false;  // under mutex_
  off_t read_ = 0;        // the hashing thread's, then Finish's
  off_t hashedTold_ = 0;  // the hashing thread's: the last it told
  int error_ = 0;
  std::unique_ptr<posix::Sha256Stream> sha256_;
  std::thread thread_;
};

// Where a copy's bytes go, and who hears of them: the bytes written are
// added to *written (never null), told to `job` (may be null) a chunk at a
// time, and to `beside` (may be null) as final.
struct ContentCopy {
  int in;
  int out;
  off_t* written;
  FileJob* job;
  CopyErrors* errors;
  DigestBeside* beside = nullptr;
  bool inKernel = true;  // until the file systems refuse copy_file_range

  // Bytes [at, at + n) were written.
  void Wrote(off_t at, ssize_t n) {
    *written += n;
    if (job != nullptr) job->BytesCopied(n);
    if (beside != nullptr) beside->FinalUpTo(at + n);
  }
};

// Copies bytes [from, to) of the source to the same place in the copy: in
// the kernel where it can, with pread/pwrite where the file systems refuse
// that before the first byte of the file is written. Returns where it
// stopped: `to`, or before it when the source shrank meanwhile; -1 with the
// errno of the failing side in copy->errors.
off_t CopyRange(ContentCopy* copy, off_t from, off_t to) {
  off_t at = from;
  off_t handed = from;  // what was written before this is handed to the disk
  const auto handOver = [&](bool all) {
    if (at - handed < (all ? 1 : kWriteBackStep)) return;
    StartWriting(copy->out, handed, at - handed);
    handed = at;
  };
  while (copy->inKernel && at < to) {
    off_t in = at, out = at;
    ssize_t n = ::copy_file_range(copy->in, &in, copy->out, &out,
                                  static_cast<size_t>(std::min<off_t>(to - at, kCopyStep)), 0);
    if (n > 0) {
      at += n;
      handOver(false);
      copy->Wrote(at - n, n);
    } else if (n == 0) {
      handOver(true);
      return at;  // the file shrank meanwhile
    } else if (errno == EINTR) {
      continue;
    } else if (*copy->written == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                                       errno == EOPNOTSUPP || errno == EBADF || errno == EPERM)) {
      copy->inKernel = false;
    } else {
      // copy_file_range does not say which side failed; ask the source.
      int error = errno;
      char probe;
      if (::pread(copy->in, &probe, 1, at) < 0)
        copy->errors->read = errno;
      else
        copy->errors->write = error;
      return -1;
    }
  }
  if (copy->inKernel) {
    handOver(true);
    return at;
  }

  std::vector<char> buffer(1 << 17);
  while (at < to) {
    const ssize_t n = ::pread(copy->in, buffer.data(),
                              static_cast<size_t>(std::min<off_t>(to - at, buffer.size())), at);
    if (n == 0) break;  // the file shrank meanwhile
    if (n < 0) {
      if (errno == EINTR) continue;
      copy->errors->read = errno;
      return -1;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w =
          ::pwrite(copy->out, buffer.data() + done, static_cast<size_t>(n - done), at + done);
      if (w < 0) {
        if (errno == EINTR) continue;
        copy->errors->write = errno;
        return -1;
      }
      done += w;
    }
    copy->Wrote(at, n);
    at += n;
  }
  StartWriting(copy->out, from, at - from);
  return at;
}

// Whether a file of status `st` may have holes: fewer bytes are given to it
// on the disk than it holds. (A small file whose bytes live in its inode
// looks so too; it is one range of data.)
bool MayHaveHoles(const struct stat& st) {
  return static_cast<std::uint64_t>(st.st_blocks) * 512 < static_cast<std::uint64_t>(st.st_size);
}

// The next range of data of `fd` at or after `at`, below `size`, into
// [*start, *end). Returns false when only a hole is left (*start is then
// `size`), or with errno set to the failure's (any other than 0). Where the
// file system cannot tell data from holes, all of it is data.
bool NextData(int fd, off_t at, off_t size, off_t* start, off_t* end) {
  errno = 0;
  *start = ::lseek(fd, at, SEEK_DATA);
  if (*start < 0) {
    if (errno == ENXIO) {  // nothing but a hole from `at` on
      errno = 0;
      *start = size;
      return false;
    }
    if (errno != EINVAL && errno != EOPNOTSUPP) return false;
    *start = at;
    *end = size;
    errno = 0;
    return true;
  }
  if (*start >= size) {
    *start = size;
    return false;
  }
  const off_t hole = ::lseek(fd, *start, SEEK_HOLE);
  if (hole < 0) return false;
  *end = std::min(hole, size);
  return true;
}

// Copies the `size` bytes of `in` into `out` from their starts (`beside`,
// when not null, hashes them as they are written). A source
// that `sparse` says may have holes is copied range of data by range, and
// the copy is given its size at the end, so that it gets holes where the
// source has them and its file system keeps holes (elsewhere, as on FAT and
// exFAT, they are written as zeros). Adds the bytes written to *written
// (never null: the holes are not written, nor counted) and tells them to
// `job` (may be null) a chunk at a time. Returns false with the errno of
// the failing side in *errors.
bool CopyContents(int in, int out, off_t size, bool sparse, off_t* written, FileJob* job,
                  CopyErrors* errors, DigestBeside* beside) {
  ContentCopy copy{in, out, written, job, errors, beside};
  if (!sparse) return CopyRange(&copy, 0, size) >= 0;
  for (off_t at = 0; at < size;) {
    off_t start, end;
    if (!NextData(in, at, size, &start, &end)) {
      if (errno != 0) {
        errors->read = errno;
        return false;
      }
      break;
    }
    const off_t reached = CopyRange(&copy, start, end);
    if (reached < 0) return false;
    if (reached < end) return true;  // the file shrank meanwhile
    at = end;
  }
  if (::ftruncate(out, size) != 0) {
    errors->write = errno;
    return false;
  }
  return true;
}

// What tells one version of an open file from the next: its size, its
// modification time and its change time, which every write and truncation
// moves (as far as the file system's clock resolves them).
bool SameVersion(const struct stat& a, const struct stat& b) {
  const auto same = [](const struct timespec& x, const struct timespec& y) {
    return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
  };
  return a.st_size == b.st_size && same(a.st_mtim, b.st_mtim) && same(a.st_ctim, b.st_ctim);
}

// Copies the open source `in` (of version *st) into `out` until a copy is
// of one version of it: when the source's version after a copy differs from
// the one before, the copy starts again from the start, up to kCopyRetries
// times. *st ends as the version of the last copy's start; *changed tells
// whether the source changed during every attempt. Returns false as
// CopyContents does.
bool CopyOneVersion(int in, int out, struct stat* st, off_t* written, bool* changed, FileJob* job,
                    CopyErrors* errors, DigestBeside* beside) {
  for (int attempt = 0;; ++attempt) {
    *written = 0;
    if (!CopyContents(in, out, st->st_size, MayHaveHoles(*st), written, job, errors, beside))
      return false;
    struct stat after;
    if (::fstat(in, &after) != 0) {
      errors->read = errno;
      return false;
    }
    *changed = !SameVersion(*st, after);
    if (!*changed || attempt == kCopyRetries) return true;
    // Started again: what was written goes.
    if (job != nullptr) job->BytesCopied(-static_cast<std::int64_t>(*written));
    if (beside != nullptr) beside->Restart();
    if (::ftruncate(out, 0) != 0) {
      errors->write = errno;
      return false;
    }
    *st = after;
  }
}

// umask can only be read by setting it; it is read once, while the program
// starts and no thread of ours can be creating files.
const mode_t kProcessUmask = [] {
  mode_t m = ::umask(022);
  ::umask(m);
  return m;
}();

mode_t ProcessUmask() { return kProcessUmask; }

// An unnamed file is given its name through /proc/self/fd; without /proc (a
// bare chroot) copies take the named temporary file instead.
bool ProcFdUsable() {
  static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
  return usable;
}

// The copy of a file while it is written beside its target: a file without a
// name in the target's folder (O_TMPFILE), or, where the file system has no
// unnamed files (exFAT, FAT, many FUSE file systems), a file under a
// temporary name. Unless it is kept under its final name, it goes with the
// object: the temporary name is removed, an unnamed file goes with its
// descriptor.
class TemporaryCopy {
 public:
  TemporaryCopy() = default;
  ~TemporaryCopy() { Discard(); }
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;

  // Opens the new file in `folder` (a path that ends in '/', or "" for the
  // current folder) with `mode`, to be written and read back. Returns 0 or
  // the errno.
  int Open(const std::string& folder, mode_t mode) {
    folder_ = folder;
    fd_.Reset(ProcFdUsable() ? ::open(folder.empty() ? "." : folder.c_str(),
                                      O_TMPFILE | O_RDWR | O_CLOEXEC, mode)
                             : (errno = EOPNOTSUPP, -1));
    if (fd_.Valid()) return 0;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return errno;
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string temp = folder + detail::TemporaryName();
      fd_.Reset(::open(temp.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
      if (fd_.Valid()) {
        temp_ = temp;
        return 0;
      }
      if (errno != EEXIST) break;
    }
    return errno;
  }

  int Fd() const { return fd_.Get(); }

  // Whether the file has a (temporary) name in the folder.
  bool Named() const { return !temp_.empty(); }

  // Links an unnamed copy in under `target`, which must not exist, and closes
  // it. Returns 0, or the errno of the link (EEXIST when the target is
  // there).
  int LinkAs(const std::string& target) {
    if (const int error = Link(target); error != 0) return error;
    // In place under its final name, unless closing reports a late write
    // error (network file systems do), which takes it away again.
    if (::close(fd_.Release()) == 0) return 0;
    const int error = errno;
    ::unlink(target.c_str());
    RaiseOperationFailure(kOpWrite, target, error);
  }

  // Gives an unnamed copy a temporary name in its folder. Returns 0 or the
  // errno.
  int NameTemporarily() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::string temp = folder_ + detail::TemporaryName();
      if (::linkat(AT_FDCWD, Self().c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temp_ = temp;
        return 0;
      }
      if (errno != EEXIST) break;
    }
    return errno;
  }

  // Closes a named copy and renames it over `target`. Returns 0 or the errno.
  int RenameOver(const std::string& target) {
    if (::close(fd_.Release()) != 0) return errno;
    if (::rename(temp_.c_str(), target.c_str()) != 0) return errno;
    temp_.clear();  // kept, under the final name
    return 0;
  }

 private:
  std::string Self() const { return "/proc/self/fd/" + std::to_string(fd_.Get()); }

  // Links the open file in under `target`: by its descriptor where the
  // system allows that (a privileged process; newer kernels for the opener
  // of an unnamed file), which saves the walk of its path below /proc, else
  // by that path. Returns 0 or the errno.
  int Link(const std::string& target) {
    // Refused with ENOENT where the process may not link by descriptor;
    // then it is not asked again.
    static std::atomic<bool> byDescriptor{true};
    if (byDescriptor.load(std::memory_order_relaxed)) {
      if (::linkat(fd_.Get(), "", AT_FDCWD, target.c_str(), AT_EMPTY_PATH) == 0) return 0;
      if (errno != ENOENT) return errno;
    }
    if (::linkat(AT_FDCWD, Self().c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return errno;
    byDescriptor.store(false, std::memory_order_relaxed);
    return 0;
  }

  void Discard() {
    fd_.Reset();
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }

  std::string folder_;
  UniqueFd fd_;
  std::string temp_;
};

// Opens the source of a copy for reading, with its status in *st. Returns
// false when it does not exist; raises for every other failure, and for a
// source that is not a regular file.
bool OpenSource(const std::string& source, UniqueFd* in, struct stat* st) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  in->Reset(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in->Valid()) {
    if (IsMissingError(errno)) return false;
    RaiseOperationFailure(kOpCopy, source, errno);
  }
  if (::fstat(in->Get(), st) != 0) RaiseOperationFailure(kOpCopy, source, errno);
  if (!S_ISREG(st->st_mode)) throw Failure(FailureText(kOpCopy, source, "Not a regular file"));
  return true;
}

// Whether `path` is the very file `st` describes.
bool IsFile(const std::string& path, const struct stat& st) {
  struct stat other;
  return ::stat(path.c_str(), &other) == 0 && other.st_dev == st.st_dev &&
         other.st_ino == st.st_ino;
}

// Whether fchmod's error says that the file system keeps no mode bits
// (exFAT, FAT and many FUSE file systems refuse them) rather than that the
// copy went wrong.
bool ModesRefused(int error) { return error == EPERM || error == ENOSYS || error == EOPNOTSUPP; }

// Gives the copy open as `out` the source's modification time (and access
// time), and its mode when `setMode`, as far as the file system keeps them:
// where it refuses modes, the copy keeps the mode it has. Returns 0 or the
// errno.
int KeepTimesAndMode(int out, const struct stat& st, mode_t mode, bool setMode) {
  if (setMode && ::fchmod(out, mode) != 0 && !ModesRefused(errno)) return errno;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out, times) != 0) return errno;
  return 0;
}

// The mode a copy gets: the source's, never set-user-ID or set-group-ID, as
// cp leaves them (run as root on a folder a user controls, a copy must not
// hand the user root's rights). The copy is created with it where the umask
// keeps it whole, so that no separate chmod is needed; otherwise it is
// created private and the mode is set after the copy.
struct CopyMode {
  mode_t mode;
  bool setAfter;
  mode_t createWith;
};

CopyMode CopyModeOf(const struct stat& st) {
  const mode_t mode = st.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID};
  const bool setAfter = (mode & (ProcessUmask() | 07000)) != 0;
  return {mode, setAfter, setAfter ? mode_t{0600} : mode};
}

// Writes one version of the open source `in` (of version *st) into `copy`
// and gives it the source's times and mode. *st ends as the version copied.
// The result tells the bytes written and whether the source changed meanwhile;
// a failure leaves its errno in *errors.
CopyResult WriteCopy(int in, const TemporaryCopy& copy, struct stat* st, const CopyMode& mode,
                     FileJob* job, CopyErrors* errors, DigestBeside* beside) {
  off_t written = 0;
  bool changed = false;
  if (CopyOneVersion(in, copy.Fd(), st, &written, &changed, job, errors, beside))
    errors->write = KeepTimesAndMode(copy.Fd(), *st, mode.mode, mode.setAfter || copy.Named());
  return {changed ? CopyOutcome::Changed : CopyOutcome::Copied,
          static_cast<std::uint64_t>(written)};
}

// The record's digest is read from the copy as it stands complete, before
// it takes its name, which spares opening it again by its path. `target`
// names it in a failure. A copy hashed beside its writing (`beside` not
// null) is hashed to its end. *identity gets the copy's identity, which its
// name keeps.
FileDigest DigestOfCopy(const TemporaryCopy& copy, const std::string& target, DigestBeside* beside,
                        std::string* identity) {
  struct stat own;
  if (::fstat(copy.Fd(), &own) != 0) RaiseOperationFailure(kOpRead, target, errno);
  *identity = posix::StatusFromStat(own).identity;
  if (beside != nullptr) return beside->Finish(own, target);
  return posix::DigestOpenFile(copy.Fd(), own, target);
}

enum class Placing { Placed, TargetIsSource, Failed };

// Gives the complete copy the name `target`: linked in when the target is
// new (one directory operation), or given a temporary name and renamed over
// the old target. A target that turns out to be the source `st` describes
// is left alone. A failure leaves its errno in *error.
Placing PlaceCopy(TemporaryCopy& copy, const std::string& target, const struct stat& st,
                  int* error) {
  if (!copy.Named()) {
    *error = copy.LinkAs(target);
    if (*error == 0) return Placing::Placed;
    if (*error != EEXIST) return Placing::Failed;
    if (IsFile(target, st))
      return Placing::TargetIsSource;  // the unnamed copy goes with its descriptor
    *error = copy.NameTemporarily();
    if (*error != 0) return Placing::Failed;
  } else if (IsFile(target, st)) {
    return Placing::TargetIsSource;
  }
  *error = copy.RenameOver(target);
  return *error == 0 ? Placing::Placed : Placing::Failed;
}

}  // namespace

// ---- native primitives ------------------------------------------------------

namespace native {

bool IsSeparator(char c) { return c == '/'; }

bool EndsInJoinSeparator(std::string_view folder) {
  return !folder.empty() && folder.back() == '/';
}

std::string FullPath(std::string_view path) {
  std::string joined;
  if (path.empty() || path.front() != '/') {
    joined = CurrentFolder();
    joined += '/';
  }
  joined += path;
  // Lexical normalisation: "." and ".." folded, repeated '/' folded. No link
  // is resolved.
  std::vector<std::string_view> parts;
  std::string_view rest(joined);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (std::string_view part : parts) {
    result += '/';
    result += part;
  }
  return result.empty() ? "/" : result;
}

const char* CheckLengthAndFormat(std::string_view absolutePath, bool /*strictDelete*/) {
  if (absolutePath.size() >= PATH_MAX) return kMsgPathTooLong;
  return nullptr;  // a colon is an ordinary character here
}

bool SamePathText(std::string_view a, std::string_view b) { return a == b; }

std::string FoldCase(std::string_view name) {
  // The C.UTF-8 locale's case mapping, whatever the process's locale is.
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  std::string folded;
  folded.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    if (lead < 0x80) {
      folded += (lead >= 'A' && lead <= 'Z') ? static_cast<char>(lead - 'A' + 'a') : name[i];
      ++i;
      continue;
    }
    // One UTF-8 sequence; a byte that begins none is kept as it is.
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    char32_t code = length == 4 ? lead & 0x07u : length == 3 ? lead & 0x0Fu : lead & 0x1Fu;
    bool valid = length > 1 && i + length <= name.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(name[i + k]);
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3Fu);
    }
    if (!valid || utf8 == locale_t{}) {
      folded += name[i];
      ++i;
      continue;
    }
    AppendUtf8(folded, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(code), utf8)));
    i += length;
  }
  return folded;
}

bool PathInside(std::string_view outer, std::string_view inner) {
  if (inner.size() <= outer.size() || inner.substr(0, outer.size()) != outer) return false;
  return outer.back() == '/' || inner[outer.size()] == '/';
}

bool DriveExists(std::string_view) { return true; }

std::optional<FileId> FolderIdentity(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// Linux's names never hold '/', and "." and ".." come once each: every name
// it lists is usable.
int ForEachEntry(const std::string& folder, const std::function<void(const DirEntry&)>& visit,
                 std::string* /*unusable*/) {
  const UniqueDir dir(::opendir(folder.c_str()));
  if (!dir.Valid()) return errno;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir.Get());
    if (entry == nullptr) return errno;
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    bool isDirectory = entry->d_type == DT_DIR;
    bool isLink = entry->d_type == DT_LNK;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat own;
      isLink = ::fstatat(::dirfd(dir.Get()), name, &own, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISLNK(own.st_mode);
    }
    if (isLink || entry->d_type == DT_UNKNOWN) {
      struct stat st;  // follows a link: a link to a folder is a folder
      isDirectory = ::fstatat(::dirfd(dir.Get()), name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    visit(DirEntry{name, isDirectory, isLink});
  }
}

bool MayChangeNames(const std::string& folder) {
  // FAT, exFAT and NTFS in the kernel and through their FUSE daemons, other
  // FUSE file systems, SMB and NFS shares, HFS+ (which decomposes names).
  constexpr decltype(statfs::f_type) kMayChange[] = {
      0x4d44 /* msdos, vfat */, 0x2011bab0 /* exfat */,
      0x5346544e /* ntfs */,    0x7366746e /* ntfs3 */,
      0x65735546 /* fuse */,    0xff534d42 /* cifs */,
      0xfe534d42 /* smb2 */,    0x517b /* smb */,
      0x6969 /* nfs */,         0x482b /* hfsplus */};
  struct statfs fs;
  if (::statfs(folder.c_str(), &fs) != 0) return false;
  return std::find(std::begin(kMayChange), std::end(kMayChange), fs.f_type) != std::end(kMayChange);
}

std::optional<std::uint64_t> OwnFileSize(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

int CreateOneDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  const int e = errno;
  struct stat st;
  if (e == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
  return e == EEXIST ? ENOTDIR : e;
}

int WriteCheck(const std::string& folder) {
  const char* path = folder.empty() ? "." : folder.c_str();
  // The effective ids, as the writes would be checked; a read-only mount
  // answers EROFS here, and statvfs tells it too where access does not.
  if (::faccessat(AT_FDCWD, path, W_OK | X_OK, AT_EACCESS) != 0) return errno;
  struct statvfs fs;
  if (::statvfs(path, &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0) return EROFS;
  return 0;
}

int NameTakenError(bool above) { return above ? ENOTDIR : EEXIST; }

bool IsNotFound(int error) { return IsMissingError(error); }

int NotFoundError() { return ENOENT; }

std::optional<std::uint64_t> PlanCopy(const std::string& source, const std::string& target) {
  // Opened as the copy opens it, and closed again: a file that cannot be read
  // fails here as it fails the copy.
  const UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in.Valid()) {
    if (IsMissingError(errno)) return std::nullopt;
    RaiseOperationFailure(kOpCopy, source, errno);
  }
  struct stat st;
  if (::fstat(in.Get(), &st) != 0) RaiseOperationFailure(kOpCopy, source, errno);
  if (!S_ISREG(st.st_mode)) throw Failure(FailureText(kOpCopy, source, "Not a regular file"));
  struct stat other;
  if (::stat(target.c_str(), &other) == 0) {
    if (other.st_dev == st.st_dev && other.st_ino == st.st_ino) return std::nullopt;
    // The copy is renamed over the target, which a folder refuses.
    if (S_ISDIR(other.st_mode)) RaiseOperationFailure(kOpWrite, target, EISDIR);
  }
  // The copy is written into the target's folder; one the walk would still
  // make has been checked as a folder to make.
  const std::string folder = ExtractFilePath(target);
  struct stat inside;
  if (::stat(folder.empty() ? "." : folder.c_str(), &inside) == 0 && S_ISDIR(inside.st_mode))
    if (const int error = WriteCheck(folder); error != 0)
      RaiseOperationFailure(kOpWrite, target, error);
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::uint64_t> PlanDelete(const std::string& path) {
  std::uint64_t size = 0;
  const int error = DeleteCheck(path, &size);
  if (IsMissingError(error)) return std::nullopt;
  if (error != 0) RaiseOperationFailure(kOpDelete, path, error);
  return size;
}

int RemoveLeftover(const std::string& path) {
  // Whether the file may be written does not matter to unlink.
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

void RemoveEmptyDirectory(const std::string& path) { ::rmdir(path.c_str()); }

int SyncFileSystem(const std::string& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid() || ::syncfs(fd.Get()) != 0) return errno;
  // A FUSE file system (exFAT and NTFS sticks through exfat-fuse and
  // ntfs-3g) is written by its daemon, which keeps what it has not written
  // yet (its own records of the files among it) until it is asked through a
  // file of its own; syncfs does not ask it, and where the daemon opened its
  // device as a plain file it does not reach the device either. One fsync
  // of the target folder asks the daemon to write everything it holds and
  // to flush its device (measured on both: nothing left unwritten).
  constexpr decltype(statfs::f_type) kFuseMagic = 0x65735546;
  struct statfs fs;
  if (::fstatfs(fd.Get(), &fs) == 0 && fs.f_type == kFuseMagic && ::fsync(fd.Get()) != 0)
    return errno;
  return 0;
}

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

unsigned ProcessorCount() {
  // The processors this process may use (a cpuset or taskset limits them),
  // not all the machine has.
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

std::string Join(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace native

// ---- path helpers -------------------------------------------------------------

std::string ExtractFileName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ExtractFilePath(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string MakeAbsolute(std::string_view path) { return native::FullPath(path); }

std::string ExecutablePath() {
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) throw Failure(SystemErrorText(errno));
    if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::string SystemErrorText(int code) {
  const char* text = ::strerrordesc_np(code);  // English, whatever the locale
  std::string result = text ? text : "Unknown error " + std::to_string(code);
  while (!result.empty() &&
         (result.back() == '.' || static_cast<unsigned char>(result.back()) <= ' '))
    result.pop_back();
  return result;
}

// ---- folder test and creation -------------------------------------------------

bool EndsInSeparator(std::string_view path) { return native::EndsInJoinSeparator(path); }

bool FileExists(std::string_view path) {
  struct stat st;
  return ::stat(std::string(path).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(std::string_view path) {
  struct stat st;
  if (::stat(std::string(path).c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  int e = errno;
  return !(e == ENOENT || e == ENOTDIR || e == ENAMETOOLONG || e == ELOOP);
}

void ForceDirectories(std::string_view path) {
  if (path.empty()) throw Failure(kOpCreateDirectory);
  std::string folder(path);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();

  // Top down: each level that is missing is created in turn.
  int lastError = 0;
  for (std::size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    std::string level = folder.substr(0, at);
    if (level.empty() || level.back() == '/') continue;
    struct stat st;
    if (::stat(level.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (::mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) {
      lastError = errno;
      break;
    }
  }
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  RaiseOperationFailure(kOpCreateDirectory, path,
                        lastError != 0 ? lastError : (errno ? errno : EEXIST));
}

// ---- copying --------------------------------------------------------------------

CopyResult CopySingleFile(std::string_view sourceView, std::string_view targetView, FileJob* job) {
  const std::string source(sourceView);
  const std::string target(targetView);

  UniqueFd in;
  struct stat st;
  if (!OpenSource(source, &in, &st)) return {CopyOutcome::SourceMissing};

  // A target that is the source itself is left alone, and is no failure
  // even where nothing could be written. Whether the target exists at all
  // (in a new backup folder it does not) is found out when the copy takes
  // its name, without a look-up of its own first; this one is asked only
  // when the target turns out to exist or the copy cannot be made.
  const auto targetIsSource = [&] { return IsFile(target, st); };

  // The copy is written beside the target and gets its name only when
  // complete.
  const CopyMode mode = CopyModeOf(st);
  TemporaryCopy copy;
  if (const int error = copy.Open(ExtractFilePath(target), mode.createWith); error != 0) {
    if (targetIsSource()) return {CopyOutcome::SameFile};
    RaiseOperationFailure(kOpWrite, target, error);
  }

  // A large copy kept in a record is hashed as it is written, where
  // another core can do it.
  std::optional<DigestBeside> beside;
  if (job != nullptr && job->RecordsFiles() && st.st_size >= DigestBeside::kFrom &&
      DefaultCopyThreads() > 1) {
    try {
      beside.emplace(copy.Fd());
    } catch (const std::system_error&) {
      // No thread for it: read back once complete.
    }
  }
  CopyErrors errors;
  CopyResult copied =
      WriteCopy(in.Get(), copy, &st, mode, job, &errors, beside ? &*beside : nullptr);
  if (errors.None() && job != nullptr && job->RecordsFiles()) {
    copied.digest = DigestOfCopy(copy, target, beside ? &*beside : nullptr, &copied.identity);
    // The source's status as of the version copied, from its descriptor:
    // the record needs no look-up of its own by the path.
    copied.source = posix::StatusFromStat(st);
  }
  if (errors.None()) {
    switch (PlaceCopy(copy, target, st, &errors.write)) {
      case Placing::Placed:
        return copied;
      case Placing::TargetIsSource:
        return {CopyOutcome::SameFile};
      case Placing::Failed:
        break;
    }
  }

  // The copy failed; what was written of it goes with `copy`.
  if (targetIsSource()) return {CopyOutcome::SameFile};
  if (errors.read != 0) RaiseOperationFailure(kOpCopy, source, errors.read);
  RaiseOperationFailure(kOpWrite, target, errors.write);
}

// ---- deleting ---------------------------------------------------------------------

void DeleteFileStrict(std::string_view path, FileJob* job) {
  detail::CheckStrictDeletePath(path);
  const std::string file(path);
  if (job != nullptr && job->DryRun()) {
    std::uint64_t size = 0;
    if (const int error = DeleteCheck(file, &size); error != 0)
      throw Failure(SystemErrorText(error));
    job->FileDone(file, size);
    return;
  }
  if (::unlink(file.c_str()) != 0) throw Failure(SystemErrorText(errno));
  if (job != nullptr) job->FileDone(file, 0);
}

bool DeleteFileLenient(std::string_view path) {
  // unlink removes a link itself, never its target, and never a folder.
  if (::unlink(std::string(path).c_str()) == 0) return true;
  if (IsMissingError(errno)) return false;
  RaiseOperationFailure(kOpDelete, path, errno);
}

bool CreateDirectoryExclusive(std::string_view path) {
  if (path.empty()) throw Failure(kOpCreateDirectory);
  if (::mkdir(std::string(path).c_str(), 0777) == 0) return true;
  if (errno == EEXIST) return false;
  RaiseOperationFailure(kOpCreateDirectory, path, errno);
}

// ---- removing a tree without following links ------------------------------------

namespace {

// Whether the folder open as `fd` lets its owner list, enter and change it;
// if not, that is given to the owner first (a read-only folder inside a
// backup is removed too). Only the owner (or root) can, which is who made it.
void OpenUp(int fd) {
  struct stat st;
  if (::fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
    ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU);
}

// Removes everything inside the folder open as `fd` (whose path is `path`,
// for the messages). Returns 0, or the error with the failing entry in
// *failed.
int RemoveContents(int fd, const std::string& path, std::string* failed) {
  OpenUp(fd);
  // The names are read first and the stream closed, so one descriptor stays
  // open per level, however large the folder.
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder itself
  {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
      *failed = path;
      return errno;
    }
    const UniqueDir dir(::fdopendir(copy));
    if (!dir.Valid()) {
      const int error = errno;
      ::close(copy);
      *failed = path;
      return error;
    }
    for (;;) {
      errno = 0;
      const struct dirent* entry = ::readdir(dir.Get());
      if (entry == nullptr) {
        if (errno != 0) {
          *failed = path;
          return errno;
        }
        break;
      }
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      bool folder = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        struct stat st;  // the entry itself: a link is never a folder here
        folder = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
      }
      entries.emplace_back(name, folder);
    }
  }
  for (const auto& [name, folder] : entries) {
    const std::string child = native::Join(path, name);
    if (folder) {
      // O_NOFOLLOW: a folder swapped for a link meanwhile is not entered.
      const UniqueFd sub(
          ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.Valid()) {
        if (const int error = RemoveContents(sub.Get(), child, failed); error != 0) return error;
      } else if (errno != ELOOP && errno != ENOTDIR && !IsMissingError(errno)) {
        *failed = child;
        return errno;
      }
      if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) continue;
      // A link put in its place: it goes as a link.
      if (errno == ENOTDIR && ::unlinkat(fd, name.c_str(), 0) == 0) continue;
      *failed = child;
      return errno;
    }
    if (::unlinkat(fd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    *failed = child;
    return errno;
  }
  return 0;
}

}  // namespace

void DeleteTree(std::string_view pathView) {
  std::string path(pathView);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const UniqueFd top(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top.Valid()) {
    // A link, or a file, goes itself (O_NOFOLLOW answers ELOOP or ENOTDIR
    // for a link); ENOTDIR also means that a folder above is missing.
    const int openError = errno;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (IsMissingError(errno)) return;
      RaiseOperationFailure(kOpDelete, path, errno);
    }
    if (S_ISDIR(st.st_mode)) RaiseOperationFailure(kOpDelete, path, openError);
    if (::unlink(path.c_str()) == 0 || IsMissingError(errno)) return;
    RaiseOperationFailure(kOpDelete, path, errno);
  }
  std::string failed;
  if (const int error = RemoveContents(top.Get(), path, &failed); error != 0)
    RaiseOperationFailure(kOpDelete, failed, error);
  if (::rmdir(path.c_str()) != 0 && !IsMissingError(errno))
    RaiseOperationFailure(kOpDelete, path, errno);
}

// ---- files and their contents -----------------------------------------------------

namespace {

// Reads up to `size` bytes, fewer only at the end of the file. Returns the
// number read, or -1 with errno.
ssize_t ReadFull(int fd, char* buffer, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buffer + done, size - done);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Opens a file to compare; -1 with errno when it cannot. O_NONBLOCK: a FIFO
// must not wait for a writer.
int OpenToCompare(const std::string& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

}  // namespace

Comparison CompareFiles(std::string_view firstView, std::string_view secondView) {
  const std::string first(firstView);
  const std::string second(secondView);
  const UniqueFd a(OpenToCompare(first));
  const int errorA = a.Valid() ? 0 : errno;
  const UniqueFd b(OpenToCompare(second));
  const int errorB = b.Valid() ? 0 : errno;
  const bool missingA = IsMissingError(errorA);
  const bool missingB = IsMissingError(errorB);
  if (missingA) return missingB ? Comparison::BothMissing : Comparison::FirstMissing;
  if (missingB) return Comparison::SecondMissing;
  if (errorA != 0) RaiseOperationFailure(kOpRead, first, errorA);
  if (errorB != 0) RaiseOperationFailure(kOpRead, second, errorB);

  struct stat stA, stB;
  if (::fstat(a.Get(), &stA) != 0) RaiseOperationFailure(kOpRead, first, errno);
  if (::fstat(b.Get(), &stB) != 0) RaiseOperationFailure(kOpRead, second, errno);
  if (!S_ISREG(stA.st_mode) || !S_ISREG(stB.st_mode)) return Comparison::Differ;
  if (stA.st_size != stB.st_size) return Comparison::Differ;
  if (stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino) return Comparison::Same;
  if (stA.st_size == 0) return Comparison::Same;

  // Large buffers, kept by each thread and left unwritten until read into:
  // the verify compares many files at once, most of them small, which touch
  // only the first pages.
  constexpr std::size_t kBuffer = 1 << 20;
  thread_local const std::unique_ptr<char[]> bufferA(new char[kBuffer]), bufferB(new char[kBuffer]);
  const std::size_t step =
      std::min<std::size_t>(kBuffer, static_cast<std::size_t>(stA.st_size) + 1);
  if (stA.st_size > static_cast<off_t>(kBuffer)) {
    ::posix_fadvise(a.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    ::posix_fadvise(b.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  for (;;) {
    const ssize_t n = ReadFull(a.Get(), bufferA.get(), step);
    if (n < 0) RaiseOperationFailure(kOpRead, first, errno);
    const ssize_t m = ReadFull(b.Get(), bufferB.get(), step);
    if (m < 0) RaiseOperationFailure(kOpRead, second, errno);
    if (n != m || std::memcmp(bufferA.get(), bufferB.get(), static_cast<std::size_t>(n)) != 0)
      return Comparison::Differ;
    if (n == 0) return Comparison::Same;
  }
}

}  // namespace platform
