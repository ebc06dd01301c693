#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "maintenance/jobs.h"
#include "platform/files.h"
#include "support/copy_threads.h"
#include "support/temp_tree.h"

namespace jobtest {

inline maintenance::CategorySet Chosen(std::initializer_list<int> numbers) {
  maintenance::CategorySet set;
  for (int n : numbers) set.set(static_cast<std::size_t>(n - 1));
  return set;
}

inline std::string BackupMessage(int n) {
  return std::string(maintenance::Categories()[static_cast<std::size_t>(n - 1)].BackupMessage);
}
inline std::string CleanupMessage(int n) {
  return std::string(maintenance::Categories()[static_cast<std::size_t>(n - 1)].CleanupMessage);
}

// What a job wrote into the status line, and what it raised.
struct Run {
  std::vector<std::string> status;
  std::string failure;  // as the error box shows it; empty when none
};

template <typename Job>
Run RunJob(Job&& job) {
  Run run;
  auto sink = [&run](const std::string& text) { run.status.push_back(text); };
  try {
    job(sink);
  } catch (const std::exception& e) {
    run.failure = platform::ErrorBoxText(e);
  }
  return run;
}

// Everything a job's listener hears: status texts, files done (sorted when
// read, as they come from several threads), skipped categories.
class Recorder final : public maintenance::JobListener {
 public:
  void Status(const std::string& text) override { status.push_back(text); }
  void FileDone(const std::string& path, std::uint64_t) override {
    std::lock_guard lock(mutex_);
    files_.push_back(path);
  }
  void Skipped(int number, const std::string& path) override { skipped.emplace_back(number, path); }

  std::vector<std::string> Files() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> sorted = files_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  std::vector<std::string> status;
  std::vector<std::pair<int, std::string>> skipped;

 private:
  std::mutex mutex_;
  std::vector<std::string> files_;
};

// A T0002 folder with a file of every category.
inline void WriteFullTree(const testsupport::TempDir& dir, const std::string& root) {
  using testsupport::WriteFile;
  for (const auto& c : maintenance::Categories()) {
    for (std::string_view name : c.FileNames())
      WriteFile(dir / (root + "/" + std::string(name)), std::string(name));
    if (c.Kind == maintenance::ItemKind::Folder) {
      WriteFile(dir / (root + "/" + std::string(c.Folder) + "/top.dat"), "top");
      WriteFile(dir / (root + "/" + std::string(c.Folder) + "/sub/inner.dat"), "inner");
    }
  }
  WriteFile(dir / (root + "/one.cos"), "cos");
  WriteFile(dir / (root + "/sub/deep.cos"), "deep");
}

}  // namespace jobtest
