#pragma once

#include <string>

#include "platform/failure.h"

namespace testsupport {

// The message of the failure an operation raises, or "" when it raises none.
template <typename F>
std::string FailureMessage(F&& operation) {
  try {
    operation();
  } catch (const platform::Failure& e) {
    return e.what();
  }
  return "";
}

}  // namespace testsupport
