#pragma once

// What the backup and the cleanup share: the walk over the chosen
// categories, and the job their file operations run for, which passes their
// files on, counts them per category and turns the file layer's polls into
// the listener's Idle and Progress. Internal to maintenance/.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance/jobs.h"
#include "maintenance/record.h"
#include "maintenance/sharing.h"
#include "platform/files.h"

namespace maintenance::detail {

class JobFiles final : public platform::FileJob {
 public:
  JobFiles(JobListener& listener, const JobOptions& options)
      : listener_(listener),
        dryRun_(options.dryRun),
        stop_(options.stop),
        copyThreads_(options.copyThreads) {}

  JobListener& Listener() const { return listener_; }
  bool DryRun() const override { return dryRun_; }
  const platform::StopToken* Stop() const override { return stop_; }
  unsigned CopyThreads() const override { return copyThreads_; }
  // Raises Interrupted once the job's stop is requested.
  void ThrowIfStopped() const {
    if (stop_ != nullptr && stop_->Requested()) throw platform::Interrupted(stop_->Reason());
  }
  bool Polled() const override { return listener_.WantsIdle(); }
  void FileDone(const std::string& path, std::uint64_t bytes) override;
  void BytesCopied(std::int64_t bytes) override {
    bytes_.fetch_add(bytes, std::memory_order_relaxed);
  }
  void FileChanged(const std::string& path) override;
  void LeftoverRemoved(const std::string& path) override { listener_.LeftoverRemoved(path); }
  bool CopiesOnlyChanges() const override { return onlyChanges_; }
  void FileCompared(const std::string& source, const std::string& target,
                    platform::FileChange change, std::uint64_t bytes) override {
    listener_.FileCompared(source, target, change, bytes);
  }
  // From now on each copy compares its file with the target first and
  // leaves a target of the same bytes alone (the restore).
  void CopyOnlyChanges() { onlyChanges_ = true; }
  // With CopyOnlyChanges: `known` answers for the comparisons the job made
  // before (by the source as the copy names it; nullopt for those it did
  // not make). From any thread.
  using ChangesKnown = std::function<std::optional<KnownChange>(const std::string& source,
                                                                const std::string& target)>;
  void KnowChanges(ChangesKnown known) { known_ = std::move(known); }
  std::optional<KnownChange> ChangeKnown(const std::string& source,
                                         const std::string& target) const override {
    return known_ ? known_(source, target) : std::nullopt;
  }
  bool RecordsFiles() const override { return record_ != nullptr; }
  bool NamesMostly() const override {
    return record_ != nullptr && sharing_ != nullptr && sharing_->MayShare();
  }
  // From now on each copy is on its disk before it takes its name (the
  // safety copy, whose files a restore replaces next).
  void FlushCopies() { flushCopies_ = true; }
  bool FlushesCopies() const override { return flushCopies_; }
  void FileWritten(const std::string& target, const platform::CopyResult& result) override;
  // For a job that keeps a record: the source's status first, then the
  // file shared with the base (ShareWith) where it did not change, else
  // copied.
  platform::CopyResult StoreFile(const std::string& source, const std::string& target,
                                 const std::string& shownTarget) override;
  // The files written from now on are shared with `sharing`'s base where
  // they did not change (null: none are).
  void ShareWith(Sharing* sharing) { sharing_ = sharing; }

  // The files written below target prefix `target` go into `record` from
  // now on (null: into none).
  void KeepRecord(RecordWriter* record, std::string target) {
    record_ = record;
    recordTarget_ = std::move(target);
  }
  void Poll() override;

  // Raises the failure that names every file of the job that changed while
  // it was copied (platform::ChangedWhileCopiedText), if there was one.
  void ThrowIfChanged();

  // The category whose files are counted now; 0 for none.
  void StartCategory(int number);
  void EndCategory() { category_ = 0; }
  // Category `number` ran to its end: the record, if one is kept, hears
  // that it was copied whole, unless a file of it changed while copied.
  void CategoryDone(int number) {
    if (record_ != nullptr && !changedInCategory_.load()) record_->CategoryDone(number);
  }

 private:
  using Clock = std::chrono::steady_clock;

  JobListener& listener_;
  const bool dryRun_;
  const platform::StopToken* const stop_;
  const unsigned copyThreads_;
  std::atomic<std::uint64_t> files_{0};
  bool onlyChanges_ = false;
  ChangesKnown known_;
  bool flushCopies_ = false;
  RecordWriter* record_ = nullptr;
  Sharing* sharing_ = nullptr;
  std::string recordTarget_;
  std::atomic<std::int64_t> bytes_{0};
  std::mutex changedMutex_;
  std::vector<std::string> changed_;
  std::atomic<bool> changedInCategory_{false};
  int category_ = 0;
  Clock::time_point started_;
  Clock::time_point lastProgress_;
  Clock::time_point lastIdle_;
};

// Runs `work` for each chosen category in number order, each followed by its
// message (`message` of the category); stops at the next category once a
// stop is requested. The caller writes the closing message. `reported` (may
// be null) counts the categories whose message was written.
template <typename Work>
void ForEachChosen(const CategorySet& chosen, JobFiles& files, std::string_view Category::*message,
                   Work&& work, int* reported = nullptr) {
  for (const Category& category : Categories()) {
    if (!chosen.test(static_cast<std::size_t>(category.Number - 1))) continue;
    files.ThrowIfStopped();
    files.StartCategory(category.Number);
    files.Listener().CategoryStarted(category.Number);
    work(category);
    files.EndCategory();
    files.CategoryDone(category.Number);
    files.Listener().Status(std::string(category.*message));
    if (reported != nullptr) ++*reported;
  }
}

// Copies one category from prefix `s` to prefix `t`, as the backup and the
// restore copy it.
void CopyCategory(const Category& category, const std::string& s, const std::string& t,
                  JobFiles& files);

// "category 06", "categories 01, 06 and 12": the chosen ones, for a message.
std::string CategoriesText(const CategorySet& set);

// The chosen categories less those that options.skipMissing (every one) or
// options.skipWhenMissing lets the job skip and that are not present below
// `prefix`, each of which the listener hears of as skipped.
CategorySet PresentOnly(const CategorySet& chosen, const std::string& prefix, bool forCleanup,
                        const JobOptions& options, JobListener& listener);

// A listener that takes the status texts only.
class StatusOnly final : public JobListener {
 public:
  explicit StatusOnly(const StatusSink& sink) : sink_(sink) {}
  void Status(const std::string& text) override { sink_(text); }

 private:
  const StatusSink& sink_;
};

}  // namespace maintenance::detail
