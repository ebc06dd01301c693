#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct TreeStats {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

// Writes a synthetic T0002 folder at `root` (which must not exist):
//   typical  about 2,000 files and 50 MB, spread over every category
//   large    about 100,000 small files, most of them in extdata
//   big      a few files of several hundred MB, and a few small ones
//   folders30, folders300
//            100,000 files of about 1 KB in 30 or in 300 folders of extdata
//            (the same files, only their folders differ), a few others
//   million  1,000,000 files of about 50 bytes in 1,000 folders of extdata
// Every category has something to take, so a backup of all of them runs
// through.
// Contents are pseudo-random and the same on every run.
TreeStats GenerateTree(const std::string& kind, const std::string& root);

}  // namespace bench
