// What a backup's record needs of Linux: SHA-256 from OpenSSL's libcrypto,
// a file replaced by rename after fsync, flock on a folder's descriptor, the
// kernel's host name and the mount table.

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/native.h"
#include "platform/common/path_rules.h"
#include "platform/files.h"
#include "platform/linux/posix.h"
#include "platform/record_files.h"

namespace platform {

using posix::UniqueFd;

namespace {

// SHA-256 as the library gives it, looked up once: where the library looks
// it up for each digest (OpenSSL 3 does, under a lock), that costs more than
// hashing a small file.
const EVP_MD* Sha256Method() {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
  static const EVP_MD* const method = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return method;
#else
  return EVP_sha256();
#endif
}

struct DigestContext {
  DigestContext() : ctx(EVP_MD_CTX_new()) {
    if (ctx == nullptr || EVP_DigestInit_ex(ctx, Sha256Method(), nullptr) != 1)
      throw Failure("Unable to compute SHA-256: the system's library refused");
  }
  ~DigestContext() { EVP_MD_CTX_free(ctx); }
  DigestContext(const DigestContext&) = delete;
  DigestContext& operator=(const DigestContext&) = delete;

  // Ready for the next bytes: the method and its state are kept.
  void Restart() {
    if (EVP_DigestInit_ex(ctx, Sha256Method(), nullptr) != 1)
      throw Failure("Unable to compute SHA-256: the system's library refused");
  }
  void Update(const void* data, std::size_t size) { EVP_DigestUpdate(ctx, data, size); }
  std::array<unsigned char, 32> Final() {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest.data(), &length);
    return digest;
  }

  EVP_MD_CTX* ctx;
};

constexpr std::size_t kReadStep = 1 << 17;

// The regular file `path` opened to be read, with its status in `st`;
// raises naming the path.
UniqueFd OpenForReading(const std::string& path, struct stat& st) {
  // Without blocking: a FIFO under a file's name opens at once and is
  // refused below, instead of waiting for a writer that never comes.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.Valid()) RaiseOperationFailure(kOpRead, path, errno);
  if (::fstat(fd.Get(), &st) != 0) RaiseOperationFailure(kOpRead, path, errno);
  if (!S_ISREG(st.st_mode)) throw Failure(FailureText(kOpRead, path, "Not a regular file"));
  return fd;
}

// `path` opened to be read, without blocking, and where the system allows
// it without updating its access time; not valid, with errno, when it
// cannot be opened. Reading a file does not change it: a copy just made has
// a change time after its access time (its times are set and its name
// linked after it was read back), so a first read of it would otherwise
// write its inode. Only the owner (or a holder of CAP_FOWNER) may ask.
UniqueFd OpenWithoutAccessTime(const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  UniqueFd fd(::open(path.c_str(), kFlags | O_NOATIME));
  if (!fd.Valid() && errno == EPERM) fd.Reset(::open(path.c_str(), kFlags));
  return fd;
}

}  // namespace

namespace posix {

FileDigest DigestOpenFile(int fd, const struct stat& st, const std::string& path) {
  // Read ahead in large steps only where there is more than one step.
  if (st.st_size > static_cast<off_t>(kReadStep)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  DigestContext digest;
  // One buffer per thread: the copy threads digest their own files.
  thread_local std::vector<unsigned char> buffer(kReadStep);
  FileDigest result;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(result.size));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseOperationFailure(kOpRead, path, errno);
    }
    digest.Update(buffer.data(), static_cast<std::size_t>(n));
    result.size += static_cast<std::uint64_t>(n);
    // A read that stopped short at the size the file had is its end: one
    // more read to hear so is a system call per small file.
    if (static_cast<std::size_t>(n) < buffer.size() &&
        result.size >= static_cast<std::uint64_t>(st.st_size))
      break;
  }
  result.sha256 = digest.Final();
  result.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return result;
}

Sha256Stream::Sha256Stream() : context_(new DigestContext) {}
Sha256Stream::~Sha256Stream() { delete static_cast<DigestContext*>(context_); }
void Sha256Stream::Update(const void* data, std::size_t size) {
  static_cast<DigestContext*>(context_)->Update(data, size);
}
std::array<unsigned char, 32> Sha256Stream::Final() {
  return static_cast<DigestContext*>(context_)->Final();
}

}  // namespace posix

FileDigest DigestFile(std::string_view pathView) {
  const std::string path(pathView);
  struct stat st;
  const UniqueFd fd = OpenForReading(path, st);
  return posix::DigestOpenFile(fd.Get(), st, path);
}

std::optional<FileDigest> DigestFileIfThere(std::string_view pathView) {
  const std::string path(pathView);
  const UniqueFd fd = OpenWithoutAccessTime(path);
  if (!fd.Valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    RaiseOperationFailure(kOpRead, path, errno);
  }
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) RaiseOperationFailure(kOpRead, path, errno);
  if (S_ISDIR(st.st_mode)) return std::nullopt;
  if (!S_ISREG(st.st_mode)) throw Failure(FailureText(kOpRead, path, "Not a regular file"));
  return posix::DigestOpenFile(fd.Get(), st, path);
}

Comparison CompareWithDigest(std::string_view pathView, std::uint64_t size,
                             const std::array<unsigned char, 32>& sha256) {
  const std::string path(pathView);
  const UniqueFd fd = OpenWithoutAccessTime(path);
  if (!fd.Valid()) {
    if (errno == ENOENT || errno == ENOTDIR) return Comparison::SecondMissing;
    RaiseOperationFailure(kOpRead, path, errno);
  }
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) RaiseOperationFailure(kOpRead, path, errno);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size)
    return Comparison::Differ;
  const FileDigest digest = posix::DigestOpenFile(fd.Get(), st, path);
  return digest.size == size && digest.sha256 == sha256 ? Comparison::Same : Comparison::Differ;
}

// ---- the files of a tree, each read from its folder's handle --------------

struct TreeReader::Impl {
  std::string root;
  std::string folder;  // relative, as `handle` was opened; "" for the root
  UniqueFd handle;     // O_PATH of root + folder
  bool noAccessTime = true;
  DigestContext digest;
  std::vector<unsigned char> buffer = std::vector<unsigned char>(kReadStep);

  std::string PathOf(std::string_view relative) const { return root + std::string(relative); }

  // `relative` opened to be read from its folder's handle; not valid where
  // nothing is there (nor, perhaps, its folder). Raises, naming the file,
  // where it or its folder cannot be opened otherwise.
  UniqueFd OpenIfThere(std::string_view relative) {
    UniqueFd fd = Open(relative);
    if (!fd.Valid() && errno != ENOENT && errno != ENOTDIR)
      RaiseOperationFailure(kOpRead, PathOf(relative), errno);
    return fd;
  }

 private:
  UniqueFd Open(std::string_view relative) {
    const std::size_t slash = relative.rfind('/');
    const std::string_view folderPart =
        slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    if (!handle.Valid() || folderPart != folder) {
      handle.Reset();
      folder.assign(folderPart);
      handle.Reset(::open((root + folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!handle.Valid()) {
        if (errno == ENOENT || errno == ENOTDIR) return UniqueFd();
        RaiseOperationFailure(kOpRead, PathOf(relative), errno);
      }
    }
    const std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (noAccessTime) {
      UniqueFd fd(::openat(handle.Get(), name.c_str(), kFlags | O_NOATIME));
      if (fd.Valid() || errno != EPERM) return fd;
      noAccessTime = false;  // not the owner's: the next files are not either
    }
    return UniqueFd(::openat(handle.Get(), name.c_str(), kFlags));
  }
};

TreeReader::TreeReader(std::string root) : impl_(new Impl) { impl_->root = std::move(root); }
TreeReader::~TreeReader() = default;
TreeReader::TreeReader(TreeReader&&) noexcept = default;

Comparison TreeReader::CheckCopy(std::string_view relative, std::uint64_t size,
                                 const std::array<unsigned char, 32>& sha256) {
  Impl& r = *impl_;
  const UniqueFd fd = r.OpenIfThere(relative);
  if (!fd.Valid()) return Comparison::SecondMissing;
  const auto path = [&] { return r.PathOf(relative); };
  // Which a file that is not what it should be is: a folder is nothing
  // there; anything else but a regular file is refused. Asked only then,
  // so that a copy as it should be costs its open, its reads and its close.
  const auto notSame = [&](int readError) {
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) RaiseOperationFailure(kOpRead, path(), errno);
    if (S_ISDIR(st.st_mode)) return Comparison::SecondMissing;
    if (!S_ISREG(st.st_mode)) throw Failure(FailureText(kOpRead, path(), "Not a regular file"));
    if (readError != 0) RaiseOperationFailure(kOpRead, path(), readError);
    return Comparison::Differ;
  };
  // Read up to one byte past `size`: a read that stops short of what was
  // asked is a regular file's end, and a byte past `size` is enough to know
  // the file is longer.
  r.digest.Restart();
  std::uint64_t done = 0;
  for (;;) {
    const std::uint64_t wanted = std::min<std::uint64_t>(r.buffer.size(), size + 1 - done);
    const ssize_t n = ::pread(fd.Get(), r.buffer.data(), wanted, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return notSame(errno);  // a folder read (EISDIR) is nothing there
    }
    done += static_cast<std::uint64_t>(n);
    if (done > size) return notSame(0);
    r.digest.Update(r.buffer.data(), static_cast<std::size_t>(n));
    if (n == 0 || static_cast<std::uint64_t>(n) < wanted) break;
  }
  if (done == size && r.digest.Final() == sha256) return Comparison::Same;
  return notSame(0);
}

Comparison TreeReader::Compare(std::string_view relative, std::uint64_t size,
                               const std::array<unsigned char, 32>& sha256) {
  Impl& r = *impl_;
  const UniqueFd fd = r.OpenIfThere(relative);
  if (!fd.Valid()) return Comparison::SecondMissing;
  const auto path = [&] { return r.PathOf(relative); };
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) RaiseOperationFailure(kOpRead, path(), errno);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != size)
    return Comparison::Differ;
  const FileDigest digest = posix::DigestOpenFile(fd.Get(), st, path());
  return digest.size == size && digest.sha256 == sha256 ? Comparison::Same : Comparison::Differ;
}

void ReadFilePieces(std::string_view pathView, const std::function<bool(std::string_view)>& piece) {
  const std::string path(pathView);
  struct stat st;
  const UniqueFd fd = OpenForReading(path, st);
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      RaiseOperationFailure(kOpRead, path, errno);
    }
    if (!piece(std::string_view(buffer, static_cast<std::size_t>(n)))) return;
  }
}

std::array<unsigned char, 32> Sha256(std::string_view bytes) {
  DigestContext digest;
  digest.Update(bytes.data(), bytes.size());
  return digest.Final();
}

// ---- a file replaced whole ----------------------------------------------------

struct ReplacementFile::Impl {
  std::string path, temporary;
  UniqueFd fd;
  std::string buffer;
  bool committed = false;

  void Flush() {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t n = ::write(fd.Get(), buffer.data() + done, buffer.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        RaiseOperationFailure(kOpWrite, path, errno);
      }
      done += static_cast<std::size_t>(n);
    }
    buffer.clear();
  }
};

ReplacementFile::ReplacementFile(std::string path) : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(path);
  impl_->temporary = ExtractFilePath(impl_->path) + detail::TemporaryName();
  impl_->fd.Reset(
      ::open(impl_->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0644));
  if (!impl_->fd.Valid()) RaiseOperationFailure(kOpWrite, impl_->path, errno);
}

ReplacementFile::~ReplacementFile() {
  if (!impl_->committed) {
    impl_->fd.Reset();
    ::unlink(impl_->temporary.c_str());
  }
}

void ReplacementFile::Write(std::string_view bytes) {
  impl_->buffer.append(bytes);
  if (impl_->buffer.size() >= kReadStep) impl_->Flush();
}

void ReplacementFile::Commit(bool durable) {
  impl_->Flush();
  if (durable && ::fsync(impl_->fd.Get()) != 0) RaiseOperationFailure(kOpWrite, impl_->path, errno);
  impl_->fd.Reset();
  if (::rename(impl_->temporary.c_str(), impl_->path.c_str()) != 0)
    RaiseOperationFailure(kOpWrite, impl_->path, errno);
  impl_->committed = true;
  if (!durable) return;
  // The new name is durable once its folder is.
  const std::string folder = ExtractFilePath(impl_->path);
  const UniqueFd dir(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Valid() && ::fsync(dir.Get()) != 0 && errno != EINVAL)
    RaiseOperationFailure(kOpWrite, impl_->path, errno);
}

void CheckWritableFolder(std::string_view folder, std::string_view operation) {
  if (!DirectoryExists(folder.empty() ? "." : folder)) return;
  if (const int error = native::WriteCheck(std::string(folder.empty() ? "." : folder)); error != 0)
    RaiseOperationFailure(operation, folder, error);
}

void CheckReplaceable(std::string_view path) {
  const std::string folder = ExtractFilePath(path);
  if (!DirectoryExists(folder.empty() ? "." : folder)) return;
  if (const int error = native::WriteCheck(folder); error != 0)
    RaiseOperationFailure(kOpWrite, path, error);
}

// ---- the lock of a backup folder ------------------------------------------------

namespace {

constexpr const char* kOpLock = "Unable to lock";

// A descriptor of the folder, for flock; -1 with errno set.
int OpenFolder(std::string_view folder) {
  const std::string path(folder.empty() ? "." : folder);
  return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

void FolderLock::Release() {
  // Closing the descriptor drops the flock.
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  handle_ = kNone;
}

std::optional<FolderLock> FolderLock::TryTake(std::string_view folder, LockMode mode) {
  UniqueFd fd(OpenFolder(folder));
  if (!fd.Valid()) RaiseOperationFailure(kOpLock, folder, errno);
  // flock locks belong to the open file description: another one, in this
  // process or another, conflicts with it, and the kernel drops it with the
  // last descriptor, also when the process is killed. A read-only file
  // system takes them too.
  const int operation = (mode == LockMode::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  while (::flock(fd.Get(), operation) != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    if (errno != EINTR) RaiseOperationFailure(kOpLock, folder, errno);
  }
  return FolderLock(fd.Release(), std::string(folder), mode);
}

bool FolderLock::Held(std::string_view folder) {
  const UniqueFd fd(OpenFolder(folder));
  if (!fd.Valid()) return false;
  // A shared lock is refused only while an exclusive one is held (readers
  // share theirs), and never keeps a writer from taking it later once it is
  // dropped with the fd.
  int result;
  do {
    result = ::flock(fd.Get(), LOCK_SH | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result != 0 && errno == EWOULDBLOCK;
}

// ---- host, paths, mounts -------------------------------------------------------

bool IsLackOfSpace(std::string_view failureText) {
  for (const int code : {ENOSPC, EDQUOT})
    if (failureText.find(SystemErrorText(code)) != std::string_view::npos) return true;
  return false;
}

std::optional<std::uint64_t> OwnFileSize(std::string_view path) {
  return native::OwnFileSize(std::string(path));
}

std::string HostName() {
  struct utsname names;
  if (::uname(&names) != 0) return {};
  return names.nodename;
}

bool SamePathText(std::string_view a, std::string_view b) { return native::SamePathText(a, b); }

bool SameFolder(std::string_view a, std::string_view b) {
  const auto first = native::FolderIdentity(std::string(a.empty() ? "." : a));
  const auto second = native::FolderIdentity(std::string(b.empty() ? "." : b));
  return first && second && *first == *second;
}

std::string PortablePath(std::string_view relative) { return std::string(relative); }

bool IsPathInside(std::string_view portable) {
  return detail::IsPathInsideWith(portable, [](std::string_view) { return false; });
}
std::string NativePath(std::string_view portable) { return std::string(portable); }

namespace {

// A field of /proc/self/mountinfo with its octal escapes (\040 for a space)
// undone.
std::string Unescape(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

std::optional<std::uint64_t> MountId(const std::string& path) {
  struct statx st;
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &st) != 0 ||
      (st.stx_mask & STATX_MNT_ID) == 0)
    return std::nullopt;
  return st.stx_mnt_id;
}

}  // namespace

std::optional<std::string> MountWithin(std::string_view rootView, std::string_view folderView) {
  std::string folder(folderView);
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::string root(rootView.empty() ? "." : rootView);
  // A bind mount has the device of its parent: the mount ids tell.
  const std::optional<std::uint64_t> rootId = MountId(root), folderId = MountId(folder);
  if (rootId && folderId && *rootId != *folderId) return folder;
  struct stat rootStat, folderStat;
  if (::stat(root.c_str(), &rootStat) != 0 || ::lstat(folder.c_str(), &folderStat) != 0)
    return folder;
  if (rootStat.st_dev != folderStat.st_dev) return folder;

  // A mount point at or below the folder, as the mount table names it.
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (resolved == nullptr) return folder;
  const std::string real(resolved);
  std::free(resolved);
  std::ifstream table("/proc/self/mountinfo");
  if (!table) return folder;
  for (std::string line; std::getline(table, line);) {
    // Fields: id, parent id, major:minor, root, mount point, ...
    std::size_t at = 0;
    for (int field = 0; field < 4 && at != std::string::npos; ++field) {
      at = line.find(' ', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) continue;
    const std::size_t end = line.find(' ', at);
    const std::string point = Unescape(std::string_view(line).substr(at, end - at));
    if (point == real || (point.size() > real.size() && point.compare(0, real.size(), real) == 0 &&
                          point[real.size()] == '/'))
      return point;
  }
  return std::nullopt;
}

}  // namespace platform
