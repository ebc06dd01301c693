#pragma once

// The hold of HeldFileOperations (faults.h), the same on every platform; the
// stand-ins of the slowed calls wait here before their delay.

#include <chrono>
#include <cstdint>

namespace platform::testing::detail {

void StartHold(std::uint64_t passing, std::chrono::milliseconds cap);
void EndHold();
void ReleaseHold();
void PassHeld(std::uint64_t more);
// Returns at once without a hold, while calls still pass, and once released.
void WaitWhileHeld();
// Counts NotHeld objects of the calling thread.
void ExemptThisThread(bool exempt);
std::uint64_t HeldCalls();
bool HoldTimedOut();

}  // namespace platform::testing::detail
