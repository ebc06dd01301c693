#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

// The one failure type of the program. Its message is the text the user sees
// (in the error box, or on standard error of the command line).
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& message) : std::runtime_error(message) {}
};

enum class StopReason : int;

// Raised by a job that stopped because its stop was requested (StopToken in
// files.h), with the reason given.
class Interrupted : public Failure {
 public:
  explicit Interrupted(StopReason reason) : Failure("interrupted"), reason_(reason) {}
  StopReason Reason() const { return reason_; }

 private:
  StopReason reason_;
};

// The text of the error box for a failure that reached the default handling:
// the innermost non-empty message of a chain of nested exceptions, with a full
// stop appended when its last character has a higher code than the full stop.
std::string ErrorBoxText(const std::exception& e);

// Appends the full stop as the error box does (see ErrorBoxText).
std::string WithFullStop(std::string message);

// The form of the program's own failure texts: the operation, the path in
// double quotes, the system's reason: Unable to copy "/a/user.ini": Permission denied
std::string FailureText(std::string_view operation, std::string_view path, std::string_view reason);

}  // namespace platform
