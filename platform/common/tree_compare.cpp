// The comparison of a tree with its copy. The walk reads both sides in path
// order on the calling thread and decides what it can from the names alone;
// the files found on both sides are compared on a few threads while the walk
// goes on. What the walk has handed out but not yet settled is held in a
// window of bounded size, so the memory the comparison takes does not grow
// with the number of files: only the differences found are kept, to be
// reported in path order at the end.

#include <algorithm>
#include <condition_variable>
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

#include "platform/common/native.h"
#include "platform/files.h"

namespace platform {

namespace {

// One line of the result, in path order: decided by the walk, or the
// comparison of two files still to be made.
struct Item {
  std::string relative;
  std::optional<Difference> found;  // decided by the walk, or by the comparison
  std::string source, copy;         // to compare, when not decided
  bool settled = false;             // decided, compared, or not to be compared
};

// The items of the walk in path order, settled on up to the job's copy
// threads. The failure raised is that of the earliest item in path order, a
// folder the walk could not read included; nothing after it starts once it
// is known.
class Settler {
 public:
  explicit Settler(FileJob* job)
      : stop_(job != nullptr ? job->Stop() : nullptr),
        threads_(std::max(1u, job != nullptr && job->CopyThreads() != 0 ? job->CopyThreads()
                                                                        : DefaultCopyThreads())) {}

  ~Settler() { Close(); }

  Settler(const Settler&) = delete;
  Settler& operator=(const Settler&) = delete;

  // Whether the walk should stop: a failure is known.
  bool Failed() const {
    std::lock_guard lock(mutex_);
    return firstFailure_ != kNone;
  }

  void Decided(std::string relative, Difference difference) {
    Add({std::move(relative), difference, {}, {}, true});
  }

  void ToCompare(std::string relative, std::string source, std::string copy) {
    Add({std::move(relative), std::nullopt, std::move(source), std::move(copy), false});
  }

  // Records a failure of the walk at its place in path order.
  void FailHere(std::exception_ptr failure) { Record(next_++, std::move(failure)); }

  // Waits until everything handed out is settled; then raises the earliest
  // failure, or reports the differences in path order.
  void Finish(const std::function<void(Difference, const std::string&)>& report) {
    {
      std::unique_lock lock(mutex_);
      RetireLocked();
      while (!window_.empty()) {
        settledOne_.wait(lock);
        RetireLocked();
      }
    }
    Close();
    if (failure_) std::rethrow_exception(failure_);
    for (const auto& [difference, relative] : found_) report(difference, relative);
  }

 private:
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  // Items handed out and not yet retired; enough that the threads never wait
  // for the walk, few enough that they cost little memory.
  static constexpr std::size_t kWindow = 4096;

  std::uint64_t FirstFailure() const {
    std::lock_guard lock(mutex_);
    return firstFailure_;
  }

  void Add(Item item) {
    if (threads_ <= 1) {
      // On one thread the walk compares as it goes.
      const std::uint64_t at = next_++;
      if (!item.settled) Settle(item, at);
      if (item.found && at < FirstFailure())
        found_.emplace_back(*item.found, std::move(item.relative));
      return;
    }
    std::unique_lock lock(mutex_);
    if (workers_.empty()) Start();
    RetireLocked();
    while (window_.size() >= kWindow) {
      settledOne_.wait(lock);
      RetireLocked();
    }
    const bool pending = !item.settled;
    window_.push_back(std::move(item));
    ++next_;
    if (pending && idle_ > 0) workReady_.notify_one();
  }

  // Moves the settled items at the front of the window out of it, keeping
  // their differences.
  void RetireLocked() {
    while (!window_.empty() && window_.front().settled) {
      Item& front = window_.front();
      if (front.found && base_ < firstFailure_)
        found_.emplace_back(*front.found, std::move(front.relative));
      window_.pop_front();
      ++base_;
    }
  }

  void Start() {
    try {
      for (unsigned t = 0; t < threads_; ++t) workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No more threads from the system: those there are do the work.
    }
    if (workers_.empty()) threads_ = 1;  // the walk compares, from the next item on
  }

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // The earliest item not yet taken.
      taken_ = std::max(taken_, base_);
      while (taken_ < base_ + window_.size() && window_[taken_ - base_].settled) ++taken_;
      if (taken_ >= base_ + window_.size()) {
        if (closing_) return;
        ++idle_;
        workReady_.wait(lock);
        --idle_;
        continue;
      }
      const std::uint64_t at = taken_++;
      Item& slot = window_[at - base_];
      // A deque's elements stay where they are while others are added at
      // its back or removed from its front; this one is not removed before
      // it is settled.
      Item* item = &slot;
      lock.unlock();
      Settle(*item, at);
      lock.lock();
      item->settled = true;
      if (at == base_) settledOne_.notify_all();
    }
  }

  // Compares the files of one item (not under the lock).
  void Settle(Item& item, std::uint64_t at) {
    if (at > FirstFailure()) return;
    if (stop_ != nullptr && stop_->Requested()) {
      Record(at, std::make_exception_ptr(Interrupted(stop_->Reason())));
      return;
    }
    try {
      switch (CompareFiles(item.source, item.copy)) {
        case Comparison::Same:
        case Comparison::BothMissing:  // gone from both since the walk
          break;
        case Comparison::Differ:
          item.found = Difference::Differs;
          break;
        case Comparison::FirstMissing:
          item.found = Difference::Extra;
          break;
        case Comparison::SecondMissing:
          item.found = Difference::Missing;
          break;
      }
    } catch (...) {
      Record(at, std::current_exception());
    }
  }

  void Record(std::uint64_t at, std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    if (at >= firstFailure_) return;
    firstFailure_ = at;
    failure_ = std::move(failure);
  }

  void Close() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    workReady_.notify_all();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
  }

  const StopToken* const stop_;
  unsigned threads_;
  std::vector<std::thread> workers_;
  mutable std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable settledOne_;
  std::deque<Item> window_;  // items base_ .. base_ + size - 1, in path order
  std::uint64_t base_ = 0;
  std::uint64_t taken_ = 0;  // every pending item before it is taken
  std::uint64_t next_ = 0;   // path order; only the walk counts
  int idle_ = 0;
  bool closing_ = false;
  std::uint64_t firstFailure_ = kNone;
  std::exception_ptr failure_;
  std::vector<std::pair<Difference, std::string>> found_;  // retired, in path order
};

struct CompareWalk {
  Settler& settler;
  std::vector<native::FileId> ancestors;  // source folders being walked, by identity

  static std::vector<DirectoryEntry> Entries(const std::string& folder) {
    std::vector<DirectoryEntry> entries = ReadDirectory(folder);
    // Temporary files of ours are unfinished copies: the copy leaves them out.
    std::erase_if(
        entries, [](const DirectoryEntry& e) { return !e.isDirectory && IsTemporaryName(e.name); });
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return entries;
  }

  static std::string Relative(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : native::Join(folder, name);
  }

  static std::string AsFolder(std::string relative) { return relative + kPathSeparator; }

  // Returns false when the walk must stop.
  bool Folder(const std::string& source, const std::string& copy, const std::string& relative) {
    const std::vector<DirectoryEntry> fromSource = Entries(source);
    const std::vector<DirectoryEntry> fromCopy = Entries(copy);

    // Both lists in name order, merged: each name once, in order.
    std::size_t i = 0, j = 0;
    while (i < fromSource.size() || j < fromCopy.size()) {
      if (settler.Failed()) return false;
      const int order = i >= fromSource.size() ? 1
                        : j >= fromCopy.size() ? -1
                                               : fromSource[i].name.compare(fromCopy[j].name);
      if (order > 0) {
        const DirectoryEntry& e = fromCopy[j++];
        // Where names are matched without regard to case, the source's own
        // spelling has found this one already.
        const std::string there = native::Join(source, e.name);
        if (DirectoryExists(there) || FileExists(there)) continue;
        const std::string rel = Relative(relative, e.name);
        settler.Decided(e.isDirectory ? AsFolder(rel) : rel, Difference::Extra);
        continue;
      }
      const DirectoryEntry& e = fromSource[i++];
      const DirectoryEntry* inCopy = order == 0 ? &fromCopy[j++] : nullptr;
      std::string from = native::Join(source, e.name);
      std::string to = native::Join(copy, e.name);
      std::string rel = Relative(relative, e.name);
      bool copyIsFolder = false;
      bool copyIsThere = true;
      if (inCopy != nullptr) {
        copyIsFolder = inCopy->isDirectory;
      } else if (DirectoryExists(to)) {
        copyIsFolder = true;
      } else {
        copyIsThere = FileExists(to);
      }
      if (!e.isDirectory) {
        if (copyIsFolder)
          settler.Decided(std::move(rel), Difference::Differs);
        else  // a missing copy is found there
          settler.ToCompare(std::move(rel), std::move(from), std::move(to));
        continue;
      }
      if (!copyIsThere) {
        settler.Decided(AsFolder(rel), Difference::Missing);
        continue;
      }
      if (!copyIsFolder) {
        settler.Decided(std::move(rel), Difference::Differs);
        continue;
      }
      // A folder reached again through a link: the copy made it, and did not
      // enter it a second time.
      const std::optional<native::FileId> id = native::FolderIdentity(from);
      if (id && std::find(ancestors.begin(), ancestors.end(), *id) != ancestors.end()) continue;
      if (id) ancestors.push_back(*id);
      const bool goOn = Folder(from, to, rel);
      if (id) ancestors.pop_back();
      if (!goOn) return false;
    }
    return true;
  }
};

}  // namespace

void CompareTrees(std::string_view source, std::string_view copy, FileJob* job,
                  const std::function<void(Difference, const std::string&)>& report) {
  Settler settler(job);
  CompareWalk walk{settler, {}};
  const std::string from(source);
  try {
    if (const auto id = native::FolderIdentity(from)) walk.ancestors.push_back(*id);
    walk.Folder(from, std::string(copy), {});
  } catch (...) {
    // A folder that cannot be read, at its place in path order.
    settler.FailHere(std::current_exception());
  }
  settler.Finish(report);
}

}  // namespace platform
