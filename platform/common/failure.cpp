#include "platform/failure.h"

#include <exception>

namespace platform {

namespace {

// Walks a chain of nested exceptions from the outside in, keeping the last
// non-empty message met.
void InnermostMessage(const std::exception& e, std::string& found) {
  if (e.what() != nullptr && e.what()[0] != '\0') found = e.what();
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    InnermostMessage(inner, found);
  } catch (...) {
  }
}

}  // namespace

std::string WithFullStop(std::string message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
  return message;
}

std::string ErrorBoxText(const std::exception& e) {
  std::string message;
  InnermostMessage(e, message);
  return WithFullStop(std::move(message));
}

std::string FailureText(std::string_view operation, std::string_view path,
                        std::string_view reason) {
  std::string text(operation);
  text += " \"";
  text += path;
  text += "\": ";
  text += reason;
  return text;
}

}  // namespace platform
