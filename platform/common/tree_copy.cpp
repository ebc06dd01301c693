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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/common/job_poller.h"
#include "platform/common/kept_names.h"
#include "platform/common/native.h"
#include "platform/common/path_rules.h"
#include "platform/files.h"
#include "platform/record_files.h"

namespace platform {

namespace {

// The threads a job's copies use.
unsigned JobThreads(const FileJob* job) {
  const unsigned wanted = job != nullptr ? job->CopyThreads() : 0;
  if (wanted != 0) return wanted;
  return job != nullptr && job->NamesMostly() ? NamingCopyThreads() : DefaultCopyThreads();
}

// Hands what the copies wrote to the disk in batches while the job goes on:
// after every kBatch bytes copied (each file counted a block more than its
// size), a thread of its own syncs the file system of the last target, so
// that the closing sync of the backup finds little left to write and the
// copies do not write to the disk file by file. The thread only waits for
// the file system; it is not waited for when the batch ends, so a stopped
// job does not wait for a sync (the backup's closing sync is what makes the
// copies durable, and reports the failures). Where syncing does nothing
// (Windows leaves it to the system), nor does this.
class WriteBack {
 public:
  WriteBack() = default;
  ~WriteBack() {
    {
      std::lock_guard lock(state_->mutex);
      state_->closing = true;
    }
    state_->changed.notify_all();
  }
  WriteBack(const WriteBack&) = delete;
  WriteBack& operator=(const WriteBack&) = delete;

  // A copy of `bytes` bytes is in place at `target`; on any thread.
  void Copied(const std::string& target, std::uint64_t bytes) {
    const std::uint64_t charge = bytes + kPerFile;
    if (since_.fetch_add(charge, std::memory_order_relaxed) + charge < kBatch) return;
    since_.store(0, std::memory_order_relaxed);
    std::lock_guard lock(state_->mutex);
    state_->folder = ExtractFilePath(target);
    state_->due = true;
    if (!started_) {
      started_ = true;
      try {
        std::thread([state = state_] { Sync(*state); }).detach();
      } catch (const std::system_error&) {
        // No thread: the closing sync writes it all.
      }
    }
    state_->changed.notify_one();
  }

 private:
  // Small enough that the disk writes while the copies go on, also in a
  // backup of a few tens of megabytes; large enough that a tree of many
  // small files does not have its folders and inode tables, which every
  // file it adds changes again, written over and over: each sync writes
  // them all.
  static constexpr std::uint64_t kBatch = 16 << 20;
  static constexpr std::uint64_t kPerFile = 4096;

  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::string folder;
    bool due = false;
    bool closing = false;
  };

  static void Sync(State& state) {
    std::unique_lock lock(state.mutex);
    for (;;) {
      state.changed.wait(lock, [&] { return state.due || state.closing; });
      if (state.closing) return;
      state.due = false;
      const std::string folder = state.folder.empty() ? "." : state.folder;
      lock.unlock();
      native::SyncFileSystem(folder);  // a failure is the closing sync's to report
      lock.lock();
    }
  }

  const std::shared_ptr<State> state_ = std::make_shared<State>();
  std::atomic<std::uint64_t> since_{0};
  bool started_ = false;  // under state_->mutex
};

// Runs single-file copies (or deletes: a task without a target) on worker
// threads, or inline on the calling thread: with one thread, and in a dry
// run, which only checks and reports, in walk order. The workers take the
// earliest task whose target folder (a delete's folder) has fewer than
// kPerFolder of them at work.
//
// Every task carries its place in walk order. Once a failure is known,
// nothing later in that order starts; what comes before it still runs, as it
// would have in a walk on one thread, so the failure raised is the same with
// any number of threads. A requested stop is a failure at the place where it
// is seen.
class FileBatch {
 public:
  FileBatch(unsigned threads, FileJob* job)
      : job_(job),
        dryRun_(job != nullptr && job->DryRun()),
        onlyChanges_(job != nullptr && job->CopiesOnlyChanges()),
        stop_(job != nullptr ? job->Stop() : nullptr),
        perFolder_(job != nullptr && job->NamesMostly() ? kPerFolderNaming : kPerFolder),
        poller_(job) {
    // A job that is polled needs the calling thread free to poll it, so its
    // files go to a worker even when there is to be only one.
    if (dryRun_ || (threads <= 1 && !poller_.Polled())) return;
    try {
      if (threads > perFolder_) pendingLimit_ = kAheadLimit;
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

  // A path of the walk as the job hears of it (see ShowAs).
  std::string Shown(const std::string& path) const {
    const ShownPrefix* best = nullptr;
    for (const ShownPrefix& shown : shownPrefixes_)
      if (path.compare(0, shown.actual.size(), shown.actual) == 0 &&
          (best == nullptr || shown.actual.size() > best->actual.size()))
        best = &shown;
    if (best == nullptr) return path;
    std::string_view rest = std::string_view(path).substr(best->actual.size());
    if (!best->shown.empty() && native::IsSeparator(best->shown.back()) && !rest.empty() &&
        native::IsSeparator(rest.front()))
      rest.remove_prefix(1);
    return best->shown + std::string(rest);
  }

  // The job hears of the paths below `actual` (an absolute folder the walk
  // reads or writes) under `shown` (that folder as the caller gave it), as it
  // hears of single files, by the paths it gave.
  void ShowAs(std::string actual, std::string shown) {
    if (!actual.empty()) shownPrefixes_.push_back({std::move(actual), std::move(shown)});
  }
  bool Failed() const { return firstFailureSeq_.load(std::memory_order_acquire) != kNone; }

  // A leftover of a killed copy went (or would go, in a dry run).
  void LeftoverRemoved(const std::string& path) {
    if (job_ != nullptr) job_->LeftoverRemoved(Shown(path));
  }

  // Lets the job poll when it is due; on the calling thread only.
  void PollIfDue() { poller_.IfDue(); }

  // Before a folder is read: the job polls, whatever the time.
  void PollNow() { poller_.Now(); }

  // Hands out one copy of `source` to `target`, or the delete of `source`
  // when `target` is empty. A source that is missing is skipped while the
  // folder that held it is still `parent` (its identity, when known); when
  // that folder went away too, the copy fails naming it. Returns false once
  // a failure is known.
  // `written`, when given, is set once the copy is in place.
  bool Add(std::string source, std::string target = {},
           std::optional<native::FileId> parent = std::nullopt,
           std::shared_ptr<std::atomic<bool>> written = nullptr) {
    const std::uint64_t seq = next_++;
    if (Stopping()) Record(seq, std::make_exception_ptr(Interrupted(stop_->Reason())));
    if (Failed()) return false;
    if (workers_.empty()) {
      Run({seq, std::move(source), std::move(target), parent, std::move(written)});
      PollIfDue();  // a dry run of a job, which runs its files here
      return !Failed();
    }
    PollIfDue();
    // A file the job already knows to be the same as its target needs no
    // copy: it is told here, in walk order, without waiting for a thread.
    if (const std::optional<FileJob::KnownChange> known = Known(source, target);
        known && known->change == FileChange::Same) {
      try {
        job_->FileCompared(Shown(source), Shown(target), FileChange::Same, known->bytes);
      } catch (...) {
        Record(seq, std::current_exception());
      }
      return !Failed();
    }
    std::string folder = ExtractFilePath(target.empty() ? source : target);
    std::unique_lock lock(mutex_);
    if (pending_ >= pendingLimit_) {
      producerWaiting_ = true;
      const auto roomOrFailure = [this] { return pending_ < pendingLimit_ / 2 || Failed(); };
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
    if (queue_.empty() || queue_.back().gate->first != folder) {
      const auto gate = gates_.try_emplace(std::move(folder)).first;
      ++gate->second.runs;
      queue_.push_back({gate, {}});
    }
    FolderRun& run = queue_.back();
    run.tasks.push_back({seq, std::move(source), std::move(target), parent, std::move(written)});
    ++pending_;
    ++outstanding_;
    // Waking a worker costs a system call; only do it when one is idle.
    if (idleWorkers_ > 0 && HasRoom(run)) workReady_.notify_one();
    return true;
  }

  // Records a failure met by the walk at the current place in walk order.
  void FailHere(std::string message) { Record(next_++, std::make_exception_ptr(Failure(message))); }

  // The walk made the folder `target` for `source`, at the current place.
  void FolderMade(const std::string& source, const std::string& target) {
    keptNames_.Written(next_++, Shown(source), target);
  }

  // Waits until every copy handed out so far has finished (or not started,
  // after a failure); the job polls meanwhile.
  void Drain() {
    if (workers_.empty()) return;
    std::unique_lock lock(mutex_);
    const auto done = [this] { return outstanding_ == 0; };
    if (!poller_.Polled()) {
      allDone_.wait(lock, done);
      return;
    }
    while (!allDone_.wait_until(lock, poller_.NextDue(), done)) {
      lock.unlock();
      PollNow();
      lock.lock();
    }
  }

  // Waits for every copy handed out that is due and raises the earliest
  // failure, as it was raised; then, without a job to tell, the files that
  // changed while they were copied.
  void Finish() {
    if (poller_.Polled()) Drain();
    Stop();
    if (firstFailure_) std::rethrow_exception(firstFailure_);
    keptNames_.Check();
    if (!changed_.empty()) {
      std::sort(changed_.begin(), changed_.end());
      throw Failure(ChangedWhileCopiedText(changed_));
    }
  }

 private:
  struct Task {
    std::uint64_t seq;
    std::string source;
    std::string target;
    std::optional<native::FileId> parent;  // of the source, when it must stay
    std::shared_ptr<std::atomic<bool>> written;
  };
  // Naming a file (a link, a create, a delete) takes its folder's lock in
  // the kernel, and threads waiting for it spin: beyond a few threads in one
  // folder, the others burn a core each and copy no faster. So the tasks go
  // out by folder, at most kPerFolder copies at work in one (deletes are not
  // held back: HasRoom; a job that mostly links, kPerFolderNaming), and
  // with more threads than that the walk runs ahead of the copies by up to
  // kAheadLimit files (a folder of tens of thousands of files and the
  // folders after it) so that the other threads have other folders' files
  // to copy meanwhile. With fewer, it keeps kQueueLimit ahead, which costs
  // the threads no time on the cores they share with it.
  static constexpr unsigned kPerFolder = 3;
  static constexpr unsigned kPerFolderNaming = 2;  // NamesMostly
  static constexpr std::size_t kAheadLimit = 1 << 16;
  static constexpr std::size_t kQueueLimit = 512;

  struct Gate {
    unsigned active = 0;  // tasks of the folder running
    unsigned runs = 0;    // runs of the folder in the queue
  };
  using Gates = std::map<std::string, Gate>;
  // Tasks of one folder, one after the other in walk order.
  struct FolderRun {
    Gates::iterator gate;
    std::deque<Task> tasks;
  };
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

  void Run(const Task& task) {
    // A task after a known failure does not start, nor one after a stop.
    if (task.seq > firstFailureSeq_.load(std::memory_order_acquire)) return;
    if (Stopping()) {
      Record(task.seq, std::make_exception_ptr(Interrupted(stop_->Reason())));
      return;
    }
    try {
      if (dryRun_) {
        const std::optional<FileJob::KnownChange> known = Known(task);
        if (known && known->change == FileChange::Same) {
          job_->FileCompared(Shown(task.source), Shown(task.target), known->change, known->bytes);
          return;
        }
        const std::optional<std::uint64_t> size = task.target.empty()
                                                      ? native::PlanDelete(task.source)
                                                      : native::PlanCopy(task.source, task.target);
        if (!size) return;
        if (onlyChanges_) {
          const std::optional<FileChange> change = known ? known->change : Compare(task);
          if (!change) return;
          job_->FileCompared(Shown(task.source), Shown(task.target), *change, *size);
          if (*change == FileChange::Same) return;
        }
        job_->FileDone(Shown(task.source), *size);
      } else if (task.target.empty()) {
        // A file that was not there was not deleted, and is not counted. Its
        // bytes are looked up only for a job that shows its progress.
        const std::optional<std::uint64_t> size =
            poller_.Polled() ? native::OwnFileSize(task.source) : std::nullopt;
        if (DeleteFileLenient(task.source) && job_ != nullptr) {
          job_->FileDone(Shown(task.source), 0);
          if (size) job_->BytesCopied(static_cast<std::int64_t>(*size));
        }
      } else {
        std::optional<FileChange> change;
        if (onlyChanges_) {
          const std::optional<FileJob::KnownChange> known = Known(task);
          change = known ? known->change : Compare(task);
          if (!change) return;
          if (*change == FileChange::Same) {
            if (job_ != nullptr)
              job_->FileCompared(
                  Shown(task.source), Shown(task.target), FileChange::Same,
                  known ? known->bytes : native::OwnFileSize(task.target).value_or(0));
            return;
          }
        }
        CopyResult result = job_ != nullptr
                                ? job_->StoreFile(task.source, task.target, Shown(task.target))
                                : CopySingleFile(task.source, task.target);
        const bool written =
            result.outcome == CopyOutcome::Copied || result.outcome == CopyOutcome::Changed;
        if (written) {
          if (result.how == Stored::Copied) writeBack_.Copied(task.target, result.bytes);
          keptNames_.Written(task.seq, Shown(task.source), task.target);
        }
        if (job_ != nullptr && written && job_->RecordsFiles()) {
          if (!result.digest) result.digest = DigestFile(task.target);
          job_->FileWritten(Shown(task.target), result);
        }
        if (job_ != nullptr && written) {
          if (change)
            job_->FileCompared(Shown(task.source), Shown(task.target), *change, result.bytes);
          job_->FileDone(Shown(task.source), result.bytes);
        }
        if (result.outcome == CopyOutcome::Changed) Changed(Shown(task.source));
        if (result.outcome == CopyOutcome::SourceMissing && task.parent)
          RequireFolderStays(ExtractFilePath(task.source), *task.parent);
        if (task.written && written) task.written->store(true);
      }
    } catch (...) {
      Record(task.seq, std::current_exception());
    }
  }

  // A file that changed during every copy of it: its job decides what that
  // means; without one, the operation fails once its other files are done.
  void Changed(const std::string& shown) {
    if (job_ != nullptr) {
      job_->FileChanged(shown);
      return;
    }
    std::lock_guard lock(failureMutex_);
    changed_.push_back(shown);
  }

  // What the job found already of how the source of copy `task` compares
  // with its target, for a job that copies only what differs.
  std::optional<FileJob::KnownChange> Known(const std::string& source,
                                            const std::string& target) const {
    if (!onlyChanges_ || target.empty()) return std::nullopt;
    return job_->ChangeKnown(Shown(source), Shown(target));
  }
  std::optional<FileJob::KnownChange> Known(const Task& task) const {
    return Known(task.source, task.target);
  }

  // How the source of copy `task` compares with its target, for a job that
  // copies only what differs; nullopt when the source is not there (the copy
  // then skips it, or fails when its folder went too). Same only for a
  // target of the same size and bytes: another kind of entry there is
  // replaced, or fails the copy as it would without the comparison.
  std::optional<FileChange> Compare(const Task& task) const {
    switch (CompareFiles(task.source, task.target)) {
      case Comparison::Same:
        return FileChange::Same;
      case Comparison::SecondMissing:
        return FileChange::New;
      case Comparison::Differ:
        return FileChange::Replace;
      case Comparison::FirstMissing:
      case Comparison::BothMissing:
        break;
    }
    if (task.parent) RequireFolderStays(ExtractFilePath(task.source), *task.parent);
    return std::nullopt;
  }

  // Raises when the folder of a file that vanished went with it (a stick
  // pulled out): the file was not deleted as a user deletes a file.
  void RequireFolderStays(std::string folder, const native::FileId& id) const {
    if (folder.empty()) folder = ".";
    if (native::FolderIdentity(folder) == id) return;
    while (folder.size() > 1 && native::IsSeparator(folder.back())) folder.pop_back();
    throw Failure(FailureText(kOpReadDirectory, Shown(folder), kMsgFolderWentAway));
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

  // The earliest run in the queue with a task to start, and room in its
  // folder; end() when there is none.
  std::deque<FolderRun>::iterator Startable() {
    return std::find_if(queue_.begin(), queue_.end(), [this](const FolderRun& run) {
      return !run.tasks.empty() && HasRoom(run);
    });
  }

  // Whether another thread may take the next task of `run` (not empty). A
  // delete holds its folder's lock only to take the name away; the file
  // system frees the file after that, outside it, and that is most of its
  // time: deletes are not held back by folder.
  bool HasRoom(const FolderRun& run) const {
    return run.tasks.front().target.empty() || run.gate->second.active < perFolder_;
  }

  void Work() {
    std::optional<Gates::iterator> finished;  // the folder of the task just run
    for (;;) {
      Task task;
      Gates::iterator gate;
      {
        std::unique_lock lock(mutex_);
        if (finished) {
          Gate& g = (*finished)->second;
          --g.active;
          if (g.active == 0 && g.runs == 0) gates_.erase(*finished);
          if (--outstanding_ == 0) allDone_.notify_all();
          finished.reset();
        }
        auto run = Startable();
        if (run == queue_.end()) {
          ++idleWorkers_;
          workReady_.wait(lock, [&] {
            run = Startable();
            return run != queue_.end() || (closing_ && queue_.empty());
          });
          --idleWorkers_;
          if (run == queue_.end()) return;  // closing and drained
        }
        task = std::move(run->tasks.front());
        run->tasks.pop_front();
        gate = run->gate;
        ++gate->second.active;
        if (run->tasks.empty()) {
          --gate->second.runs;
          queue_.erase(run);
        }
        --pending_;
        if (producerWaiting_ && pending_ < pendingLimit_ / 2) spaceFree_.notify_one();
        // Waking another worker costs a system call: only when there is
        // work it can start, or when the last task is out and they can end.
        if (idleWorkers_ > 0) {
          if (closing_ && queue_.empty())
            workReady_.notify_all();
          else if (Startable() != queue_.end())
            workReady_.notify_one();
        }
      }
      Run(task);
      finished = gate;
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

  bool Stopping() const { return stop_ != nullptr && stop_->Requested(); }

  FileJob* const job_;
  const bool dryRun_;
  const bool onlyChanges_;  // a copy leaves a target of the same bytes alone
  const StopToken* const stop_;
  const unsigned perFolder_;  // tasks at work in one folder at most (HasRoom)
  detail::JobPoller poller_;
  struct ShownPrefix {
    std::string actual, shown;
  };
  std::vector<ShownPrefix> shownPrefixes_;  // the source's folder and the target's

  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable workReady_;
  std::condition_variable spaceFree_;
  std::condition_variable allDone_;
  std::deque<FolderRun> queue_;
  Gates gates_;
  std::size_t pending_ = 0;                 // tasks in the queue
  std::size_t pendingLimit_ = kQueueLimit;  // the walk waits when so many are queued
  std::size_t outstanding_ = 0;             // handed to the workers and not finished
  bool closing_ = false;
  int idleWorkers_ = 0;
  bool producerWaiting_ = false;
  std::uint64_t next_ = 0;  // walk order; only the walking thread counts

  std::atomic<std::uint64_t> firstFailureSeq_{kNone};
  std::mutex failureMutex_;
  std::exception_ptr firstFailure_;
  std::vector<std::string> changed_;  // without a job; under failureMutex_
  WriteBack writeBack_;
  detail::KeptNames keptNames_;  // of the copies written, read back at the end
};

// Removes the temporary files of ours that a killed copy left in `folder`,
// once the copies into it have finished, read-only ones too, and tells the
// job of each; a dry run only tells. Nothing else is touched, and what cannot
// be removed stays (it never fails the copy that did its work). The folder
// can hold everything just copied; the job polls while it is read.
void RemoveLeftovers(const std::string& folder, FileBatch& batch) {
  std::vector<std::string> leftovers;
  native::ForEachEntry(folder, [&](const native::DirEntry& entry) {
    batch.PollIfDue();
    if (!entry.isDirectory && IsTemporaryName(entry.name))
      leftovers.push_back(native::Join(folder, entry.name));
  });
  for (const std::string& path : leftovers)
    if (batch.DryRun() || native::RemoveLeftover(path) == 0) batch.LeftoverRemoved(path);
}

// For each of `names` (to be written into one folder), the index of the
// first name before it that differs from it only in case, or kNoLeader.
// Empty when no two names do, as in nearly every folder.
constexpr std::size_t kNoLeader = std::numeric_limits<std::size_t>::max();

// A hash of a name as FoldCase gives it; ASCII names (nearly all) without
// making the folded name.
std::uint64_t FoldedHash(std::string_view name) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  const auto mix = [&hash](std::string_view text, bool lower) {
    for (char c : text) {
      if (lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
  };
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      mix(native::FoldCase(name), false);
      return hash;
    }
  }
  mix(name, true);
  return hash;
}

template <typename NameOf>
std::vector<std::size_t> CaseLeaders(std::size_t count, NameOf nameOf) {
  std::vector<std::size_t> leaders;
  if (count < 2) return leaders;
  // By hash first, which takes little memory for a folder of many thousand
  // names; only names whose hashes meet are folded and compared.
  std::vector<std::pair<std::uint64_t, std::size_t>> keys(count);
  for (std::size_t i = 0; i < count; ++i) keys[i] = {FoldedHash(nameOf(i)), i};
  std::sort(keys.begin(), keys.end());
  for (std::size_t run = 0; run < count;) {
    std::size_t end = run + 1;
    while (end < count && keys[end].first == keys[run].first) ++end;
    for (std::size_t k = run + 1; k < end; ++k) {
      const std::string folded = native::FoldCase(nameOf(keys[k].second));
      for (std::size_t e = run; e < k; ++e) {
        if (native::FoldCase(nameOf(keys[e].second)) != folded) continue;
        if (leaders.empty()) leaders.assign(count, kNoLeader);
        leaders[keys[k].second] = keys[e].second;  // the earliest: keys sort by index too
        break;
      }
    }
    run = end;
  }
  return leaders;
}

// The names of one batch of copies that differ only in case from an earlier
// name of the batch (CaseLeaders). Each earlier name gets a flag that its copy
// sets once it is written; the later name waits for it before it is copied.
// Nothing to do in a dry run, which writes nothing.
class CaseWaits {
 public:
  template <typename NameOf>
  CaseWaits(bool dryRun, std::size_t count, NameOf nameOf)
      : leaders_(dryRun ? std::vector<std::size_t>{} : CaseLeaders(count, nameOf)),
        written_(leaders_.empty() ? 0 : count) {
    for (std::size_t i : leaders_)
      if (i != kNoLeader && !written_[i]) written_[i] = std::make_shared<std::atomic<bool>>(false);
  }

  // The earlier name that name `i` differs from only in case, or kNoLeader.
  std::size_t Leader(std::size_t i) const { return leaders_.empty() ? kNoLeader : leaders_[i]; }
  // Whether the copy of earlier name `leader` was written.
  bool Written(std::size_t leader) const { return written_[leader]->load(); }
  // The flag the copy of name `i` sets once written; null for a name no
  // later one waits for.
  std::shared_ptr<std::atomic<bool>> Flag(std::size_t i) const {
    return written_.empty() ? nullptr : written_[i];
  }

 private:
  std::vector<std::size_t> leaders_;
  std::vector<std::shared_ptr<std::atomic<bool>>> written_;
};

// Whether writing `name` into target folder `folder` would land on what this
// job wrote there as `earlier`, a name that differs from it only in case: so
// on a file system that ignores case (exFAT, FAT, NTFS, Windows). Asked once
// `earlier` is in place. Where case counts, `name` is not there, or is an
// entry of its own beside `earlier`; where it does not, the folder holds one
// entry for both, under either name.
bool SameEntryIgnoringCase(const std::string& targetFolder, const std::string& earlier,
                           const std::string& name) {
  const std::string folder = targetFolder.empty() ? "." : targetFolder;
  if (!native::FolderIdentity(native::Join(folder, name))) return false;
  bool hasEarlier = false, hasName = false;
  native::ForEachEntry(folder, [&](const native::DirEntry& entry) {
    hasEarlier = hasEarlier || entry.name == earlier;
    hasName = hasName || entry.name == name;
  });
  return !(hasEarlier && hasName);
}

// The failure of copying `source` onto a target that holds the copy of
// `earlier` under the same name, their case aside.
std::string CaseCollisionText(const std::string& source, const std::string& earlier) {
  return FailureText(
      kOpCopy, source,
      "the target ignores case, and \"" + earlier + "\" was copied there under the same name");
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
  // `target`, which is made first unless `targetExists`. `self` is the
  // source folder's identity as the walk found it (nullopt when it could not
  // be read), `parent` the folder that holds it, with its identity
  // `parentId`; empty for the top folder of the copy. Returns false when the
  // walk must stop.
  bool Folder(const std::string& source, const std::string& target, bool targetExists,
              const std::optional<native::FileId>& self, const std::string& parent,
              const std::optional<native::FileId>& parentId) {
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
    std::string unusable;
    const int readError = native::ForEachEntry(
        source,
        [&](const native::DirEntry& entry) {
          batch.PollIfDue();
          entries.push_back({std::string(entry.name), entry.isDirectory});
        },
        &unusable);
    if (readError != 0) {
      // Gone since it was listed: nothing to copy, as for a file, while the
      // folder that held it is still there; nor is the folder made for it
      // kept. The top folder gone, or its parent with it (a stick pulled
      // out), fails the copy.
      if (native::IsNotFound(readError)) {
        if (made) native::RemoveEmptyDirectory(target);
        const std::optional<native::FileId> parentNow =
            parent.empty() ? std::nullopt : native::FolderIdentity(parent);
        if (parentNow && (!parentId || *parentNow == *parentId)) return true;
        batch.FailHere(FailureText(kOpReadDirectory, batch.Shown(parent.empty() ? source : parent),
                                   kMsgFolderWentAway));
        return false;
      }
      batch.FailHere(detail::ListingFailureText(source, readError, unusable));
      return false;
    }
    if (targetExists) merged.push_back(target);
    if (made) batch.FolderMade(source, target);
    NoteTarget(target);

    // Two names that differ only in case are one name on a target that
    // ignores case: the second would overwrite the first, or merge into it.
    // The second waits until the first is in place, and fails the copy when
    // it would land on it.
    const CaseWaits cases(batch.DryRun(), entries.size(),
                          [&](std::size_t i) -> std::string_view { return entries[i].name; });

    for (std::size_t index = 0; index < entries.size(); ++index) {
      const Entry& entry = entries[index];
      if (const std::size_t leader = cases.Leader(index); leader != kNoLeader) {
        batch.Drain();
        if (cases.Written(leader) &&
            SameEntryIgnoringCase(target, entries[leader].name, entry.name)) {
          batch.FailHere(
              CaseCollisionText(batch.Shown(native::Join(source, entry.name)),
                                batch.Shown(native::Join(source, entries[leader].name))));
          return false;
        }
      }
      const std::shared_ptr<std::atomic<bool>> isLeader = cases.Flag(index);
      if (!entry.isDirectory) {
        // A temporary file of ours is an unfinished copy, not the user's data.
        if (IsTemporaryName(entry.name)) continue;
        if (!batch.Add(native::Join(source, entry.name), native::Join(target, entry.name), self,
                       isLeader))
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
      const bool goOn = Folder(from, to, false, id, source, self);
      if (id) ancestors.pop_back();
      if (isLeader && native::FolderIdentity(to)) isLeader->store(true);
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
    for (const std::string& folder : folders) RemoveLeftovers(folder, batch);
    throw;
  }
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

std::string ChangedWhileCopiedText(const std::vector<std::string>& sources) {
  std::string text = kOpCopy;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    text += i == 0 ? " \"" : i + 1 == sources.size() ? " and \"" : ", \"";
    text += sources[i] + '"';
  }
  return text + (sources.size() == 1 ? std::string(": ") + kMsgChangedWhileCopied
                                     : ": the files changed while they were copied");
}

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

unsigned DefaultCopyThreads() {
  unsigned cores = native::ProcessorCount();
  if (cores == 0) cores = 1;
  return std::min(cores, 8u);
}

unsigned NamingCopyThreads() { return std::clamp(native::ProcessorCount(), 1u, 12u); }

void CopyDirectory(std::string_view source, std::string_view target, FileJob* job) {
  const std::string from = detail::CheckFolderPath(source, true);
  // The target's rules hold for the creation too: they are checked once.
  const std::string to = detail::CheckFolderPath(target, false);
  if (native::SamePathText(from, to)) throw Failure(kMsgSameDirectory);
  if (native::PathInside(from, to)) throw Failure(kMsgDestinationInsideSource);
  if (!native::DriveExists(to)) throw Failure(kMsgDriveNotFound);

  FileBatch batch(JobThreads(job), job);
  batch.ShowAs(from, std::string(source));
  batch.ShowAs(to, std::string(target));
  if (!batch.DryRun())
    ForceDirectories(to);
  else
    CheckForceDirectories(to);
  Walk walk{batch, {}, {}, {}};
  const std::optional<native::FileId> top = native::FolderIdentity(from);
  if (top) walk.ancestors.push_back(*top);
  walk.Folder(from, to, true, top, {}, std::nullopt);
  FinishAndTidy(batch, walk.merged);
}

void CopyFiles(const std::vector<std::pair<std::string, std::string>>& copies, FileJob* job) {
  FileBatch batch(std::min<std::size_t>(JobThreads(job), std::max<std::size_t>(copies.size(), 1)),
                  job);
  std::vector<std::string> folders;
  // A missing file is skipped while its folder stays the one it was.
  std::string sourceFolder;
  std::optional<native::FileId> sourceFolderId;
  // Targets that differ only in case (a.cos and A.cos listed into one
  // folder) are one file on a target that ignores case, as in the tree copy.
  const CaseWaits cases(batch.DryRun(), copies.size(),
                        [&](std::size_t i) -> std::string_view { return copies[i].second; });
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const auto& [source, target] = copies[i];
    if (const std::size_t leader = cases.Leader(i); leader != kNoLeader) {
      const auto& [earlierSource, earlierTarget] = copies[leader];
      batch.Drain();
      if (cases.Written(leader) &&
          SameEntryIgnoringCase(ExtractFilePath(target), ExtractFileName(earlierTarget),
                                ExtractFileName(target))) {
        batch.FailHere(CaseCollisionText(source, earlierSource));
        break;
      }
    }
    std::string folder = ExtractFilePath(target);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(std::move(folder));
    if (std::string from = ExtractFilePath(source); i == 0 || from != sourceFolder) {
      sourceFolderId = native::FolderIdentity(from.empty() ? "." : from);
      sourceFolder = std::move(from);
    }
    if (!batch.Add(source, target, sourceFolderId, cases.Flag(i))) break;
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
  FileBatch batch(
      std::min<std::size_t>(JobThreads(job), std::max<std::size_t>(paths.size() / 4, 1)), job);
  for (const std::string& path : paths)
    if (!batch.Add(path)) break;
  batch.Finish();
}

}  // namespace platform
