// The slow disk of the tests on Linux. The test program defines futimens and
// unlink itself: a definition in the executable comes before the C
// library's, for the file layer's calls and for every other. Each call waits
// while a HeldFileOperations holds it, then the delay while a
// SlowFileOperations lives, then is passed on to the C library's function.
// The definitions are in the object that holds both classes, so that a
// program that uses them is sure to have them, and one that does not has
// none.

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/testing/faults.h"
#include "platform/testing/held_files.h"

namespace platform::testing {

namespace {

std::atomic<std::int64_t> g_delayMs{0};  // 0: nothing is slowed
std::atomic<std::uint64_t> g_slowed{0};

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
