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
//
// The calling thread is often a window's: while it reads folders and while
// copies run on the pool it lets the job's FileJob::Poll handle the window's
// messages at least every kPollInterval, its waits ending when the next poll
// is due.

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
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/common/job_poller.h"
#include "platform/common/native.h"
#include "platform/common/path_rules.h"
#include "platform/files.h"

namespace platform {

namespace {

std::atomic<unsigned> g_copyThreads{0};
std::atomic<bool> g_stopRequested{false};

unsigned DefaultCopyThreads() {
  unsigned cores = native::ProcessorCount();
  if (cores == 0) cores = 1;
  return std::min(cores, 8u);
}

// Runs single-file copies (or deletes: a task without a target) on worker
// threads, or inline on the calling thread: with one thread, and in a dry
// run, which only checks and reports, in walk order.
//
// Every task carries its place in walk order. Once a failure is known,
// nothing later in that order starts; what comes before it still runs, as it
// would have in a walk on one thread, so the failure raised is the same with
// any number of threads. A requested stop is a failure at the place where it
// is seen.
class FileBatch {
 public:
  FileBatch(unsigned threads, FileJob* job)
      : job_(job), dryRun_(job != nullptr && job->DryRun()), poller_(job) {
    // A job that is polled needs the calling thread free to poll it, so its
    // files go to a worker even when there is to be only one.
    if (dryRun_ || (threads <= 1 && !poller_.Polled())) return;
    try {
      for (unsigned i = 0; i < std::max(threads, 1u); ++i)
        workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // The system would give no more threads: go on with those there are,
      // or inline without any.
    }
  }

  ~FileBatch() {
    // Only reached without Finish() when the walk itself raised.
    Stop();
  }

  FileBatch(const FileBatch&) = delete;
  FileBatch& operator=(const FileBatch&) = delete;

  bool DryRun() const { return dryRun_; }

  // The job hears of the files below `actual` (the absolute folder the walk
  // reads) under `shown` (that folder as the caller gave it), as it hears of
  // single files, by the paths it gave.
  void ShowAs(std::string actual, std::string shown) {
    actualPrefix_ = std::move(actual);
    shownPrefix_ = std::move(shown);
  }
  bool Failed() const { return firstFailureSeq_.load(std::memory_order_acquire) != kNone; }

  // Lets the job poll when it is due; on the calling thread only.
  void PollIfDue() { poller_.IfDue(); }

  // Before a folder is read: the job polls, whatever the time.
  void PollNow() { poller_.Now(); }

  // Hands out one copy of `source` to `target`, or the delete of `source`
  // when `target` is empty. Returns false once a failure is known.
  bool Add(std::string source, std::string target = {}) {
    const std::uint64_t seq = next_++;
    if (StopRequested()) Record(seq, std::make_exception_ptr(Interrupted()));
    if (Failed()) return false;
    if (workers_.empty()) {
      Run({seq, std::move(source), std::move(target)});
      PollIfDue();  // a dry run of a job, which runs its files here
      return !Failed();
    }
    PollIfDue();
    std::unique_lock lock(mutex_);
    if (queue_.size() >= kQueueLimit) {
      producerWaiting_ = true;
      const auto roomOrFailure = [this] { return queue_.size() < kQueueLimit / 2 || Failed(); };
      if (!poller_.Polled()) {
        spaceFree_.wait(lock, roomOrFailure);
      } else {
        while (!spaceFree_.wait_until(lock, poller_.NextDue(), roomOrFailure)) {
          lock.unlock();
          PollNow();
          lock.lock();
        }
      }
      producerWaiting_ = false;
    }
    if (Failed()) return false;
    queue_.push_back({seq, std::move(source), std::move(target)});
    ++outstanding_;
    // Waking a worker costs a system call; only do it when one is idle.
    if (idleWorkers_ > 0) workReady_.notify_one();
    return true;
  }

  // Records a failure met by the walk at the current place in walk order.
  void FailHere(std::string message) { Record(next_++, std::make_exception_ptr(Failure(message))); }

  // Waits for every copy handed out that is due and raises the earliest
  // failure, as it was raised.
  void Finish() {
    if (poller_.Polled() && !workers_.empty()) {
      std::unique_lock lock(mutex_);
      while (!allDone_.wait_until(lock, poller_.NextDue(), [this] { return outstanding_ == 0; })) {
        lock.unlock();
        PollNow();
        lock.lock();
      }
    }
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
    // A task after a known failure does not start, nor one after a stop.
    if (task.seq > firstFailureSeq_.load(std::memory_order_acquire)) return;
    if (StopRequested()) {
      Record(task.seq, std::make_exception_ptr(Interrupted()));
      return;
    }
    try {
      if (dryRun_) {
        const std::optional<std::uint64_t> size = task.target.empty()
                                                      ? native::PlanDelete(task.source)
                                                      : native::PlanCopy(task.source, task.target);
        if (size) job_->FileDone(Shown(task.source), *size);
      } else if (task.target.empty()) {
        // A file that was not there was not deleted, and is not counted.
        if (DeleteFileLenient(task.source) && job_ != nullptr)
          job_->FileDone(Shown(task.source), 0);
      } else {
        const CopyResult result = CopySingleFile(task.source, task.target);
        if (job_ != nullptr && result.outcome == CopyOutcome::Copied)
          job_->FileDone(Shown(task.source), result.bytes);
      }
    } catch (...) {
      Record(task.seq, std::current_exception());
    }
  }

  std::string Shown(const std::string& path) const {
    if (actualPrefix_.empty() || path.compare(0, actualPrefix_.size(), actualPrefix_) != 0)
      return path;
    std::string_view rest = std::string_view(path).substr(actualPrefix_.size());
    if (!shownPrefix_.empty() && native::IsSeparator(shownPrefix_.back()) && !rest.empty() &&
        native::IsSeparator(rest.front()))
      rest.remove_prefix(1);
    return shownPrefix_ + std::string(rest);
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
      std::lock_guard lock(mutex_);
      if (--outstanding_ == 0) allDone_.notify_all();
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

  FileJob* const job_;
  const bool dryRun_;
  detail::JobPoller poller_;
  std::string actualPrefix_;
  std::string shownPrefix_;

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable spaceFree_;
  std::condition_variable allDone_;
  std::deque<Task> queue_;
  std::size_t outstanding_ = 0;  // handed to the workers and not finished
  bool closing_ = false;
  int idleWorkers_ = 0;
  bool producerWaiting_ = false;
  std::uint64_t next_ = 0;  // walk order; only the walking thread counts

  std::atomic<std::uint64_t> firstFailureSeq_{kNone};
  std::mutex failureMutex_;
  std::exception_ptr firstFailure_;
};

// Removes the temporary files of ours that a killed copy left in `folder`,
// once the copies into it have finished. Nothing else is touched, and what
// cannot be removed stays (it never fails the copy that did its work). The
// folder can hold everything just copied; the job polls while it is read.
void RemoveLeftovers(const std::string& folder, FileBatch& batch) {
  std::vector<std::string> leftovers;
  native::ForEachEntry(folder, [&](const native::DirEntry& entry) {
    batch.PollIfDue();
    if (!entry.isDirectory && IsTemporaryName(entry.name))
      leftovers.push_back(native::Join(folder, entry.name));
  });
  for (const std::string& path : leftovers) {
    try {
      DeleteFileLenient(path);
    } catch (const Failure&) {
    }
  }
}

// What making the folder `path` and its missing parents would meet, as far
// as can be known without writing: the failure's text, or nullopt.
std::optional<std::string> CreationFailure(std::string_view path) {
  if (path.empty()) return std::string(kOpCreateDirectory);
  std::string level(path);
  bool above = false;
  for (;;) {
    // A trailing separator is not part of the name; a root's is kept.
    while (level.size() > 1 && native::IsSeparator(level.back()) && level[level.size() - 2] != ':')
      level.pop_back();
    if (DirectoryExists(level)) {
      if (!above) return std::nullopt;  // there already: nothing to make
      if (const int error = native::WriteCheck(level); error != 0)
        return detail::OperationFailureText(kOpCreateDirectory, path, error);
      return std::nullopt;
    }
    if (native::FolderIdentity(level))
      return detail::OperationFailureText(kOpCreateDirectory, path, native::NameTakenError(above));
    std::string parent = ExtractFilePath(level);
    if (parent.empty()) {
      // A relative path: its first folder is made in the current one.
      if (const int error = native::WriteCheck(""); error != 0)
        return detail::OperationFailureText(kOpCreateDirectory, path, error);
      return std::nullopt;
    }
    if (parent == level) return std::nullopt;  // a root that is not there: the system answers
    level = std::move(parent);
    above = true;
  }
}

// One entry of a folder, held by name once the folder is closed again.
struct Entry {
  std::string name;
  bool isDirectory;
};

struct Walk {
  FileBatch& batch;
  std::vector<native::FileId> ancestors;  // source folders being walked, by identity
  std::set<std::pair<std::uint64_t, std::uint64_t>> targets;  // folders of the copy, by identity
  std::vector<std::string>
      merged;  // target folders that were there before: leftovers are looked for

  bool InTarget(const native::FileId& id) const {
    return targets.count({id.volume, id.index}) != 0;
  }

  void NoteTarget(const std::string& folder) {
    if (const auto id = native::FolderIdentity(folder)) targets.insert({id->volume, id->index});
  }

  // Copies the contents of source folder `source` into target folder
  // `target`, which is made first unless `targetExists`. Returns false when
  // the walk must stop.
  bool Folder(const std::string& source, const std::string& target, bool targetExists) {
    batch.PollNow();
    // The target folder is there before the source is read, so a link in the
    // source that leads into it is seen as the folder it is.
    bool made = false;
    if (!targetExists) {
      if (native::FolderIdentity(target)) {
        // A file in the folder's place: nothing could be copied into it.
        if (!DirectoryExists(target)) {
          batch.FailHere(detail::OperationFailureText(kOpCreateDirectory, target,
                                                      native::NameTakenError(false)));
          return false;
        }
        targetExists = true;
      } else if (!batch.DryRun()) {
        if (const int error = native::CreateOneDirectory(target); error != 0) {
          batch.FailHere(detail::OperationFailureText(kOpCreateDirectory, target, error));
          return false;
        }
        made = true;
      } else if (const std::optional<std::string> failure = CreationFailure(target)) {
        batch.FailHere(*failure);
        return false;
      }
    }
    // The entries are read and the folder closed before anything below it is
    // entered, so the walk holds one folder open at a time, however deep.
    // Reading a folder of many thousand files takes long on a slow disk: the
    // job polls meanwhile.
    std::vector<Entry> entries;
    const int readError = native::ForEachEntry(source, [&](const native::DirEntry& entry) {
      batch.PollIfDue();
      entries.push_back({std::string(entry.name), entry.isDirectory});
    });
    if (readError != 0) {
      // Gone since it was listed: nothing to copy, as for a file; nor is the
      // folder made for it kept.
      if (native::IsNotFound(readError)) {
        if (made) native::RemoveEmptyDirectory(target);
        return true;
      }
      batch.FailHere(detail::OperationFailureText(kOpReadDirectory, source, readError));
      return false;
    }
    if (targetExists) merged.push_back(target);
    NoteTarget(target);

    for (Entry& entry : entries) {
      if (!entry.isDirectory) {
        // A temporary file of ours is an unfinished copy, not the user's data.
        if (IsTemporaryName(entry.name)) continue;
        if (!batch.Add(native::Join(source, entry.name), native::Join(target, entry.name)))
          return false;
        continue;
      }
      const std::string from = native::Join(source, entry.name);
      const std::string to = native::Join(target, entry.name);
      const std::optional<native::FileId> id = native::FolderIdentity(from);
      // A folder of the copy being made (reached through a link) is not part
      // of the source.
      if (id && InTarget(*id)) continue;
      // A folder reached again through a link would make the walk endless:
      // it is created, but not entered a second time.
      if (id && std::find(ancestors.begin(), ancestors.end(), *id) != ancestors.end()) {
        if (batch.DryRun()) continue;
        if (const int error = native::CreateOneDirectory(to); error != 0) {
          batch.FailHere(detail::OperationFailureText(kOpCreateDirectory, to, error));
          return false;
        }
        continue;
      }
      if (id) ancestors.push_back(*id);
      const bool goOn = Folder(from, to, false);
      if (id) ancestors.pop_back();
      if (!goOn || batch.Failed()) return false;
    }
    return !batch.Failed();
  }
};

// Finishes a batch, then removes the leftovers of killed copies from the
// folders it copied into, also when it raises.
void FinishAndTidy(FileBatch& batch, const std::vector<std::string>& folders) {
  try {
    batch.Finish();
  } catch (...) {
    if (!batch.DryRun())
      for (const std::string& folder : folders) RemoveLeftovers(folder, batch);
    throw;
  }
  if (!batch.DryRun())
    for (const std::string& folder : folders) RemoveLeftovers(folder, batch);
}

// Runs `work` (which returns an error code) on a thread of its own while the
// calling thread lets the job poll every kPollInterval; without a job, or
// when the system gives no thread, on the calling thread.
int RunPolled(FileJob* job, const std::function<int()>& work) {
  if (job == nullptr || !job->Polled()) return work();
  std::mutex mutex;
  std::condition_variable doneChanged;
  bool done = false;
  int result = 0;
  std::thread worker;
  try {
    worker = std::thread([&] {
      const int error = work();
      std::lock_guard lock(mutex);
      result = error;
      done = true;
      doneChanged.notify_all();
    });
  } catch (const std::system_error&) {
    return work();
  }
  detail::JobPoller poller(job);
  {
    std::unique_lock lock(mutex);
    while (!doneChanged.wait_until(lock, poller.NextDue(), [&] { return done; })) {
      lock.unlock();
      poller.Now();
      lock.lock();
    }
  }
  worker.join();
  return result;
}

}  // namespace

void SyncFileSystem(std::string_view folder, FileJob* job) {
  const std::string path(folder.empty() ? "." : folder);
  // On a USB stick the sync after a large backup takes as long as the data
  // needs to reach it, which can be minutes: a window's thread polls meanwhile.
  if (const int error = RunPolled(job, [&] { return native::SyncFileSystem(path); }); error != 0)
    RaiseOperationFailure(kOpWrite, path, error);
}

void CheckForceDirectories(std::string_view path) {
  if (const std::optional<std::string> failure = CreationFailure(path)) throw Failure(*failure);
}

void SetCopyThreads(unsigned count) { g_copyThreads.store(count); }

unsigned CopyThreads() {
  unsigned n = g_copyThreads.load();
  return n == 0 ? DefaultCopyThreads() : n;
}

void RequestStop() { g_stopRequested.store(true); }

bool StopRequested() { return g_stopRequested.load(std::memory_order_relaxed); }

void CopyDirectory(std::string_view source, std::string_view target, FileJob* job) {
  const std::string from = detail::CheckFolderPath(source, true);
  // The target's rules hold for the creation too: they are checked once.
  const std::string to = detail::CheckFolderPath(target, false);
  if (native::SamePathText(from, to)) throw Failure(kMsgSameDirectory);
  if (native::PathInside(from, to)) throw Failure(kMsgDestinationInsideSource);
  if (!native::DriveExists(to)) throw Failure(kMsgDriveNotFound);

  FileBatch batch(CopyThreads(), job);
  batch.ShowAs(from, std::string(source));
  if (!batch.DryRun())
    ForceDirectories(to);
  else
    CheckForceDirectories(to);
  Walk walk{batch, {}, {}, {}};
  if (const auto id = native::FolderIdentity(from)) walk.ancestors.push_back(*id);
  walk.Folder(from, to, true);
  FinishAndTidy(batch, walk.merged);
}

void CopyFiles(const std::vector<std::pair<std::string, std::string>>& copies, FileJob* job) {
  FileBatch batch(std::min<std::size_t>(CopyThreads(), std::max<std::size_t>(copies.size(), 1)),
                  job);
  std::vector<std::string> folders;
  for (const auto& [source, target] : copies) {
    std::string folder = ExtractFilePath(target);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(std::move(folder));
    if (!batch.Add(source, target)) break;
  }
  FinishAndTidy(batch, folders);
}

void CopyFilesInto(const std::vector<std::string>& sources, std::string_view targetPrefix,
                   FileJob* job) {
  std::vector<std::pair<std::string, std::string>> copies;
  copies.reserve(sources.size());
  for (const std::string& source : sources)
    copies.emplace_back(source, std::string(targetPrefix) + ExtractFileName(source));
  CopyFiles(copies, job);
}

void DeleteFilesLenient(const std::vector<std::string>& paths, FileJob* job) {
  // Unlinking is mostly the file system freeing the file, which happens
  // outside the folder's lock: deletes in parallel finish much sooner.
  FileBatch batch(std::min<std::size_t>(CopyThreads(), std::max<std::size_t>(paths.size() / 16, 1)),
                  job);
  for (const std::string& path : paths)
    if (!batch.Add(path)) break;
  batch.Finish();
}

}  // namespace platform
