// What a job's listener hears while the job runs (maintenance/jobs.h): a
// category that takes a while reports the files it has done so far, on the
// calling thread, before its own status text and never after it; one that
// ends within half a second reports nothing but its text; Idle comes
// throughout, on the calling thread too.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "job_fixture.h"
#include "platform/testing/faults.h"

namespace {

using jobtest::Chosen;
using testsupport::TempDir;

constexpr int kFiles = 30;
constexpr std::chrono::milliseconds kPerFile{30};

// Everything the listener heard, in order, and whether it came on the
// thread that started the job.
class Recorder final : public maintenance::JobListener {
 public:
  struct Heard {
    std::string status;  // empty for a progress report
    int category = 0;
    std::uint64_t files = 0;
  };

  void Status(const std::string& text) override {
    CheckThread();
    heard.push_back({text, 0, 0});
  }
  void Progress(int number, std::uint64_t files, std::uint64_t /*bytes*/) override {
    CheckThread();
    heard.push_back({"", number, files});
    // The first report lets a few more copies run, the second all of them.
    if (held != nullptr && ++progress <= 2) progress == 1 ? held->Pass(5) : held->Release();
  }
  void FileDone(const std::string&, std::uint64_t) override { ++filesDone; }
  bool WantsIdle() const override { return true; }
  void Idle() override {
    CheckThread();
    ++idles;
  }

  std::vector<Heard> heard;
  platform::testing::HeldFileOperations* held = nullptr;  // the job's copies wait here
  int progress = 0;
  int idles = 0;
  std::atomic<int> filesDone{0};
  bool foreignThread = false;

 private:
  void CheckThread() { foreignThread = foreignThread || std::this_thread::get_id() != thread_; }
  const std::thread::id thread_ = std::this_thread::get_id();
};

// One copy thread, so that the slowed category takes kFiles times the delay.
class JobListener : public ::testing::Test {
 protected:
  const maintenance::JobOptions kOneThread{.copyThreads = 1};
};

// A backup of a slow category (10) and a quick one (12).
TEST_F(JobListener, SlowCategoryReportsItsFilesBeforeItsMessage) {
  TempDir dir;
  for (int i = 0; i < kFiles; ++i)
    testsupport::WriteFile(dir / ("T0002/extdata/f" + std::to_string(i) + ".dat"), "data");
  testsupport::WriteFile(dir / "T0002/user.ini", "ini");

  // A few copies run, then wait until the category has reported its
  // progress, which comes once it has run half a second; a few more, then
  // wait for the next report: two reports of a growing count on any machine.
  Recorder heard;
  {
    platform::testing::SlowFileOperations slow(kPerFile);
    platform::testing::HeldFileOperations held(5);
    heard.held = &held;
    maintenance::Backup(dir / "T0002/", dir / "bak/", Chosen({10, 12}), heard, kOneThread);
    EXPECT_FALSE(held.TimedOut()) << "the copies waited for a report that did not come";
    heard.held = nullptr;
  }

  EXPECT_FALSE(heard.foreignThread) << "heard on another thread than the job's";
  EXPECT_EQ(heard.filesDone, kFiles + 1);
  EXPECT_GT(heard.idles, 0);

  // Progress of category 10 only, with a growing count, then the three
  // texts: the slow category's, the quick one's, the closing one.
  std::vector<std::string> texts;
  std::vector<std::uint64_t> counts;
  for (const Recorder::Heard& h : heard.heard) {
    if (!h.status.empty()) {
      texts.push_back(h.status);
      continue;
    }
    EXPECT_EQ(h.category, 10);
    EXPECT_TRUE(texts.empty()) << "progress after the category's text";
    counts.push_back(h.files);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{jobtest::BackupMessage(10), jobtest::BackupMessage(12),
                                             std::string(maintenance::kBackupDone)}));
  // Progress from 0.5 s on, every 0.2 s: at least the two the copies waited for.
  ASSERT_GE(counts.size(), 2u);
  for (std::size_t i = 1; i < counts.size(); ++i) EXPECT_GE(counts[i], counts[i - 1]);
  EXPECT_LT(counts.front(), counts.back());
  EXPECT_LE(counts.back(), static_cast<std::uint64_t>(kFiles));
}

}  // namespace
