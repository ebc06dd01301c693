#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/files.h"

namespace testsupport {

// A job whose copies and deletes run on a given number of threads (0: the
// default) and that does nothing else; tests derive the jobs that listen
// from it.
class ThreadedJob : public platform::FileJob {
 public:
  explicit ThreadedJob(unsigned threads = 0) : threads_(threads) {}
  unsigned CopyThreads() const override { return threads_; }

 private:
  unsigned threads_;
};

// Runs a suite with one copy thread and with several: the file operations
// and the jobs must give the same results either way. The count is the
// job's own (Job(), Threads()), never the process's.
class WithCopyThreads : public ::testing::TestWithParam<unsigned> {
 protected:
  // A job for the file operations of the test, on GetParam() threads.
  platform::FileJob* Job() {
    if (!job_) job_.emplace(GetParam());
    return &*job_;
  }
  unsigned Threads() const { return GetParam(); }

 private:
  std::optional<ThreadedJob> job_;
};

inline std::string CopyThreadsName(const ::testing::TestParamInfo<unsigned>& info) {
  return std::to_string(info.param) + "thread";
}

}  // namespace testsupport

#define KV_INSTANTIATE_WITH_COPY_THREADS(Suite) \
  INSTANTIATE_TEST_SUITE_P(Threads, Suite, ::testing::Values(1u, 6u), testsupport::CopyThreadsName)
