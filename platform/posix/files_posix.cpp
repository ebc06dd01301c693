// The file layer on POSIX (Linux). Paths are bytes; '/' is the only separator.

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/common/native.h"
#include "platform/common/path_rules.h"
#include "platform/files.h"
#include "platform/posix/posix.h"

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

// A large file is copied in steps of this size, each handed to the disk as
// soon as it is copied.
constexpr off_t kWriteBackStep = 32 << 20;

// The backup syncs the target before it reports done. What a copy wrote is
// handed to the disk at once (without waiting for it), so the disk writes
// while the other copies go on rather than all of it at that sync. Where the
// file system cannot, the sync does it all.
void StartWriting(int out, off_t from, off_t length) {
  ::sync_file_range(out, from, length, SYNC_FILE_RANGE_WRITE);
}

// Copies the bytes of `in` into `out`: in the kernel where it can, with
// read/write where the file systems refuse that. Returns 0, or the errno of
// the failing side in *readError or *writeError.
bool CopyContents(int in, int out, off_t size, int* readError, int* writeError) {
  off_t copied = 0;
  bool inKernel = true;
  while (inKernel && copied < size) {
    ssize_t n =
        ::copy_file_range(in, nullptr, out, nullptr,
                          static_cast<size_t>(std::min<off_t>(size - copied, kWriteBackStep)), 0);
    if (n > 0) {
      StartWriting(out, copied, n);
      copied += n;
    } else if (n == 0) {
      return true;  // the file shrank meanwhile
    } else if (errno == EINTR) {
      continue;
    } else if (copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                               errno == EOPNOTSUPP || errno == EBADF || errno == EPERM)) {
      inKernel = false;
    } else {
      // copy_file_range does not say which side failed; ask the source.
      int error = errno;
      char probe;
      if (::pread(in, &probe, 1, copied) < 0)
        *readError = errno;
      else
        *writeError = error;
      return false;
    }
  }
  if (inKernel) return true;

  std::vector<char> buffer(1 << 17);
  for (off_t written = 0;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) {
      StartWriting(out, 0, written);
      return true;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      *readError = errno;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        *writeError = errno;
        return false;
      }
      done += w;
    }
    written += n;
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

// Gives the unnamed file open as /proc/self/fd/N a temporary name in `folder`.
bool LinkUnderTemporaryName(const std::string& self, const std::string& folder, std::string* temp,
                            int* error) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temp = folder + detail::TemporaryName();
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp->c_str(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != EEXIST) break;
  }
  *error = errno;
  temp->clear();
  return false;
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

int ForEachEntry(const std::string& folder, const std::function<void(const DirEntry&)>& visit) {
  const UniqueDir dir(::opendir(folder.c_str()));
  if (!dir.Valid()) return errno;
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(dir.Get());
    if (entry == nullptr) return errno;
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat st;  // follows a link: a link to a folder is a folder
      isDirectory = ::fstatat(::dirfd(dir.Get()), name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    }
    visit(DirEntry{name, isDirectory});
  }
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

void RemoveEmptyDirectory(const std::string& path) { ::rmdir(path.c_str()); }

int SyncFileSystem(const std::string& folder) {
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid() || ::syncfs(fd.Get()) != 0) return errno;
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

CopyResult CopySingleFile(std::string_view sourceView, std::string_view targetView) {
  const std::string source(sourceView);
  const std::string target(targetView);

  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in.Valid()) {
    if (IsMissingError(errno)) return {CopyOutcome::SourceMissing};
    RaiseOperationFailure(kOpCopy, source, errno);
  }
  struct stat st;
  if (::fstat(in.Get(), &st) != 0) RaiseOperationFailure(kOpCopy, source, errno);
  if (!S_ISREG(st.st_mode)) throw Failure(FailureText(kOpCopy, source, "Not a regular file"));

  // A target that is the source itself is left alone, and is no failure
  // even where nothing could be written. Whether the target exists at all
  // (in a new backup folder it does not) is found out by the link below,
  // without a look-up of its own first; this one is asked only when the
  // target turns out to exist or the copy cannot be made.
  auto targetIsSource = [&st, &target] {
    struct stat other;
    return ::stat(target.c_str(), &other) == 0 && other.st_dev == st.st_dev &&
           other.st_ino == st.st_ino;
  };

  // The copy is written into a file without a name in the target's folder
  // and gets its name only when complete: linked in when the target is new
  // (one directory operation), or linked under a temporary name and renamed
  // over the old target. Where unnamed files are not supported, it is written
  // under a temporary name from the start.
  const std::string folder = ExtractFilePath(target);
  // Created with the source's mode where the umask keeps it whole, so that
  // no separate chmod is needed; otherwise the mode is set after the copy.
  // Never set-user-ID or set-group-ID, as cp leaves them: run as root on a
  // folder a user controls, a copy must not hand the user root's rights.
  const mode_t mode = st.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID};
  const CopyResult copied{CopyOutcome::Copied, static_cast<std::uint64_t>(st.st_size)};
  const bool modeNeedsSetting = (mode & (ProcessUmask() | 07000)) != 0;
  UniqueFd out(ProcFdUsable()
                   ? ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC,
                            modeNeedsSetting ? 0600 : mode)
                   : (errno = EOPNOTSUPP, -1));
  std::string temp;
  if (!out.Valid() &&
      (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT)) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      temp = folder + detail::TemporaryName();
      out.Reset(::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
      if (out.Valid() || errno != EEXIST) break;
    }
    if (!out.Valid()) temp.clear();
  }
  if (!out.Valid()) {
    const int error = errno;
    if (targetIsSource()) return {CopyOutcome::SameFile};
    RaiseOperationFailure(kOpWrite, target, error);
  }

  int readError = 0, writeError = 0;
  bool ok = CopyContents(in.Get(), out.Get(), st.st_size, &readError, &writeError);
  if (ok) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if ((modeNeedsSetting || !temp.empty()) && ::fchmod(out.Get(), mode) != 0) {
      writeError = errno;
      ok = false;
    } else if (::futimens(out.Get(), times) != 0) {
      writeError = errno;
      ok = false;
    }
  }
  if (ok && temp.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(out.Get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      // In place under its final name, unless closing reports a late write
      // error (network file systems do), which takes it away again.
      if (::close(out.Release()) == 0) return copied;
      int error = errno;
      ::unlink(target.c_str());
      RaiseOperationFailure(kOpWrite, target, error);
    }
    if (errno != EEXIST) {
      writeError = errno;
      ok = false;
    } else if (targetIsSource()) {
      return {CopyOutcome::SameFile};  // the unnamed copy goes with its descriptor
    } else {
      ok = LinkUnderTemporaryName(self, folder, &temp, &writeError);
    }
  } else if (ok && targetIsSource()) {
    ::unlink(temp.c_str());
    return {CopyOutcome::SameFile};
  }
  if (ok && ::close(out.Release()) != 0) {
    writeError = errno;
    ok = false;
  }
  if (ok && !temp.empty() && ::rename(temp.c_str(), target.c_str()) != 0) {
    writeError = errno;
    ok = false;
  }
  if (!ok) {
    if (!temp.empty()) ::unlink(temp.c_str());
    if (targetIsSource()) return {CopyOutcome::SameFile};
    if (readError != 0) RaiseOperationFailure(kOpCopy, source, readError);
    RaiseOperationFailure(kOpWrite, target, writeError);
  }
  return copied;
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

}  // namespace platform
