#pragma once

// Checks of many files, run on the default threads while their list is still
// being read (a record streamed in path order), whose results are told in
// the order the files came. Internal to maintenance/.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace maintenance::detail {

// Items handed over one by one (Add) are checked on the default threads a
// batch at a time, while the next batch is being handed over; at most a few
// batches are held. Each thread checks with a State of its own, made by
// `state` as it starts (what it keeps from one item for the next: the
// folders it reads). `tell` hears each item with its result in the order the
// items came, on the thread that hands them over (during Add and Finish);
// what it raises passes through. A check that raises is the failure: nothing
// after it in that order starts, the items before it are told, and Finish
// raises it (Add never does, so that the list can be read to its end). A
// requested stop ends the checks: Add and Finish raise Interrupted.
template <typename Item, typename Result, typename State>
class OrderedChecks {
 public:
  using MakeState = std::function<State()>;
  using Check = std::function<Result(const Item&, State&)>;
  using Tell = std::function<void(Item&, Result&)>;

  OrderedChecks(MakeState state, Check check, Tell tell, const platform::StopToken* stop)
      : state_(std::move(state)), check_(std::move(check)), tell_(std::move(tell)), stop_(stop) {
    try {
      for (unsigned i = 0; i < platform::DefaultCopyThreads(); ++i)
        threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // With the threads there are; without any, the caller checks them.
    }
    filling_.items.reserve(kBatch);
  }

  ~OrderedChecks() {
    {
      const std::lock_guard lock(mutex_);
      closing_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  OrderedChecks(const OrderedChecks&) = delete;
  OrderedChecks& operator=(const OrderedChecks&) = delete;

  void Add(Item&& item) {
    if (stop_ != nullptr && stop_->Requested()) throw platform::Interrupted(stop_->Reason());
    filling_.items.push_back(std::move(item));
    if (filling_.items.size() == kBatch) HandOver();
  }

  // Every item handed over was checked and told; raises the failure.
  void Finish() {
    if (!filling_.items.empty()) HandOver();
    TellDone(0);
    if (stop_ != nullptr && stop_->Requested()) throw platform::Interrupted(stop_->Reason());
    if (failure_) std::rethrow_exception(failure_);
  }

  // Whether a check raised (its failure comes with Finish).
  bool Failed() const { return failedAt_.load(std::memory_order_acquire) != kNone; }

 private:
  struct Batch {
    std::vector<Item> items;
    std::vector<Result> results;
    std::uint64_t first = 0;  // the place of items[0] among all
    std::size_t next = 0;     // the next to start
    std::size_t done = 0;     // of those started, done (or passed over)
  };
  static constexpr std::size_t kBatch = 4096;
  static constexpr std::size_t kBatchesAhead = 2;
  static constexpr std::size_t kTake = 16;  // items a thread takes at once
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

  void HandOver() {
    filling_.results.resize(filling_.items.size());
    filling_.first = handed_;
    handed_ += filling_.items.size();
    if (threads_.empty()) {
      Run(filling_, 0, filling_.items.size(), own_);
      filling_.next = filling_.done = filling_.items.size();
    }
    {
      const std::lock_guard lock(mutex_);
      batches_.push_back(std::move(filling_));
    }
    work_.notify_all();
    filling_ = {};
    filling_.items.reserve(kBatch);
    TellDone(kBatchesAhead);
  }

  // Tells the batches checked, in order, until no more than `ahead` are
  // left; stops at the failure.
  void TellDone(std::size_t ahead) {
    for (;;) {
      std::unique_lock lock(mutex_);
      if (batches_.size() <= ahead) return;
      Batch& front = batches_.front();
      // Done to its end, or, after a failure within it or before it, every
      // item started is done (none after the failure starts).
      batchDone_.wait(lock, [&] {
        return front.done == front.items.size() ||
               (failedAt_.load() < front.first + front.next && front.done == front.next);
      });
      Batch batch = std::move(batches_.front());
      batches_.pop_front();
      const std::uint64_t failedAt = failedAt_.load();
      lock.unlock();
      for (std::size_t i = 0; i < batch.items.size() && batch.first + i < failedAt; ++i)
        tell_(batch.items[i], batch.results[i]);
    }
  }

  void Work() {
    std::optional<State> state;
    std::unique_lock lock(mutex_);
    for (;;) {
      Batch* batch = nullptr;
      work_.wait(lock, [&] {
        if (closing_) return true;
        for (Batch& candidate : batches_)
          if (candidate.next < candidate.items.size() &&
              candidate.first + candidate.next < failedAt_.load()) {
            batch = &candidate;
            return true;
          }
        return false;
      });
      if (batch == nullptr) return;
      const std::size_t from = batch->next;
      const std::size_t to = std::min(batch->items.size(), from + kTake);
      batch->next = to;
      lock.unlock();
      Run(*batch, from, to, state);
      lock.lock();
      batch->done += to - from;
      if (batch->done == batch->next) batchDone_.notify_all();
    }
  }

  // Checks items [from, to) of `batch` (which is not moved meanwhile, and
  // whose results there only this thread writes), up to a failure or a
  // stop; makes the thread's `state` first where it has none yet.
  void Run(Batch& batch, std::size_t from, std::size_t to, std::optional<State>& state) {
    for (std::size_t i = from; i < to; ++i) {
      const std::uint64_t at = batch.first + i;
      if (at > failedAt_.load(std::memory_order_acquire)) return;
      if (stop_ != nullptr && stop_->Requested()) return;
      try {
        if (!state) state.emplace(state_());
        batch.results[i] = check_(batch.items[i], *state);
      } catch (...) {
        const std::lock_guard lock(failureMutex_);
        if (at < failedAt_.load(std::memory_order_relaxed)) {
          failure_ = std::current_exception();
          failedAt_.store(at, std::memory_order_release);
        }
        return;
      }
    }
  }

  const MakeState state_;
  const Check check_;
  const Tell tell_;
  const platform::StopToken* const stop_;
  Batch filling_;
  std::uint64_t handed_ = 0;
  std::mutex mutex_;
  std::condition_variable work_, batchDone_;
  std::deque<Batch> batches_;  // handed over, not yet told; under mutex_
  bool closing_ = false;
  std::mutex failureMutex_;
  std::atomic<std::uint64_t> failedAt_{kNone};
  std::exception_ptr failure_;  // read once every check is done
  std::optional<State> own_;    // the adding thread's, where no thread could start
  std::vector<std::thread> threads_;
};

}  // namespace maintenance::detail
