#pragma once

// Running a job of the command line: the listener that prints its status
// texts, files and live count, and the frame around every job (its options
// from the call, its failure, interrupt and closing figures).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "app/cli/output.h"
#include "app/cli/parse.h"
#include "maintenance/jobs.h"
#include "maintenance/restore.h"
#include "platform/files.h"

namespace cli {

constexpr std::string_view kDryRunMark = "dry run: ";

// The status texts of the backup, as a restore says them: "备份完成" (backup
// done) becomes "恢复完成" (restore done).
std::string AsRestoreText(std::string text);

// "category 08 (DLL函数)"
std::string CategoryName(int number);

// A line of text for standard error (a failure's text, a refusal): after
// `mark` (the dry run's), with its control characters and bytes that are
// not UTF-8 escaped (ShownText), so that it stays one line, and its end.
std::string Marked(std::string_view text, std::string_view mark);

// Prints the job's status texts, one a line, and counts its files; lists
// each file too when asked. Files come from the copy threads, several at
// once: each line is written whole, under the lock. On a terminal, a long
// category shows a live count on standard error, overwritten in place and
// wiped before any other line is written.
class Printer final : public maintenance::RestoreListener {
 public:
  struct Setup {
    bool listFiles = false;
    bool dryRun = false;
    bool restore = false;
    bool live = false;
  };
  Printer(std::ostream& out, std::ostream& err, const Setup& setup)
      : out_(out), err_(err), setup_(setup) {}
  ~Printer() override { EndLive(); }

  void Status(const std::string& text) override {
    std::lock_guard lock(mutex_);
    WipeLive();
    category_ = 0;
    running_ = 0;
    out_ << Mark() << (setup_.restore ? AsRestoreText(text) : text) << '\n' << std::flush;
  }

  void CategoryStarted(int number) override {
    std::lock_guard lock(mutex_);
    running_ = number;
  }

  // A line of the command line's own on standard output, marked in a dry run;
  // a name in it is the caller's to show (ShownName).
  void Line(const std::string& text) {
    std::lock_guard lock(mutex_);
    WipeLive();
    out_ << Mark() << text << '\n' << std::flush;
  }

  // A line of the command line's own on standard error, marked in a dry run,
  // its control characters escaped (ShownText).
  void ErrorLine(std::string_view text) {
    std::lock_guard lock(mutex_);
    WipeLive();
    err_ << Marked(text, Mark()) << std::flush;
  }

  void FileDone(const std::string& path, std::uint64_t bytes) override {
    std::lock_guard lock(mutex_);
    ++files_;
    bytes_ += bytes;
    // A restore lists each file by what it does to the folder restored into.
    if (!setup_.listFiles || setup_.restore) return;
    WipeLive();
    out_ << Mark() << ShownName(path) << '\n';
  }

  // A file of a restore: new, replace or same, and its path in the folder
  // restored into.
  void FileCompared(const std::string& /*source*/, const std::string& target,
                    platform::FileChange change, std::uint64_t /*bytes*/) override {
    std::lock_guard lock(mutex_);
    ++changes_[static_cast<std::size_t>(change)];
    if (!setup_.listFiles) return;
    WipeLive();
    out_ << Mark() << ChangeWord(change) << ' ' << ShownName(target) << '\n';
  }

  // A restore's warning, on standard error.
  void Warning(const std::string& text) override {
    std::lock_guard lock(mutex_);
    WipeLive();
    err_ << Marked("warning: " + text, Mark()) << std::flush;
  }

  // The safety copy's folder and how to undo the restore with it, on
  // standard output before the restore's closing text.
  void SafetyCopyMade(const std::string& folder, const std::string& restoredInto) override {
    std::lock_guard lock(mutex_);
    WipeLive();
    safetyCopy_ = folder;
    out_ << "safety copy of the files this restore replaces: " << ShownName(folder) << '\n';
    for (const std::string& line :
         UndoLines(folder, restoredInto, platform::kPathSeparator == '\\'))
      out_ << line << '\n';
    out_ << std::flush;
  }

  void AddedBefore(const std::string& path) override {
    std::lock_guard lock(mutex_);
    WipeLive();
    out_ << Mark()
         << "added by the restore this safety copy undoes, left in place: " << ShownName(path)
         << '\n';
  }

  void SafetyCopyPlanned(const std::string& into, std::uint64_t files) override {
    std::lock_guard lock(mutex_);
    WipeLive();
    out_ << Mark() << "a safety copy of the " << Count(files, "file")
         << " replaced would go into \"" << ShownText(into) << "\"\n";
  }

  // new, replace, same: what a restore does to one file.
  static std::string_view ChangeWord(platform::FileChange change) {
    switch (change) {
      case platform::FileChange::New:
        return "new";
      case platform::FileChange::Replace:
        return "replace";
      case platform::FileChange::Same:
        return "same";
    }
    return "";
  }

  // "2 new, 1 replaced, 12 unchanged": a restore's files.
  std::string ChangeFigures() const {
    return std::to_string(changes_[0]) + " new, " + std::to_string(changes_[1]) + " replaced, " +
           std::to_string(changes_[2]) + " unchanged";
  }

  // The safety copy this restore made; empty for none.
  const std::string& SafetyCopy() const { return safetyCopy_; }

  // A temporary file of a killed copy, removed (or that a dry run would
  // remove), on a line of its own; never counted: it is no file of the user's.
  void LeftoverRemoved(const std::string& path) override {
    if (!setup_.listFiles) return;
    std::lock_guard lock(mutex_);
    WipeLive();
    out_ << Mark() << (setup_.dryRun ? "would remove partial copy: " : "removed partial copy: ")
         << ShownName(path) << '\n';
  }

  // A category --skip-missing passes over, on standard error.
  void Skipped(int number, const std::string& path) override {
    std::lock_guard lock(mutex_);
    WipeLive();
    err_ << Mark() << "skipped " << CategoryName(number) << ": not present at \"" << ShownText(path)
         << "\"\n"
         << std::flush;
  }

  void Progress(int number, std::uint64_t /*files*/, std::uint64_t /*bytes*/) override {
    std::lock_guard lock(mutex_);
    category_ = number;
  }

  bool WantsIdle() const override { return setup_.live; }

  // The files listed reach the terminal before the live count is drawn over
  // them; the count is drawn at most five times a second.
  void Idle() override {
    std::lock_guard lock(mutex_);
    if (setup_.listFiles) out_ << std::flush;
    // Only a terminal gets the count: never a byte of it in a pipe or a file.
    if (!setup_.live) return;
    const auto now = std::chrono::steady_clock::now();
    if (category_ == 0 || now - lastDrawn_ < std::chrono::milliseconds(200)) return;
    lastDrawn_ = now;
    const maintenance::Category& category =
        maintenance::Categories()[static_cast<std::size_t>(category_ - 1)];
    char megabytes[32];
    std::snprintf(megabytes, sizeof megabytes, "%.1f MB",
                  static_cast<double>(bytes_) / 1'000'000.0);
    const std::string text = std::string(Mark()) + std::string(category.Caption) + ": " +
                             Count(files_, "file") + ", " + megabytes;
    const std::size_t columns = Columns(text);
    err_ << '\r' << text << std::string(liveColumns_ > columns ? liveColumns_ - columns : 0, ' ')
         << std::flush;
    liveColumns_ = columns;
  }

  // Wipes the live count for good, before the job's last words.
  void EndLive() {
    std::lock_guard lock(mutex_);
    WipeLive();
    category_ = 0;
  }

  // The category that was running when the job stopped or failed; 0 when
  // the job was between categories.
  int Running() {
    std::lock_guard lock(mutex_);
    return running_;
  }

  std::uint64_t Files() const { return files_; }
  std::uint64_t Bytes() const { return bytes_; }

  // The line that closes the job's standard output, after the figures of -n
  // and -v: the folder a backup made, for a script to read with tail -n 1.
  void SetLastLine(std::string text) { lastLine_ = std::move(text); }
  const std::string& LastLine() const { return lastLine_; }

 private:
  std::string_view Mark() const { return setup_.dryRun ? kDryRunMark : std::string_view(); }

  void WipeLive() {
    if (liveColumns_ == 0) return;
    err_ << '\r' << std::string(liveColumns_, ' ') << '\r' << std::flush;
    liveColumns_ = 0;
  }

  std::ostream& out_;
  std::ostream& err_;
  const Setup setup_;
  std::mutex mutex_;
  std::uint64_t files_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t changes_[3] = {0, 0, 0};  // by platform::FileChange
  std::string safetyCopy_;
  int category_ = 0;             // the category the live count names; 0 for none
  int running_ = 0;              // the category started and not yet done; 0 for none
  std::size_t liveColumns_ = 0;  // what the live count covers on the terminal now
  std::chrono::steady_clock::time_point lastDrawn_{};
  std::string lastLine_;
};

// The exit code of a job that stopped, said on standard error (after
// `mark`, the dry run's): 130 for an interrupt; for an output whose reader
// went away, the code a shell gives a broken pipe (1 on Windows). What was
// listed was done: it reaches the output before the word that the job
// stopped.
int StoppedStatus(const platform::Interrupted& stopped, std::ostream& out, std::ostream& err,
                  std::string_view mark = {});

// What a job does once its inputs are known; returns 0, or 1 for a refusal
// it has reported.
using Work = std::function<int(Printer&, const maintenance::JobOptions&)>;

// Runs `work` with the listener and options of `call`, reports a failure or
// an interrupt, and closes with the figures of -n and -v (`done`: "copied",
// "deleted"). Returns the exit code. A failure's text is the error box's; when
// it names no path and a category was running, a second line names the
// category and its folder. In a dry run every line is marked.
int RunJob(const Call& call, std::ostream& out, std::ostream& err, std::string_view done,
           const Work& work);

}  // namespace cli
