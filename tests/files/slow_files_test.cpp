// The tests' slow disk (platform/testing/faults.h): while it is on, each copy
// and each delete takes at least its delay; once it is off, nothing is
// slowed, and the file operations do what they always do.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/files.h"
#include "platform/testing/faults.h"
#include "support/temp_tree.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::testing::SlowedFileOperations;
using platform::testing::SlowFileOperations;
using testsupport::TempDir;

constexpr int kFiles = 4;

// Copies each source to a target beside it and deletes the targets again;
// returns how long the copies and the deletes took.
struct Took {
  Clock::duration copies;
  Clock::duration deletes;
};
Took CopyAndDelete(const TempDir& dir) {
  Took took{};
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kFiles; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(platform::CopySingleFile(dir / ("src" + n), dir / ("dst" + n)).outcome,
              platform::CopyOutcome::Copied);
    EXPECT_EQ(testsupport::ReadFile(dir / ("dst" + n)), "contents " + n);
  }
  const Clock::time_point copied = Clock::now();
  for (int i = 0; i < kFiles; ++i) {
    const std::string target = dir / ("dst" + std::to_string(i));
    platform::DeleteFileLenient(target);
    EXPECT_FALSE(testsupport::Exists(target));
  }
  took.copies = copied - start;
  took.deletes = Clock::now() - copied;
  return took;
}

TEST(SlowFileOperations, DelaysEachCopyAndDeleteOnlyWhileAlive) {
  TempDir dir;
  for (int i = 0; i < kFiles; ++i)
    testsupport::WriteFile(dir / ("src" + std::to_string(i)), "contents " + std::to_string(i));

  const std::uint64_t before = SlowedFileOperations();
  CopyAndDelete(dir);
  EXPECT_EQ(SlowedFileOperations(), before) << "slowed before it was switched on";

  constexpr std::chrono::milliseconds kDelay{60};
  {
    SlowFileOperations slow(kDelay);
    const Took took = CopyAndDelete(dir);
    // A sleep never ends early: each of the calls took at least the delay.
    EXPECT_GE(took.copies, kFiles * kDelay);
    EXPECT_GE(took.deletes, kFiles * kDelay);
    EXPECT_GE(SlowedFileOperations() - before, 2u * kFiles);
  }

  const std::uint64_t after = SlowedFileOperations();
  CopyAndDelete(dir);
  EXPECT_EQ(SlowedFileOperations(), after) << "still slowed after it was switched off";
}

}  // namespace
