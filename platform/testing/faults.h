#pragma once

// Real faults for the file-layer tests: a file that another program holds
// open without sharing, the read-only attribute, links to folders, and a slow
// disk. Built into a separate library that only the test programs link.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::testing {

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

  bool Held() const { return lock_ != nullptr; }
  const std::string& WhyNot() const { return whyNot_; }

 private:
  struct Lock;  // the back end's open file
  std::unique_ptr<Lock> lock_;
  std::string whyNot_;
};

// Sets or clears the read-only attribute of a file (on POSIX: clears every
// write permission, or gives the owner's back). False, with the reason in *why,
// when it cannot.
bool SetReadOnly(const std::string& path, bool readOnly, std::string* why = nullptr);

// Sets or clears the hidden attribute of a file (Windows only: POSIX has no
// such attribute, and the call fails there, saying so in *why).
bool SetHidden(const std::string& path, bool hidden, std::string* why = nullptr);

// Makes the file `name` holding `contents` (or, when `folder`, the folder
// `name`) in the existing folder `in` as the host's own file system takes
// it, with a name Windows itself cannot give: one that differs from another
// entry's only in case, or that holds a backslash or a colon. POSIX makes it
// as usual; under Wine it is made on the host, whose disk keeps case and
// takes any name without '/'. False, with the reason in *why, where neither
// can (Windows itself).
bool MakeHostEntry(const std::string& in, const std::string& name, bool folder,
                   const std::string& contents = {}, std::string* why = nullptr);

// Removes what MakeHostEntry made, as it made it: the Windows program's own
// removal cannot reach an entry whose name holds a backslash. False when
// it is still there.
bool RemoveHostEntry(const std::string& in, const std::string& name);

// Makes `link` a symbolic link to the existing folder `target` for the
// object's lifetime, and removes the link (never its target) when the object
// goes, if it is still there. Under Wine, whose CreateSymbolicLinkW makes
// nothing and whose RemoveDirectoryW on a link removes an empty target, the
// link is made and removed on the host (Wine shows it as a folder reparse
// point). Made() is false, and WhyNot() says why, when no link could be made.
class FolderLink {
 public:
  FolderLink(const std::string& target, const std::string& link);
  ~FolderLink();
  FolderLink(const FolderLink&) = delete;
  FolderLink& operator=(const FolderLink&) = delete;

  bool Made() const { return made_; }
  const std::string& WhyNot() const { return whyNot_; }

 private:
  std::string link_;
  bool made_ = false;
  bool onHost_ = false;
  std::string whyNot_;
};

// Removes a folder with everything in it, however deep (the standard
// library's remove_all stops at the classic path limit on Windows). Links
// inside are never followed; on Windows they are left in place (under Wine,
// removing one can remove its target). False when something is left.
bool RemoveTree(const std::string& path);

// While alive, notes the file of each FlushFileBuffers call the program
// makes, by its identity (which a rename keeps), in order, so that a test
// sees which files a job flushed to their disk and when. On Windows the
// object points the test program's import of FlushFileBuffers elsewhere and
// back again. POSIX back ends make a job's files durable with syncfs: there
// Active() is false and WhyNot() says why. One object at a time.
class WatchedFlushes {
 public:
  WatchedFlushes();
  ~WatchedFlushes();
  WatchedFlushes(const WatchedFlushes&) = delete;
  WatchedFlushes& operator=(const WatchedFlushes&) = delete;

  bool Active() const { return whyNot_.empty(); }
  const std::string& WhyNot() const { return whyNot_; }

  // The place among the flushes noted of the last flush of the file now at
  // `path`; -1 when it was not flushed while the object lived.
  int LastFlushOf(const std::string& path) const;

 private:
  std::string whyNot_;
};

// While alive, every fchmod the program makes fails with `error` (an errno),
// as on a file system that keeps no mode bits (exFAT, FAT, many FUSE file
// systems). On POSIX the test program defines fchmod itself, passing each
// call on to the C library's while no object lives. Windows has no mode bits:
// there Active() is false and WhyNot() says why. One object at a time.
class RefusedModeChanges {
 public:
  explicit RefusedModeChanges(int error);
  ~RefusedModeChanges();
  RefusedModeChanges(const RefusedModeChanges&) = delete;
  RefusedModeChanges& operator=(const RefusedModeChanges&) = delete;

  bool Active() const { return whyNot_.empty(); }
  const std::string& WhyNot() const { return whyNot_; }

 private:
  std::string whyNot_;
};

// While alive, every hard link the file layer makes (the sharing of an
// unchanged file with an earlier backup) is refused as a file system
// refuses it for one file: too many links (EMLINK; ERROR_TOO_MANY_LINKS) or
// an input/output error of a share (EIO; ERROR_IO_DEVICE). On POSIX the test
// program defines link itself, passing each call on to the C library's while
// no object lives; on Windows the object points the test program's import of
// CreateHardLinkW elsewhere and back again. One object at a time.
class RefusedLinks {
 public:
  enum class Why { TooManyLinks, InputOutput };
  explicit RefusedLinks(Why why);
  ~RefusedLinks();
  RefusedLinks(const RefusedLinks&) = delete;
  RefusedLinks& operator=(const RefusedLinks&) = delete;

  // The error code the refusal gives (errno; GetLastError).
  int Error() const { return error_; }

 private:
  int error_;
};

// While alive, every single-file copy and delete of the file layer takes
// `perFile` longer, as on a slow disk, a USB stick or under Wine, so that a
// test can watch a job that runs for a while without a large tree. The
// system calls that a copy and a delete make once per file are delayed before
// they run: futimens (a copy's last step on its new file) and unlink on
// POSIX, MoveFileExW (a copy's last step) and DeleteFileW on Windows. On POSIX the test program
// defines those functions itself, passing each call on to the C library's;
// on Windows the object points the test program's imports of them elsewhere
// and back again. One object at a time.
class SlowFileOperations {
 public:
  explicit SlowFileOperations(std::chrono::milliseconds perFile);
  ~SlowFileOperations();
  SlowFileOperations(const SlowFileOperations&) = delete;
  SlowFileOperations& operator=(const SlowFileOperations&) = delete;
};

// How many calls have been delayed since the program started.
std::uint64_t SlowedFileOperations();

// While alive, the file layer copies the contents of every file in chunks of
// at most `chunkBytes`, and `hook` runs after each chunk, on the thread that
// copies, before the next one is read: a test changes a source while it is
// copied, or watches a copy under way, at a place in the copy rather than at
// a time. On POSIX the test program defines copy_file_range (the copy's
// step in the kernel) itself, passing each call on to the C library's; on
// Windows the object points the test program's imports of ReadFile (the
// copy loop of ours, which every copy takes under Wine; only reads of disk
// files count) and CopyFileExW (whose progress routine Windows calls after
// each chunk) elsewhere and back again. One object at a time.
class BetweenChunks {
 public:
  BetweenChunks(std::size_t chunkBytes, std::function<void()> hook);
  ~BetweenChunks();
  BetweenChunks(const BetweenChunks&) = delete;
  BetweenChunks& operator=(const BetweenChunks&) = delete;

 private:
  std::function<void()> hook_;
};

// While alive, the calling thread, and every thread it starts, may run on
// one processor only (as under `taskset -c 0`), so that a job run there
// without a number of copy threads copies on the thread that walks, each file
// before the next folder is read. Active() is false, and WhyNot() says why,
// when the system refused.
class OneProcessor {
 public:
  OneProcessor();
  ~OneProcessor();
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

  bool Active() const { return whyNot_.empty(); }
  const std::string& WhyNot() const { return whyNot_; }

 private:
  struct Saved;  // the processors allowed before
  std::unique_ptr<Saved> saved_;
  std::string whyNot_;
};

// While alive, the calls that SlowFileOperations delays (a copy's last step,
// a delete) run as usual until `passing` of them have run; every later one
// waits before it runs until Release(), so that a job stays in the middle of
// a category for as long as the test needs, on any machine. The object's end
// releases them too, and so does `cap` running out, which only guards
// against a test that would otherwise hang: TimedOut() then says so. The
// thread that releases must not be one that is held. One object at a time;
// it may live beside a SlowFileOperations.
class HeldFileOperations {
 public:
  explicit HeldFileOperations(std::uint64_t passing,
                              std::chrono::milliseconds cap = std::chrono::minutes(2));
  ~HeldFileOperations();
  HeldFileOperations(const HeldFileOperations&) = delete;
  HeldFileOperations& operator=(const HeldFileOperations&) = delete;

  // Lets every call that waits, and every later one, run; from any thread.
  void Release();
  // Lets `more` calls run, those that wait first, and holds again.
  void Pass(std::uint64_t more);
  // How many calls wait now.
  std::uint64_t Waiting() const;
  // Whether the cap ran out before Release().
  bool TimedOut() const;
};

// While alive, the calls of the thread that made it are never held by a
// HeldFileOperations: a test that holds a job's files can still move or make
// files itself (std::filesystem::rename is MoveFileExW on Windows, one of the
// held calls) from the thread that releases the hold. Made and ended on one
// thread.
class NotHeld {
 public:
  NotHeld();
  ~NotHeld();
  NotHeld(const NotHeld&) = delete;
  NotHeld& operator=(const NotHeld&) = delete;
};

}  // namespace platform::testing
