/*
 * Lets tests create file, link and processor conditions on Linux and make chosen calls fail on
 * demand. The scoped refusal objects store an errno value in a global atomic, and the fchmod and
 * link defined at the end read it at each call, failing with that value or passing the call on.
 * One value is kept per function for the whole process, so a second object overwrites the first
 * and the end of either clears it. What Linux cannot do is reported as a reason in words.
 */
#include "platform/testing/faults.h"

#include <dlfcn.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/files.h"

namespace platform::testing {

namespace {

std::atomic<int> g_refusedModeError{0};  // 0: fchmod does its work
std::atomic<int> g_refusedLinkError{0};  // 0: link does its work

}  // namespace

struct LockedFile::Lock {};

LockedFile::LockedFile(const std::string&)
    : whyNot_("POSIX has no mandatory file locks: an open file can still be read and deleted") {}

LockedFile::~LockedFile() = default;

bool SetReadOnly(const std::string& path, bool readOnly, std::string* why) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    // Making a file read-only takes write permission from everyone, but undoing it gives it back
    // to the owner alone: 0664 becomes 0444, then 0644.
    mode_t mode =
        readOnly ? (st.st_mode & ~mode_t{S_IWUSR | S_IWGRP | S_IWOTH}) : (st.st_mode | S_IWUSR);
    // st_mode also carries the file type; the mask keeps only the bits chmod sets, among them
    // set-user-ID and sticky.
    if (::chmod(path.c_str(), mode & 07777) == 0) return true;
  }
  if (why) *why = SystemErrorText(errno);
  return false;
}

bool SetHidden(const std::string&, bool, std::string* why) {
  if (why) *why = "POSIX has no hidden attribute";
  return false;
}

bool MakeHostEntry(const std::string& in, const std::string& name, bool folder,
                   const std::string& contents, std::string* why) {
  const std::string path = in + "/" + name;
  std::error_code ec;
  if (folder) {
    // A folder that already exists is no error here, so it counts as made.
    std::filesystem::create_directory(path, ec);
  } else {
    std::ofstream out(path, std::ios::binary);
    out << contents;
    if (!out) ec = std::make_error_code(std::errc::io_error);
  }
  if (ec && why) *why = ec.message();
  return !ec;
}

bool RemoveHostEntry(const std::string& in, const std::string& name) {
  std::error_code ec;
  std::filesystem::remove_all(in + "/" + name, ec);
  return !ec;
}

FolderLink::FolderLink(const std::string& target, const std::string& link) : link_(link) {
  made_ = ::symlink(target.c_str(), link.c_str()) == 0;
  if (!made_) whyNot_ = "cannot make a folder link: " + SystemErrorText(errno);
}

FolderLink::~FolderLink() {
  struct stat st;
  // lstat looks at the link itself, so whatever else has since taken its place is left alone, and
  // unlink never touches the target.
  if (made_ && ::lstat(link_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(link_.c_str());
}

bool RemoveTree(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // removes links, never what they point to
  return !ec;
}

RefusedModeChanges::RefusedModeChanges(int error) { g_refusedModeError.store(error); }

RefusedModeChanges::~RefusedModeChanges() { g_refusedModeError.store(0); }

RefusedLinks::RefusedLinks(Why why) : error_(why == Why::TooManyLinks ? EMLINK : EIO) {
  g_refusedLinkError.store(error_);
}

RefusedLinks::~RefusedLinks() { g_refusedLinkError.store(0); }

struct OneProcessor::Saved {
  cpu_set_t allowed;
};

OneProcessor::OneProcessor() : saved_(new Saved) {
  // Process 0 means the calling thread: threads already running keep their processors, while those
  // it starts later inherit the narrowed set.
  if (::sched_getaffinity(0, sizeof saved_->allowed, &saved_->allowed) != 0) {
    whyNot_ = std::string("sched_getaffinity: ") + std::strerror(errno);
    return;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  // Picks the lowest processor of the allowed set rather than a fixed one: with 2, 3 and 5 allowed
  // it is 2, where asking for 0 could be refused.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &saved_->allowed)) {
      CPU_SET(cpu, &one);
      break;
    }
  if (::sched_setaffinity(0, sizeof one, &one) != 0)
    whyNot_ = std::string("sched_setaffinity: ") + std::strerror(errno);
}

OneProcessor::~OneProcessor() {
  if (Active()) ::sched_setaffinity(0, sizeof saved_->allowed, &saved_->allowed);
}

WatchedFlushes::WatchedFlushes()
    : whyNot_("the Linux back end makes a job's files durable with syncfs, not file by file") {}

WatchedFlushes::~WatchedFlushes() = default;

int WatchedFlushes::LastFlushOf(const std::string&) const { return -1; }

}  // namespace platform::testing

// A definition in the executable comes before the C library's, for the file
// layer's calls too.
extern "C" int fchmod(int fd, mode_t mode) noexcept {
  if (const int error = platform::testing::g_refusedModeError.load(); error != 0) {
    errno = error;
    return -1;
  }
  // RTLD_NEXT skips this definition, which would otherwise call itself without end. The lookup
  // runs once, at the first call that is not refused.
  static auto* const next = reinterpret_cast<int (*)(int, mode_t)>(::dlsym(RTLD_NEXT, "fchmod"));
  if (next == nullptr) std::abort();  // no libc function of that name: nothing can go on
  return next(fd, mode);
}

extern "C" int link(const char* from, const char* to) noexcept {
  if (const int error = platform::testing::g_refusedLinkError.load(); error != 0) {
    errno = error;
    return -1;
  }
  static auto* const next =
      reinterpret_cast<int (*)(const char*, const char*)>(::dlsym(RTLD_NEXT, "link"));
  if (next == nullptr) std::abort();
  return next(from, to);
}
