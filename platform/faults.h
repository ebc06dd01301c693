#pragma once

// Real faults for the file-layer tests: a file that another program holds
// open without sharing, the read-only attribute, and links to folders. Built into a separate
// library that only the test programs link.

#include <string>

namespace platform::faults {

// Holds a file open for reading and writing with no sharing at all (share
// mode 0 on Windows), as a program that locks its file does: while the object
// lives, nobody else can open, copy or delete the file. Where the platform
// has no such lock, Held() is false and WhyNot() says why.
class LockedFile {
 public:
  explicit LockedFile(const std::string& path);
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  bool Held() const { return held_; }
  const std::string& WhyNot() const { return whyNot_; }

 private:
  void* handle_ = nullptr;
  bool held_ = false;
  std::string whyNot_;
};

// Sets or clears the read-only attribute of a file (on POSIX: clears or
// restores the owner's write permission). False, with the reason in *why,
// when it cannot.
bool SetReadOnly(const std::string& path, bool readOnly, std::string* why = nullptr);

// Makes `link` a symbolic link to the existing folder `target`. Under Wine,
// whose CreateSymbolicLinkW makes nothing, the link is made on the host (Wine
// shows it as a folder reparse point). False, with the reason in *why, when
// no link could be made.
bool MakeFolderLink(const std::string& target, const std::string& link, std::string* why = nullptr);

}  // namespace platform::faults
