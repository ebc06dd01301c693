#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"

namespace testsupport {

// Runs a suite with one copy thread and with several: the file operations
// and the jobs must give the same results either way.
class WithCopyThreads : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override { platform::SetCopyThreads(GetParam()); }
  void TearDown() override { platform::SetCopyThreads(0); }
};

inline std::string CopyThreadsName(const ::testing::TestParamInfo<unsigned>& info) {
  return std::to_string(info.param) + "thread";
}

}  // namespace testsupport

#define KV_INSTANTIATE_WITH_COPY_THREADS(Suite) \
  INSTANTIATE_TEST_SUITE_P(Threads, Suite, ::testing::Values(1u, 6u), testsupport::CopyThreadsName)
