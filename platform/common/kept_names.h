#pragma once

// The names a copy gave its files and folders, read back from their folders
// where the target's file system may keep another name than the one given
// (FAT and exFAT, NTFS, FUSE, network shares; every file system on Windows,
// whose rules drop a name's final dots and spaces) or may fail to list it
// again: exfat-fuse takes a name with an overlong UTF-8 sequence and then
// cannot list its folder. A backup that says complete can then be read back.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace platform::detail {

class KeptNames {
 public:
  // The copy of `shown` (its source, as the job names it) is in place at
  // `target` (a file, or a folder the copy made), `seq` its place in walk
  // order. Notes it when its name is one such a file system may change, and
  // the target's is one. On any thread.
  void Written(std::uint64_t seq, std::string shown, const std::string& target);

  // Lists each folder that holds a noted entry, once, and raises for the
  // earliest noted entry in walk order that its folder does not list under
  // its name: `Unable to copy "S": the target's file system did not keep
  // its name "N"`. On the calling thread, once the copies are done.
  void Check();

 private:
  struct Noted {
    std::uint64_t seq;
    std::string shown, target;
  };
  std::mutex mutex_;
  std::vector<Noted> noted_;
};

}  // namespace platform::detail
