/*
 * Tells whether a user outside a file's owner and group can reach it, and makes copies of programs
 * that such a user can run. One walk up the folders serves three times: to accept a base folder,
 * to explain why none was accepted, and to pick the libraries that must be copied too. The
 * constructor does all the copying and stops at the first failure with the reason stored, so read
 * WhyNot() before relying on Of() or Environment().
 */
#include "support/other_user.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "support/temp_tree.h"

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// is closed, escaped and reopened: a'b becomes 'a'\''b'.
std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The mask drops the file type bits, so a folder's 040700 prints as 0700.
std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The files `program` loads, as ldd resolves them; empty where ldd is
// missing or the program is not dynamically linked.
std::vector<std::string> LoadedFiles(const std::string& program) {
  std::vector<std::string> files;
  FILE* pipe = ::popen(("ldd " + Quoted(program) + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return files;
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    output.append(buffer, n);
  ::pclose(pipe);
  // "\tname => /path (0x...)", "\t/lib64/ld-linux-x86-64.so.2 (0x...)",
  // "\tlinux-vdso.so.1 (0x...)", "\tname => not found".
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(start, end - start);
    start = end + 1;
    // For "\tlibz.so.1 => /opt/l/libz.so.1 (0x7f00)" this skips the four characters of the arrow
    // and later cuts at " (", leaving /opt/l/libz.so.1. The vdso and "not found" lines fail the
    // test for a leading '/'.
    const std::size_t arrow = line.find(" => ");
    std::string path = arrow == std::string::npos ? line : line.substr(arrow + 4);
    path.erase(0, path.find_first_not_of(" \t"));
    path = path.substr(0, path.find(" ("));
    if (!path.empty() && path.front() == '/') files.push_back(path);
  }
  return files;
}

// A fresh folder of mode 0755 in `base`, or "" where none could be made.
std::string MakeFolderIn(const std::string& base) {
  // mkdtemp replaces the X's in place, so the string then holds the real name.
  std::string pattern = base + "/kvrun-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return "";
  // mkdtemp makes the folder 0700, which would shut other users out.
  if (::chmod(pattern.c_str(), 0755) != 0) return "";
  return pattern;
}

}  // namespace

std::string WhyOthersCannotReach(const std::string& path) {
  std::error_code ec;
  fs::path folder = fs::absolute(ToPath(path), ec);
  if (ec) return "\"" + path + "\": " + ec.message();
  // A file's own mode is not examined; the walk starts at its folder.
  if (!fs::is_directory(folder, ec)) folder = folder.parent_path();
  for (;; folder = folder.parent_path()) {
    struct stat st;
    const std::string text = FromPath(folder);
    if (::stat(text.c_str(), &st) != 0) return "\"" + text + "\" cannot be read";
    if ((st.st_mode & S_IXOTH) == 0)
      return "\"" + text + "\" does not let other users search it (mode " + Octal(st.st_mode) + ")";
    // Tested after the mode check so that the root is checked too; its parent is itself, so the
    // loop would not end without this.
    if (folder == folder.root_path() || folder.parent_path() == folder) return "";
  }
}

ReachableCopies::ReachableCopies(const std::vector<std::string>& programs) {
  std::error_code ec;
  const std::string temporary = FromPath(fs::temp_directory_path(ec));
  for (const std::string& base : {temporary, std::string("/tmp")}) {
    if (base.empty() || !WhyOthersCannotReach(base).empty()) continue;
    folder_ = MakeFolderIn(base);
    if (!folder_.empty()) break;
  }
  if (folder_.empty()) {
    whyNot_ = "no folder that every user may reach could be made: " +
              WhyOthersCannotReach(temporary.empty() ? "/tmp" : temporary);
    return;
  }
  // Mode 0755, set explicitly because a copy takes over its source's mode, which may be private.
  const auto executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
  for (const std::string& program : programs) {
    const std::string copy = Of(program);
    fs::copy_file(ToPath(program), ToPath(copy), fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::permissions(ToPath(copy), executable, ec);
    if (ec) {
      whyNot_ = "cannot copy \"" + program + "\" to \"" + copy + "\": " + ec.message();
      return;
    }
    // What the program loads from a folder others cannot reach goes beside
    // it, found through LD_LIBRARY_PATH; the loader itself cannot.
    for (const std::string& file : LoadedFiles(program)) {
      if (WhyOthersCannotReach(file).empty()) continue;
      // The kernel starts the loader by the absolute path stored in the program, before
      // LD_LIBRARY_PATH has any effect.
      if (file.find("/ld-linux") != std::string::npos) {
        whyNot_ = "\"" + program + "\" is run by \"" + file + "\", which other users cannot reach";
        return;
      }
      const std::string lib = folder_ + "/lib";
      fs::create_directories(ToPath(lib), ec);
      if (!ec) fs::permissions(ToPath(lib), executable, ec);
      const std::string libCopy = lib + "/" + FromPath(ToPath(file).filename());
      if (!ec)
        fs::copy_file(ToPath(file), ToPath(libCopy), fs::copy_options::overwrite_existing, ec);
      if (!ec) fs::permissions(ToPath(libCopy), executable, ec);
      if (ec) {
        whyNot_ = "cannot copy \"" + file + "\" to \"" + libCopy + "\": " + ec.message();
        return;
      }
      libraries_ = true;
    }
  }
}

ReachableCopies::~ReachableCopies() {
  // Empty when the constructor could make no folder; otherwise the folder is removed even after a
  // failed copy.
  if (folder_.empty()) return;
  std::error_code ec;
  fs::remove_all(ToPath(folder_), ec);
}

// Only the file name is kept, so programs passed together need distinct names.
std::string ReachableCopies::Of(const std::string& program) const {
  return folder_ + "/" + FromPath(ToPath(program).filename());
}

std::string ReachableCopies::Environment() const {
  // The trailing space lets a command or another assignment follow directly.
  return libraries_ ? "LD_LIBRARY_PATH=" + Quoted(folder_ + "/lib") + " " : "";
}

}  // namespace testsupport
