// Where the program runs from and where the user keeps documents, on
// Windows: the known folders of the shell.

#include "platform/win32/win32.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "platform/common/native.h"
#include "platform/files.h"
#include "platform/places.h"

namespace platform {

namespace {

std::string KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr)
    result = win32::Narrow(path);
  CoTaskMemFree(path);
  return result;
}

// Whether a folder can be made in `folder`: one of a unique name is made and
// removed again.
bool FolderCanBeMadeIn(const std::string& folder) {
  const std::string prefix = folder + (EndsInSeparator(folder) ? "" : "\\") + ".kv-probe-" +
                             std::to_string(GetCurrentProcessId()) + "-";
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::optional<std::wstring> probe =
        win32::ApiPath(prefix + std::to_string(GetTickCount64()) + "-" + std::to_string(attempt));
    if (!probe) return false;
    if (CreateDirectoryW(probe->c_str(), nullptr)) {
      RemoveDirectoryW(probe->c_str());
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  return false;
}

}  // namespace

bool IsInstalledProgramFolder(std::string_view programFolder) {
  const std::string folder(programFolder);
  for (REFKNOWNFOLDERID id : {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86}) {
    const std::string programFiles = KnownFolder(id);
    if (!programFiles.empty() &&
        (native::SamePathText(programFiles, folder) || native::PathInside(programFiles, folder)))
      return true;
  }
  return !FolderCanBeMadeIn(folder);
}

std::string DocumentsFolder() { return KnownFolder(FOLDERID_Documents); }

}  // namespace platform
