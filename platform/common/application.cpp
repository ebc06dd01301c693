// The parts of the application object that are the same on every back end.

#include <cctype>

#include "platform/dialogs.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/widgets.h"

namespace platform {

std::string TitleFromExecutable(std::string_view exePath) {
  std::string name = ExtractFileName(exePath);
  if (auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
  // Lower-case every character after the first; only ASCII letters change,
  // the bytes of other UTF-8 characters are kept as they are.
  for (std::size_t i = 1; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) name[i] = static_cast<char>(std::tolower(c));
  }
  return name;
}

std::string TApplication::Title() const { return TitleFromExecutable(ExecutablePath()); }

void TApplication::HandleException(const std::exception& e) {
  ShowErrorMessage(ErrorBoxText(e), Title());
}

TApplication& Application() {
  static TApplication application;
  return application;
}

void InvokeHandler(const Handler& handler) {
  if (!handler) return;
  try {
    handler();
  } catch (const std::exception& e) {
    Application().HandleException(e);
  } catch (...) {
    Application().HandleException(Failure(""));
  }
}

}  // namespace platform
