#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "maintenance/jobs.h"
#include "maintenance/restore.h"
#include "platform/files.h"
#include "support/copy_threads.h"
#include "support/temp_tree.h"

namespace jobtest {

inline maintenance::CategorySet Chosen(std::initializer_list<int> numbers) {
  maintenance::CategorySet set;
  for (int n : numbers) set.set(static_cast<std::size_t>(n - 1));
  return set;
}

// What the status line says when a category's backup and its cleanup are
// done, in number order: written out here rather than read from the
// category table, so that the tests check the table. A new category adds
// its row here.
struct CategoryTexts {
  int number;
  std::string_view backup;
  std::string_view cleanup;
};
inline constexpr CategoryTexts kCategoryTexts[] = {
    {1, "提示：配色方案文件备份完成！", "提示：配色方案文件清理完成！"},
    {2, "提示：画线工具数据备份完成！", "提示：画线工具数据清理完成！"},
    {3, "提示：标记数据备份完成！", "提示：标记数据清理完成！"},
    {4, "提示：自定义公式及指标模板等备份完成！", "提示：自定义公式及指标模板等清理完成！"},
    {5, "提示：行情标签设置备份完成！", "提示：行情标签设置清理完成！"},
    {6, "提示：自选股等板块备份完成！", "提示：自选股等板块清理完成！"},
    {7, "提示：定制版面备份完成！", "提示：定制版面清理完成！"},
    {8, "提示：DLL函数备份完成！", "提示：DLL函数清理完成！"},
    {9, "提示：股票池备份完成！", "提示：股票池清理完成！"},
    {10, "提示：自定义数据备份完成！", "提示：自定义数据清理完成！"},
    {11, "提示：条件选股方案备份完成！", "提示：条件选股方案清理完成！"},
    {12, "提示：用户配置文件备份完成！", "提示：用户配置文件清理完成！"},
    {13, "提示：自动选股备份完成！", "提示：自动选股清理完成！"},
};
static_assert(std::size(kCategoryTexts) == maintenance::kCategoryCount,
              "every category has its texts here");
inline constexpr std::string_view kBackupDoneText = "提示：所选项目全部备份完成！";
inline constexpr std::string_view kCleanupDoneText = "提示：所选项目全部清理完成！";

inline const CategoryTexts& TextsOf(int n) {
  for (const CategoryTexts& texts : kCategoryTexts)
    if (texts.number == n) return texts;
  ADD_FAILURE() << "no category " << n;
  return kCategoryTexts[0];
}
inline std::string BackupMessage(int n) { return std::string(TextsOf(n).backup); }
inline std::string CleanupMessage(int n) { return std::string(TextsOf(n).cleanup); }

// Every category's text, in number order, then the closing one: what a job
// of all categories writes into the status line.
inline std::vector<std::string> AllTexts(std::string_view CategoryTexts::*text,
                                         std::string_view closing) {
  std::vector<std::string> all;
  for (const CategoryTexts& texts : kCategoryTexts) all.emplace_back(texts.*text);
  all.emplace_back(closing);
  return all;
}

// What a job wrote into the status line, and what it raised.
struct Run {
  std::vector<std::string> status;
  std::string failure;  // as the error box shows it; empty when none
};

// A listener that passes the status texts on to a sink.
class StatusListener final : public maintenance::JobListener {
 public:
  template <typename Sink>
  explicit StatusListener(Sink& sink) : sink_(sink) {}
  void Status(const std::string& text) override { sink_(text); }

 private:
  std::function<void(const std::string&)> sink_;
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
class Recorder final : public maintenance::RestoreListener {
 public:
  void Status(const std::string& text) override { status.push_back(text); }
  void FileDone(const std::string& path, std::uint64_t) override {
    std::lock_guard lock(mutex_);
    files_.push_back(path);
  }
  void Skipped(int number, const std::string& path) override { skipped.emplace_back(number, path); }
  void FileCompared(const std::string&, const std::string& target, platform::FileChange change,
                    std::uint64_t) override {
    static constexpr const char* kWords[] = {"new ", "replace ", "same "};
    std::lock_guard lock(mutex_);
    changes_.push_back(kWords[static_cast<int>(change)] + target);
  }
  void Warning(const std::string& text) override { warnings.push_back(text); }

  // What FileCompared heard: "new PATH", "replace PATH", "same PATH", sorted.
  std::vector<std::string> Changes() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> sorted = changes_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  std::vector<std::string> Files() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> sorted = files_;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  std::vector<std::string> status;
  std::vector<std::pair<int, std::string>> skipped;
  std::vector<std::string> warnings;

 private:
  std::mutex mutex_;
  std::vector<std::string> files_;
  std::vector<std::string> changes_;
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
