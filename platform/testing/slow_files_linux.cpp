// The slow disk of the tests on Linux, and the place between two chunks of
// a copy. The test program defines futimens, unlink and copy_file_range
// itself: a definition in the executable comes before the C library's, for
// the file layer's calls and for every other. futimens and unlink wait while
// a HeldFileOperations holds them, then the delay while a SlowFileOperations
// lives; while a BetweenChunks lives, copy_file_range copies at most its
// chunk and then runs its hook. Each call is then passed on to the C
// library's function. The definitions are in the object that holds these
// classes, so that a program that uses them is sure to have them, and one
// that does not has none.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

#include "platform/testing/faults.h"
#include "platform/testing/held_files.h"

namespace platform::testing {

namespace {

std::atomic<std::int64_t> g_delayMs{0};  // 0: nothing is slowed
std::atomic<std::uint64_t> g_slowed{0};
std::atomic<std::size_t> g_chunkBytes{0};  // 0: copies go as the file layer asks
std::atomic<const std::function<void()>*> g_betweenChunks{nullptr};

void Delay() {
  detail::WaitWhileHeld();
  const std::int64_t ms = g_delayMs.load(std::memory_order_relaxed);
  if (ms <= 0) return;
  g_slowed.fetch_add(1, std::memory_order_relaxed);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The function of that name that the C library (or whatever comes after
// the program) defines.
template <typename Function>
Function* Next(const char* name) {
  void* next = ::dlsym(RTLD_NEXT, name);
  if (next == nullptr) std::abort();  // no libc function of that name: nothing can go on
  return reinterpret_cast<Function*>(next);
}

}  // namespace

SlowFileOperations::SlowFileOperations(std::chrono::milliseconds perFile) {
  g_delayMs.store(perFile.count());
}

SlowFileOperations::~SlowFileOperations() { g_delayMs.store(0); }

std::uint64_t SlowedFileOperations() { return g_slowed.load(); }

BetweenChunks::BetweenChunks(std::size_t chunkBytes, std::function<void()> hook)
    : hook_(std::move(hook)) {
  g_betweenChunks.store(&hook_);
  g_chunkBytes.store(chunkBytes);
}

BetweenChunks::~BetweenChunks() {
  g_chunkBytes.store(0);
  g_betweenChunks.store(nullptr);
}

HeldFileOperations::HeldFileOperations(std::uint64_t passing, std::chrono::milliseconds cap) {
  detail::StartHold(passing, cap);
}

HeldFileOperations::~HeldFileOperations() { detail::EndHold(); }

void HeldFileOperations::Release() { detail::ReleaseHold(); }

void HeldFileOperations::Pass(std::uint64_t more) { detail::PassHeld(more); }

std::uint64_t HeldFileOperations::Waiting() const { return detail::HeldCalls(); }

bool HeldFileOperations::TimedOut() const { return detail::HoldTimedOut(); }

}  // namespace platform::testing

extern "C" int futimens(int fd, const struct timespec times[2]) noexcept {
  static auto* const next = platform::testing::Next<int(int, const struct timespec*)>("futimens");
  platform::testing::Delay();
  return next(fd, times);
}

extern "C" int unlink(const char* path) noexcept {
  static auto* const next = platform::testing::Next<int(const char*)>("unlink");
  platform::testing::Delay();
  return next(path);
}

extern "C" ssize_t copy_file_range(int in, off64_t* inOffset, int out, off64_t* outOffset,
                                   size_t length, unsigned int flags) noexcept {
  static auto* const next =
      platform::testing::Next<ssize_t(int, off64_t*, int, off64_t*, size_t, unsigned int)>(
          "copy_file_range");
  const std::size_t chunk = platform::testing::g_chunkBytes.load();
  const ssize_t copied =
      next(in, inOffset, out, outOffset, chunk != 0 && length > chunk ? chunk : length, flags);
  if (copied > 0 && chunk != 0)
    if (const auto* hook = platform::testing::g_betweenChunks.load()) (*hook)();
  return copied;
}
