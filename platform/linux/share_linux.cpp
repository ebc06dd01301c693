// A file's status and the sharing of a file's bytes on Linux: statx for the
// status, FICLONE for a clone, link for a hard link.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/common/path_rules.h"
#include "platform/files.h"
#include "platform/linux/posix.h"

namespace platform {

using posix::UniqueFd;

// ext4 stops at 65,000 names of a file, btrfs and XFS later.
const std::uint32_t kMostLinks = 60000;

namespace {

std::int64_t Nanoseconds(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Whether a refusal says that the file system makes no such share at all.
bool MeansUnsupported(int error) {
  return error == EOPNOTSUPP || error == ENOTTY || error == EINVAL || error == EPERM ||
         error == EXDEV || error == ENOSYS;
}

ShareResult Refused(int error) { return {false, error, MeansUnsupported(error)}; }

// Gives `temp` (a name of ours in the target's folder) the name `target`
// in one rename, which replaces a file there whatever its mode. Returns 0 or
// the errno; the temporary name is gone either way.
int RenameInto(const std::string& temp, const std::string& target) {
  if (::rename(temp.c_str(), target.c_str()) == 0) return 0;
  const int error = errno;
  ::unlink(temp.c_str());
  return error;
}

// A hard link: directly under the final name where it is new, else under a
// temporary name renamed over it.
ShareResult Link(const std::string& existing, const std::string& target) {
  if (::link(existing.c_str(), target.c_str()) == 0) return {true};
  if (errno != EEXIST) return Refused(errno);
  const std::string folder = ExtractFilePath(target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string temp = folder + detail::TemporaryName();
    if (::link(existing.c_str(), temp.c_str()) == 0) {
      if (const int error = RenameInto(temp, target); error != 0) return Refused(error);
      return {true};
    }
    if (errno != EEXIST) return Refused(errno);
  }
  return Refused(EEXIST);
}

// A clone: the blocks of `existing` shared by a new file written under a
// temporary name, given the existing file's mode and times, then renamed
// into place.
ShareResult Clone(const std::string& existing, const std::string& target) {
  const UniqueFd in(::open(existing.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!in.Valid()) return Refused(errno);
  struct stat st;
  if (::fstat(in.Get(), &st) != 0) return Refused(errno);
  if (!S_ISREG(st.st_mode)) return Refused(EINVAL);
  const std::string folder = ExtractFilePath(target);
  std::string temp;
  UniqueFd out;
  for (int attempt = 0; attempt < 100 && !out.Valid(); ++attempt) {
    temp = folder + detail::TemporaryName();
    out.Reset(::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
    if (!out.Valid() && errno != EEXIST) return Refused(errno);
  }
  if (!out.Valid()) return Refused(EEXIST);
  const auto fail = [&](int error) {
    out.Reset();
    ::unlink(temp.c_str());
    return Refused(error);
  };
  if (::ioctl(out.Get(), FICLONE, in.Get()) != 0) return fail(errno);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::fchmod(out.Get(), st.st_mode & 07777 & ~mode_t{S_ISUID | S_ISGID}) != 0 && errno != EPERM)
    return fail(errno);
  if (::futimens(out.Get(), times) != 0) return fail(errno);
  if (::close(out.Release()) != 0) return fail(errno);
  if (const int error = RenameInto(temp, target); error != 0) return {false, error, false};
  return {true};
}

}  // namespace

FileStatus posix::StatusFromStat(const struct stat& st) {
  FileStatus status;
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  status.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  status.identity = std::to_string(st.st_dev) + ':' + std::to_string(st.st_ino);
  status.links = static_cast<std::uint32_t>(st.st_nlink);
  return status;
}

std::optional<FileStatus> StatusOf(std::string_view pathView) {
  const std::string path(pathView);
  struct statx st;
  if (::statx(AT_FDCWD, path.c_str(), 0,
              STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_INO | STATX_NLINK,
              &st) != 0)
    return std::nullopt;
  if (!S_ISREG(st.stx_mode)) return std::nullopt;
  FileStatus status;
  status.size = st.stx_size;
  status.modified = Nanoseconds(st.stx_mtime);
  if ((st.stx_mask & STATX_CTIME) != 0) status.changed = Nanoseconds(st.stx_ctime);
  // The device as stat gives it, one number.
  const auto device = static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
  if ((st.stx_mask & STATX_INO) != 0)
    status.identity = std::to_string(device) + ':' + std::to_string(st.stx_ino);
  status.links = st.stx_nlink;
  return status;
}

ShareResult ShareFile(std::string_view existing, std::string_view target, Stored how) {
  const std::string from(existing), to(target);
  switch (how) {
    case Stored::Cloned:
      return Clone(from, to);
    case Stored::Linked:
      return Link(from, to);
    case Stored::Copied:
      break;
  }
  return Refused(EINVAL);
}

}  // namespace platform
