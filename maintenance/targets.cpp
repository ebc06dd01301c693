// The folder prefixes a job uses for what was typed, and the backup target
// the program makes: where default backups go and the claim of a new
// stamped folder.

#include <chrono>
#include <string>
#include <thread>

#include "maintenance/jobs.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/places.h"

namespace maintenance {

bool EndsInSeparator(std::string_view prefix) { return platform::EndsInSeparator(prefix); }

std::string WithoutQuotes(std::string_view typed) {
  if (typed.size() >= 2 && typed.front() == '"' && typed.back() == '"' &&
      typed.substr(1, typed.size() - 2).find('"') == std::string_view::npos)
    return std::string(typed.substr(1, typed.size() - 2));
  return std::string(typed);
}

std::string SourcePrefix(std::string_view typed) {
  std::string prefix = WithoutQuotes(typed);
  if (prefix.empty() || EndsInSeparator(prefix)) return prefix;
  // The folder test on the prefix as the names will be appended to it.
  const std::string folder = prefix + platform::kPathSeparator;
  return platform::DirectoryExists(folder) ? folder : prefix;
}

std::string TargetPrefix(std::string_view typed) {
  std::string prefix = WithoutQuotes(typed);
  if (!prefix.empty() && !EndsInSeparator(prefix)) prefix += platform::kPathSeparator;
  return prefix;
}

std::string DefaultBackupFolder() {
  const std::string programFolder = platform::ExtractFilePath(platform::ExecutablePath());
  if (!platform::IsInstalledProgramFolder(programFolder)) return programFolder;
  // An installed program's folder is the system's (or shared by every
  // program of the user's): backups go where the user keeps documents.
  const std::string documents = platform::DocumentsFolder();
  if (documents.empty()) return programFolder;
  return TargetPrefix(documents) + "Korvella数据备份" + platform::kPathSeparator;
}

std::string ClaimBackupTarget(std::string_view folderPrefix, bool makeFolder,
                              JobListener* listener) {
  const std::string folder = TargetPrefix(folderPrefix);
  if (makeFolder && !folder.empty() && !platform::DirectoryExists(folder))
    platform::ForceDirectories(folder);
  // A stamp names a second: where its folder is taken, the next second
  // brings a new one.
  constexpr int kAttempts = 250;
  std::string target;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    target = NewBackupTarget(folder);
    if (platform::CreateDirectoryExclusive(target)) return target;
    if (listener != nullptr) listener->Idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw platform::Failure(
      platform::FailureText(platform::kOpCreateDirectory, target, "the folder exists already"));
}

}  // namespace maintenance
