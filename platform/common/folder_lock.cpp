// The portable half of a backup folder's lock: an owner of one handle, moved
// and released, and the second of tries before a job gives up; each back
// end takes, tests and releases the handle.

#include <chrono>
#include <thread>

#include "platform/record_files.h"

namespace platform {

FolderInUse::FolderInUse(std::string_view folder)
    : Failure(FailureText("Unable to lock", folder, kMsgFolderInUse)), folder_(folder) {}

FolderLock::FolderLock() = default;
FolderLock::~FolderLock() { Release(); }
FolderLock::FolderLock(FolderLock&& other) noexcept
    : handle_(other.handle_), folder_(std::move(other.folder_)), mode_(other.mode_) {
  other.handle_ = kNone;
}
FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = other.handle_;
    folder_ = std::move(other.folder_);
    mode_ = other.mode_;
    other.handle_ = kNone;
  }
  return *this;
}

FolderLock FolderLock::Take(std::string_view folder, LockMode mode) {
  // About a second: a look by Held (two system calls) or a list reading the
  // folder passes long before; a job that holds it does not, and the caller
  // fails before writing anything rather than waiting without bound.
  constexpr auto kPatience = std::chrono::seconds(1);
  constexpr auto kStep = std::chrono::milliseconds(10);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    if (std::optional<FolderLock> lock = TryTake(folder, mode)) return std::move(*lock);
    if (std::chrono::steady_clock::now() >= deadline) throw FolderInUse(folder);
    std::this_thread::sleep_for(kStep);
  }
}

}  // namespace platform
