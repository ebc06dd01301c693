#pragma once

// How the portable file operations let their job poll (FileJob::Poll) from
// the loops they run on the calling thread, which is often a window's: the
// walk of a folder, the reading of one, the handing out of files and the
// waits for the pool. Never included outside platform/common.

#include <chrono>

#include "platform/files.h"

namespace platform::detail {

class JobPoller {
 public:
  using Clock = std::chrono::steady_clock;

  explicit JobPoller(FileJob* job) : job_(job), polled_(job != nullptr && job->Polled()) {}

  // Whether the job wants its polls often (FileJob::Polled).
  bool Polled() const { return polled_; }

  // Polls a Polled job when kPollInterval has passed since the last poll.
  // Cheap enough to call once per file or folder entry; otherwise a test of
  // a flag.
  void IfDue() {
    if (!polled_) return;
    const Clock::time_point now = Clock::now();
    if (now - last_ < kPollInterval) return;
    last_ = now;
    job_->Poll();
  }

  // Polls any job whatever the time (before a folder is read).
  void Now() {
    if (job_ == nullptr) return;
    last_ = Clock::now();
    job_->Poll();
  }

  // Until when a wait on the calling thread may last before the job must
  // poll again: kPollInterval after the last poll, not after the wait began.
  // Only for a Polled job.
  Clock::time_point NextDue() const { return last_ + kPollInterval; }

 private:
  FileJob* const job_;
  const bool polled_;
  Clock::time_point last_{};
};

}  // namespace platform::detail
