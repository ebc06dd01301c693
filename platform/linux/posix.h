#pragma once

// Owners of what the POSIX back end opens: a file descriptor and a directory
// stream, each closed on every path; and the digest of an open file, which
// the copies take of what they wrote. Included only by platform/linux/*.cpp
// and the POSIX test drivers.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <string>

namespace platform {
struct FileDigest;  // platform/record_files.h
struct FileStatus;  // platform/files.h
}  // namespace platform

namespace platform::posix {

// Owns a file descriptor; -1 is none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  bool Valid() const { return fd_ >= 0; }
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Owns a directory stream of opendir.
class UniqueDir {
 public:
  explicit UniqueDir(DIR* dir) : dir_(dir) {}
  ~UniqueDir() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  UniqueDir(const UniqueDir&) = delete;
  UniqueDir& operator=(const UniqueDir&) = delete;

  bool Valid() const { return dir_ != nullptr; }
  DIR* Get() const { return dir_; }

 private:
  DIR* dir_;
};

// A file's status (FileStatus) from what fstat or stat gave for it: the
// same identity StatusOf gives, "<device>:<inode>".
FileStatus StatusFromStat(const struct stat& st);

// The digest of the regular file open as `fd` (readable) with status `st`,
// read from its start to its end; `path` names it in a failure,
// `Unable to read "P": reason`.
FileDigest DigestOpenFile(int fd, const struct stat& st, const std::string& path);

// SHA-256 fed piece by piece (OpenSSL's libcrypto).
class Sha256Stream {
 public:
  Sha256Stream();  // raises when the library refuses
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void Update(const void* data, std::size_t size);
  std::array<unsigned char, 32> Final();

 private:
  void* context_;
};

}  // namespace platform::posix
