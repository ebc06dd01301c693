/*
 * Builds reproducible test trees for the benchmarks. The chosen kind selects a fixed series of
 * calls on one writer, which creates the files below the root, fills them from a seeded generator
 * and adds up the count and bytes returned at the end. Sizes and contents draw from that same
 * generator, so the order of the calls is part of the result: adding, removing or moving one
 * changes the random data of those after it.
 */
#include "tree_generator.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

#include "maintenance/categories.h"

namespace fs = std::filesystem;

namespace bench {

namespace {

class Writer {
 public:
  explicit Writer(fs::path root) : root_(std::move(root)) {}

  // Makes missing parent folders too. Each path should be used once: a second write replaces the
  // file but is counted again.
  void File(const fs::path& relative, std::uint64_t size) {
    fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    // At most 1 MiB is held at a time, however big the file. Size 0 gives an empty block, skips
    // the loop and still creates the file.
    std::vector<char> block(std::min<std::uint64_t>(size, 1 << 20));
    for (std::uint64_t left = size; left > 0;) {
      std::uint64_t n = std::min<std::uint64_t>(left, block.size());
      // One random word fills eight bytes, low byte first. For 13 bytes the second word supplies
      // five and its rest is dropped.
      for (std::uint64_t i = 0; i < n; i += 8) {
        std::uint64_t word = rng_();
        for (std::uint64_t b = 0; b < 8 && i + b < n; ++b)
          block[i + b] = static_cast<char>(word >> (8 * b));
      }
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    if (!out) throw std::runtime_error("cannot write " + path.string());
    stats_.files++;
    stats_.bytes += size;
  }

  // `count` files of about `meanSize` bytes below `folder`, `perFolder` to a
  // sub-folder (0: all directly in `folder`).
  void Many(const fs::path& folder, int count, std::uint64_t meanSize, int perFolder,
            const char* ext) {
    for (int i = 0; i < count; ++i) {
      // Integer division groups the files: 200 files at 50 to a folder go to g0 through g3.
      fs::path dir = perFolder > 0 ? folder / ("g" + std::to_string(i / perFolder)) : folder;
      // Ranges from half the mean to one and a half times it: 1024 gives 512 to 1536 bytes.
      std::uint64_t size = meanSize / 2 + rng_() % (meanSize + 1);
      File(dir / ("f" + std::to_string(i) + ext), size);
    }
  }

  void SingleFiles(std::uint64_t size) {
    for (const auto& c : maintenance::Categories())
      for (std::string_view name : c.FileNames()) File(std::string(name), size);
  }

  TreeStats stats() const { return stats_; }

 private:
  fs::path root_;
  // The fixed seed makes runs repeat; the standard defines this engine's sequence exactly.
  std::mt19937_64 rng_{20261222};
  TreeStats stats_;
};

}  // namespace

TreeStats GenerateTree(const std::string& kind, const std::string& root) {
  // Files left in an existing folder would be in the tree but not in the returned totals.
  if (fs::exists(root)) throw std::runtime_error(root + " exists already");
  Writer w(root);
  if (kind == "typical") {
    w.SingleFiles(64 << 10);
    w.Many("blocknew", 300, 2 << 10, 0, ".blk");
    w.Many("pad", 150, 8 << 10, 0, ".sp");
    w.Many("dlls", 20, 1 << 20, 0, ".dll");
    w.Many("tpool", 200, 4 << 10, 50, ".tp");
    w.Many("extdata", 1200, 20 << 10, 100, ".dat");
    // "." puts these directly in the root.
    w.Many(".", 60, 4 << 10, 0, ".cos");
    w.Many("gs_bak", 50, 4 << 10, 0, ".gs");
  } else if (kind == "large") {
    w.SingleFiles(16 << 10);
    w.Many("blocknew", 2000, 1 << 10, 0, ".blk");
    w.Many("pad", 1000, 2 << 10, 0, ".sp");
    w.Many("dlls", 100, 16 << 10, 0, ".dll");
    w.Many("tpool", 1800, 1 << 10, 200, ".tp");
    w.Many("extdata", 60000, 1 << 10, 0, ".dat");
    // 500 to a folder makes 70 sub-folders, beside the 60,000 files lying directly in extdata.
    w.Many("extdata/hist", 35000, 1 << 10, 500, ".dat");
    w.Many(".", 100, 2 << 10, 0, ".cos");
    w.Many("gs_bak", 100, 2 << 10, 0, ".gs");
  } else if (kind == "big") {
    w.SingleFiles(4 << 10);
    w.File("extdata/ticks-2025.dat", 400ull << 20);
    w.File("extdata/ticks-2026.dat", 300ull << 20);
    w.File("dlls/model.dll", 200ull << 20);
    w.Many("blocknew", 20, 1 << 10, 0, ".blk");
    w.Many("pad", 5, 4 << 10, 0, ".sp");
    w.Many("tpool", 5, 1 << 10, 0, ".tp");
    w.Many(".", 5, 2 << 10, 0, ".cos");
  } else if (kind == "folders30" || kind == "folders300" || kind == "million") {
    // Every category has a little; extdata holds the many files: 100,000
    // in 30 or in 300 folders (the same files, their folders aside), or
    // 1,000,000 tiny ones in 1,000 folders.
    w.SingleFiles(4 << 10);
    w.Many("blocknew", 20, 1 << 10, 0, ".blk");
    w.Many("pad", 5, 4 << 10, 0, ".sp");
    w.Many("dlls", 5, 16 << 10, 0, ".dll");
    w.Many("tpool", 5, 1 << 10, 0, ".tp");
    w.Many(".", 5, 2 << 10, 0, ".cos");
    w.Many("gs_bak", 5, 2 << 10, 0, ".gs");
    if (kind == "million") {
      w.Many("extdata", 1000000, 48, 1000, ".dat");
    } else {
      const int folders = kind == "folders30" ? 30 : 300;
      const int files = 100000;
      // Rounding up keeps the folder count exact: for 300 folders it gives 334 files each, ending
      // at g299, where 333 would spill into a 301st. The folder size draws nothing from the
      // generator, so both kinds get the same names, sizes and contents.
      w.Many("extdata", files, 1 << 10, (files + folders - 1) / folders, ".dat");
    }
  } else {
    // Reached before anything is written, since constructing the writer creates no folder.
    throw std::runtime_error("unknown tree kind '" + kind +
                             "' (typical, large, big, folders30, folders300, million)");
  }
  return w.stats();
}

}  // namespace bench
