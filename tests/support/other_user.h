#pragma once

// For cases that run a program as another user (user nobody, through
// setpriv): that user reaches a file only where every folder above it lets
// others search it, which a clone in a private folder (a home of mode 0700,
// a mktemp -d folder) does not. Such a case runs a copy of the program, made
// in a folder every user may reach. POSIX only.

#include <string>
#include <vector>

namespace testsupport {

// Why a user who is neither the owner nor in the group of any folder above
// `path` cannot reach it: names the first folder that others may not search.
// Empty when others can reach it.
std::string WhyOthersCannotReach(const std::string& path);

// Copies of programs, and of any library they load from a folder others
// cannot reach (as ldd lists them), in a fresh folder under the system's
// temporary folder (or /tmp where that one is private) of mode 0755; the
// folder goes with the object.
class ReachableCopies {
 public:
  explicit ReachableCopies(const std::vector<std::string>& programs);
  ~ReachableCopies();
  ReachableCopies(const ReachableCopies&) = delete;
  ReachableCopies& operator=(const ReachableCopies&) = delete;

  // Why the copies cannot be run by another user; empty when they can.
  const std::string& WhyNot() const { return whyNot_; }
  // The folder that holds them.
  const std::string& Folder() const { return folder_; }
  // The path of the copy of `program` (as given to the constructor).
  std::string Of(const std::string& program) const;
  // A shell command's prefix that runs what follows with the copied
  // libraries found (LD_LIBRARY_PATH=... ), or "" where none was copied.
  std::string Environment() const;

 private:
  std::string folder_;
  std::string whyNot_;
  bool libraries_ = false;
};

}  // namespace testsupport
