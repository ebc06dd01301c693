#include "platform/testing/held_files.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/testing/faults.h"

namespace platform::testing {

NotHeld::NotHeld() { detail::ExemptThisThread(true); }
NotHeld::~NotHeld() { detail::ExemptThisThread(false); }

}  // namespace platform::testing

namespace platform::testing::detail {

namespace {

std::atomic<bool> g_holding{false};  // a quick test for every call of the program
std::mutex g_mutex;
std::condition_variable g_released;
std::uint64_t g_passing = 0;  // calls that still run without waiting
std::uint64_t g_waiting = 0;
bool g_open = true;
bool g_timedOut = false;
std::chrono::steady_clock::time_point g_deadline{};
thread_local int t_exempt = 0;  // NotHeld objects alive on this thread

}  // namespace

void StartHold(std::uint64_t passing, std::chrono::milliseconds cap) {
  std::lock_guard lock(g_mutex);
  g_passing = passing;
  g_open = false;
  g_timedOut = false;
  g_deadline = std::chrono::steady_clock::now() + cap;
  g_holding.store(true);
}

void ReleaseHold() {
  {
    std::lock_guard lock(g_mutex);
    g_open = true;
  }
  g_released.notify_all();
}

void EndHold() {
  ReleaseHold();
  // Calls that were woken may still be on their way out of the wait; the
  // flag only spares later calls the lock.
  std::unique_lock lock(g_mutex);
  g_released.wait(lock, [] { return g_waiting == 0; });
  g_holding.store(false);
}

void PassHeld(std::uint64_t more) {
  {
    std::lock_guard lock(g_mutex);
    g_passing += more;
  }
  g_released.notify_all();
}

void WaitWhileHeld() {
  if (!g_holding.load() || t_exempt > 0) return;
  std::unique_lock lock(g_mutex);
  const auto mayRun = [] { return g_open || g_passing > 0; };
  if (!mayRun()) {
    ++g_waiting;
    if (!g_released.wait_until(lock, g_deadline, mayRun)) g_timedOut = true;
    --g_waiting;
    g_released.notify_all();
  }
  if (!g_open && g_passing > 0) --g_passing;
}

void ExemptThisThread(bool exempt) { t_exempt += exempt ? 1 : -1; }

std::uint64_t HeldCalls() {
  std::lock_guard lock(g_mutex);
  return g_waiting;
}

bool HoldTimedOut() {
  std::lock_guard lock(g_mutex);
  return g_timedOut;
}

}  // namespace platform::testing::detail
