// The tree copy, the copying of a list of files and the deleting of a list
// of files, with the single-file operations spread over a small pool of
// threads.
//
// The walk itself runs on the calling thread and stays in order: a folder is
// created before anything inside it is handed out. Each copy carries its
// place in walk order; when copies fail, the one raised is the earliest in
// that order, and nothing later in that order starts once a failure is known.
// A copy never leaves a half-written file under its final name
// (CopySingleFile writes aside and names the file when it is complete), so
// stopping early leaves only whole files behind.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/common/native.h"
#include "platform/common/path_rules.h"
#include "platform/files.h"

namespace platform {

namespace {

std::atomic<unsigned> g_copyThreads{0};

unsigned DefaultCopyThreads() {
  unsigned cores = native::ProcessorCount();
  if (cores == 0) cores = 1;
  return std::min(cores, 8u);
}

// Runs single-file copies (or deletes: a task without a target) on worker
// threads, or inline with one thread.
//
// Every task carries its place in walk order. Once a failure is known,
// nothing later in that order starts; what comes before it still runs, as it
// would have in a walk on one thread, so the failure raised is the same with
// any number of threads.
class FileBatch {
 public:
  explicit FileBatch(unsigned threads) {
    if (threads <= 1) return;
    try {
      for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // The system would give no more threads: go on with those there are,
      // or inline without any.
    }
  }

  ~FileBatch() {
    // Only reached without Finish() when the walk itself raised.
    Stop();
  }

  bool Failed() const { return firstFailureSeq_.load(std::memory_order_acquire) != kNone; }

  // Hands out one copy of `source` to `target`, or the delete of `source`
  // when `target` is empty. Returns false once a failure is known.
  bool Add(std::string source, std::string target = {}) {
    const std::uint64_t seq = next_++;
    if (Failed()) return false;
    if (workers_.empty()) {
      Run({seq, std::move(source), std::move(target)});
      return !Failed();
    }
    std::unique_lock lock(mutex_);
    if (queue_.size() >= kQueueLimit) {
      producerWaiting_ = true;
      spaceFree_.wait(lock, [this] { return queue_.size() < kQueueLimit / 2 || Failed(); });
      producerWaiting_ = false;
    }
    if (Failed()) return false;
    queue_.push_back({seq, std::move(source), std::move(target)});
    // Waking a worker costs a system call; only do it when one is idle.
    if (idleWorkers_ > 0) workReady_.notify_one();
    return true;
  }

  // Records a failure met by the walk at the current place in walk order.
  void FailHere(std::string message) { Record(next_++, std::make_exception_ptr(Failure(message))); }

  // Waits for every copy handed out that is due and raises the earliest
  // failure, as it was raised.
  void Finish() {
    Stop();
    if (firstFailure_) std::rethrow_exception(firstFailure_);
  }

 private:
  struct Task {
    std::uint64_t seq;
    std::string source;
    std::string target;
  };
  static constexpr std::size_t kQueueLimit = 512;
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

  void Run(const Task& task) {
    // A task after a known failure does not start.
    if (task.seq > firstFailureSeq_.load(std::memory_order_acquire)) return;
    try {
      if (task.target.empty())
        DeleteFileLenient(task.source);
      else
        CopySingleFile(task.source, task.target);
    } catch (...) {
      Record(task.seq, std::current_exception());
    }
  }

  void Record(std::uint64_t seq, std::exception_ptr failure) {
    {
      std::lock_guard lock(failureMutex_);
      if (seq >= firstFailureSeq_.load(std::memory_order_relaxed)) return;
      firstFailure_ = std::move(failure);
      firstFailureSeq_.store(seq, std::memory_order_release);
    }
    { std::lock_guard queueLock(mutex_); }  // no waiter can miss the news
    spaceFree_.notify_all();
  }

  void Work() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        ++idleWorkers_;
        workReady_.wait(lock, [this] { return !queue_.empty() || closing_; });
        --idleWorkers_;
        if (queue_.empty()) return;  // closing and drained
        task = std::move(queue_.front());
        queue_.pop_front();
        if (producerWaiting_ && queue_.size() < kQueueLimit / 2) spaceFree_.notify_one();
      }
      Run(task);
    }
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    workReady_.notify_all();
    for (auto& worker : workers_)
      if (worker.joinable()) worker.join();
    workers_.clear();
  }

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable spaceFree_;
  std::deque<Task> queue_;
  bool closing_ = false;
  int idleWorkers_ = 0;
  bool producerWaiting_ = false;
  std::uint64_t next_ = 0;  // walk order; only the walking thread counts

  std::atomic<std::uint64_t> firstFailureSeq_{kNone};
  std::mutex failureMutex_;
  std::exception_ptr firstFailure_;
};

struct Walk {
  FileBatch& batch;
  std::vector<native::FileId> ancestors;  // folders being walked, by identity
  std::optional<native::FileId> destination;

  // Copies the contents of folder `source` into the existing folder `target`.
  // Returns false when the walk must stop.
  bool Folder(const std::string& source, const std::string& target) {
    bool goOn = true;
    const int error = native::ForEachEntry(source, [&](const native::DirEntry& entry) {
      if (!goOn) return;
      std::string from = native::Join(source, entry.name);
      std::string to = native::Join(target, entry.name);
      if (!entry.isDirectory) {
        goOn = batch.Add(std::move(from), std::move(to));
        return;
      }
      const std::optional<native::FileId> id = native::FolderIdentity(from);
      // The destination is our own copy, not part of the source.
      if (id && destination && *destination == *id) return;
      if (const int createError = native::CreateOneDirectory(to); createError != 0) {
        batch.FailHere(detail::OperationFailureText(kOpCreateDirectory, to, createError));
        goOn = false;
        return;
      }
      // A folder reached again through a link would make the walk endless:
      // it is created, but not entered a second time.
      if (id && std::find(ancestors.begin(), ancestors.end(), *id) != ancestors.end()) return;
      if (id) ancestors.push_back(*id);
      goOn = Folder(from, to);
      if (id) ancestors.pop_back();
    });
    if (goOn && error != 0) {
      batch.FailHere(detail::OperationFailureText(kOpReadDirectory, source, error));
      return false;
    }
    return goOn && !batch.Failed();
  }
};

}  // namespace

void SetCopyThreads(unsigned count) { g_copyThreads.store(count); }

unsigned CopyThreads() {
  unsigned n = g_copyThreads.load();
  return n == 0 ? DefaultCopyThreads() : n;
}

void CopyDirectory(std::string_view source, std::string_view target) {
  const std::string from = detail::CheckFolderPath(source, true);
  // The target's rules hold for the creation too: they are checked once.
  const std::string to = detail::CheckFolderPath(target, false);
  if (native::SamePathText(from, to)) throw Failure(kMsgSameDirectory);
  if (native::PathInside(from, to)) throw Failure(kMsgDestinationInsideSource);
  if (!native::DriveExists(to)) throw Failure(kMsgDriveNotFound);
  ForceDirectories(to);

  FileBatch batch(CopyThreads());
  Walk walk{batch, {}, native::FolderIdentity(to)};
  if (const auto id = native::FolderIdentity(from)) walk.ancestors.push_back(*id);
  walk.Folder(from, to);
  batch.Finish();
}

void CopyFilesInto(const std::vector<std::string>& sources, std::string_view targetPrefix) {
  FileBatch batch(std::min<std::size_t>(CopyThreads(), std::max<std::size_t>(sources.size(), 1)));
  for (const std::string& source : sources) {
    std::string target(targetPrefix);
    target += ExtractFileName(source);
    if (!batch.Add(source, std::move(target))) break;
  }
  batch.Finish();
}

void DeleteFilesLenient(const std::vector<std::string>& paths) {
  // Unlinking is mostly the file system freeing the file, which happens
  // outside the folder's lock: deletes in parallel finish much sooner.
  FileBatch batch(
      std::min<std::size_t>(CopyThreads(), std::max<std::size_t>(paths.size() / 16, 1)));
  for (const std::string& path : paths)
    if (!batch.Add(path)) break;
  batch.Finish();
}

}  // namespace platform
