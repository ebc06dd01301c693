#pragma once

// Small real file trees in temporary folders for the tests. Paths are UTF-8
// text, as the program uses them.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

std::filesystem::path ToPath(std::string_view utf8);
std::string FromPath(const std::filesystem::path& p);

// A fresh folder under the system's temporary folder, removed with all its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Absolute path, without trailing separator.
  const std::string& Path() const { return path_; }
  // The folder as a prefix: its path and the platform's separator.
  std::string Prefix() const;
  // Path of a name (may hold '/' for sub-folders) inside the folder.
  std::string operator/(std::string_view relative) const;

 private:
  std::string path_;
};

// Writes a file, creating the folders above it.
void WriteFile(const std::string& path, std::string_view contents);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);  // without following a final link
bool IsDirectory(const std::string& path);
void MakeDirs(const std::string& path);
// Relative paths of every file and folder below root (folders end in '/'),
// sorted; '/' separates levels on every platform.
std::vector<std::string> ListTree(const std::string& root);

// ListTree of a backup folder without the backup's record at its top
// ("korvella-record.txt", "korvella-record.sha256"): the files the backup
// copied.
std::vector<std::string> ListBackup(const std::string& root);

// Runs in `dir` as the current folder for the object's lifetime.
class CurrentDir {
 public:
  explicit CurrentDir(const std::string& dir);
  ~CurrentDir();

 private:
  std::filesystem::path saved_;
};

}  // namespace testsupport
