// Where the program runs from and where the user keeps documents, on Linux.

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/native.h"
#include "platform/files.h"
#include "platform/places.h"

namespace platform {

namespace {

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr)
    return found->pw_dir;
  return {};
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The value of XDG_DOCUMENTS_DIR in a user-dirs.dirs file, in the form
// xdg-user-dirs writes and reads: XDG_DOCUMENTS_DIR="$HOME/Documents" or an
// absolute path in double quotes, '\' escaping the next character. The last
// line that sets it counts, as when the shell reads the file.
std::optional<std::string> DocumentsDirFrom(const std::string& file, const std::string& home) {
  std::ifstream in(file);
  std::optional<std::string> result;
  constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR";
  for (std::string line; std::getline(in, line);) {
    std::string_view rest(line);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.starts_with(kKey)) continue;
    rest.remove_prefix(kKey.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.starts_with('=')) continue;
    rest.remove_prefix(1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (!rest.starts_with('"')) continue;
    rest.remove_prefix(1);
    std::string value;
    if (rest.starts_with("$HOME") && (rest.size() == 5 || rest[5] == '/' || rest[5] == '"')) {
      value = home;
      rest.remove_prefix(5);
    } else if (!rest.starts_with('/')) {
      continue;  // neither relative to the home folder nor absolute: not a valid entry
    }
    bool closed = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '\\' && i + 1 < rest.size()) {
        value += rest[++i];
      } else if (rest[i] == '"') {
        closed = true;
        break;
      } else {
        value += rest[i];
      }
    }
    if (closed && !value.empty()) result = WithoutTrailingSlashes(value);
  }
  return result;
}

}  // namespace

bool IsInstalledProgramFolder(std::string_view programFolder) {
  const std::string folder = WithoutTrailingSlashes(std::string(programFolder));
  if (ExtractFileName(folder) == "bin") return true;
  return native::WriteCheck(folder) != 0;
}

std::string DocumentsFolder() {
  const std::string home = HomeFolder();
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
    config = xdg;
  else if (!home.empty())
    config = home + "/.config";
  if (!config.empty())
    if (std::optional<std::string> documents =
            DocumentsDirFrom(WithoutTrailingSlashes(config) + "/user-dirs.dirs", home))
      return *documents;
  if (home.empty()) return {};
  const std::string documents = WithoutTrailingSlashes(home) + "/Documents";
  return DirectoryExists(documents) ? documents : WithoutTrailingSlashes(home);
}

}  // namespace platform
