/*
 * Gives tests real folders and files to work on and reads the results back. Paths travel as UTF-8
 * strings and become filesystem paths only at the calls that need them, through ToPath and
 * FromPath. TempDir and CurrentDir undo their work in their destructors, which swallow errors,
 * while the helpers that write, read or list throw.
 */
#include "support/temp_tree.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace testsupport {

// The char8_t text tells the path that it is UTF-8; plain char would be read in the system's code
// page on Windows.
fs::path ToPath(std::string_view utf8) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string FromPath(const fs::path& p) {
  std::u8string s = p.u8string();
  return std::string(reinterpret_cast<const char*>(s.data()), s.size());
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::mt19937_64 rng(
      static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
  // A name already taken yields false and another is tried, so an existing folder is never adopted
  // and later deleted.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate =
        fs::temp_directory_path() /
        ("kvtest-" + std::to_string(rng() % 1000000000ull) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      // Links in the temporary folder's own path are resolved here, so Path() is the real
      // location.
      path_ = FromPath(fs::canonical(candidate));
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again first: tests take rights away.
  for (auto it = fs::recursive_directory_iterator(ToPath(path_), ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code ignored;
    // Changing rights follows links, so a link is skipped to leave its target alone. A folder gets
    // its rights back before the iterator steps into it.
    if (!it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  // The iterator does not yield the top folder itself.
  fs::permissions(ToPath(path_), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(ToPath(path_), ec);
}

std::string TempDir::Prefix() const { return path_ + platform::kPathSeparator; }

std::string TempDir::operator/(std::string_view relative) const {
  std::string result = path_;
  result += platform::kPathSeparator;
  for (char c : relative) result += (c == '/') ? platform::kPathSeparator : c;
  return result;
}

// Binary mode keeps line ends as given; an existing file is replaced.
void WriteFile(const std::string& path, std::string_view contents) {
  fs::create_directories(ToPath(path).parent_path());
  std::ofstream out(ToPath(path), std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(ToPath(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A broken link counts as existing; IsDirectory, by contrast, follows links.
bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(ToPath(path), ec));
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(ToPath(path), ec);
}

void MakeDirs(const std::string& path) { fs::create_directories(ToPath(path)); }

std::vector<std::string> ListTree(const std::string& root) {
  std::vector<std::string> out;
  fs::path base = ToPath(root);
  for (auto it = fs::recursive_directory_iterator(base); it != fs::recursive_directory_iterator();
       ++it) {
    // generic_u8string: generic_string() would give the names in the system's
    // code page on Windows, not in UTF-8.
    const std::u8string generic = it->path().lexically_relative(base).generic_u8string();
    std::string rel(reinterpret_cast<const char*>(generic.data()), generic.size());
    // A link to a folder gets no slash, and the iterator does not descend into it.
    if (it->is_directory() && !it->is_symlink()) rel += '/';
    out.push_back(rel);
  }
  // Directory order is unspecified, so sorting makes lists comparable.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> ListBackup(const std::string& root) {
  std::vector<std::string> out = ListTree(root);
  // Names are relative to the root, so a file called the same in a sub-folder stays listed.
  std::erase_if(out, [](const std::string& name) {
    return name == "korvella-record.txt" || name == "korvella-record.sha256";
  });
  return out;
}

// The current folder belongs to the whole process, so the old one is saved before the change.
// Declared after a TempDir, this object goes first and leaves the folder before it is removed.
CurrentDir::CurrentDir(const std::string& dir) : saved_(fs::current_path()) {
  fs::current_path(ToPath(dir));
}

CurrentDir::~CurrentDir() {
  std::error_code ec;
  fs::current_path(saved_, ec);
}

}  // namespace testsupport
