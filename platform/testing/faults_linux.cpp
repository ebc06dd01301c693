#include "platform/testing/faults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/files.h"

namespace platform::testing {

struct LockedFile::Lock {};

LockedFile::LockedFile(const std::string&)
    : whyNot_("POSIX has no mandatory file locks: an open file can still be read and deleted") {}

LockedFile::~LockedFile() = default;

bool SetReadOnly(const std::string& path, bool readOnly, std::string* why) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    mode_t mode =
        readOnly ? (st.st_mode & ~mode_t{S_IWUSR | S_IWGRP | S_IWOTH}) : (st.st_mode | S_IWUSR);
    if (::chmod(path.c_str(), mode & 07777) == 0) return true;
  }
  if (why) *why = SystemErrorText(errno);
  return false;
}

bool SetHidden(const std::string&, bool, std::string* why) {
  if (why) *why = "POSIX has no hidden attribute";
  return false;
}

FolderLink::FolderLink(const std::string& target, const std::string& link) : link_(link) {
  made_ = ::symlink(target.c_str(), link.c_str()) == 0;
  if (!made_) whyNot_ = "cannot make a folder link: " + SystemErrorText(errno);
}

FolderLink::~FolderLink() {
  struct stat st;
  if (made_ && ::lstat(link_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(link_.c_str());
}

bool RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // removes links, never what they point to
  return !ec;
}

}  // namespace platform::testing
