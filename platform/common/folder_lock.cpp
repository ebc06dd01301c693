// The portable half of a backup folder's lock: an owner of one handle, moved
// and released; each back end takes, tests and releases the handle.

#include "platform/record_files.h"

namespace platform {

FolderLock::FolderLock() = default;
FolderLock::~FolderLock() { Release(); }
FolderLock::FolderLock(FolderLock&& other) noexcept : handle_(other.handle_) {
  other.handle_ = kNone;
}
FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = other.handle_;
    other.handle_ = kNone;
  }
  return *this;
}

}  // namespace platform
