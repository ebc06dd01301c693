// Times our backup and cleanup against the standard tools on synthetic T0002
// trees, side by side in one run, alternating which goes first, over several
// rounds, and prints the median ratio (ours / theirs) and our peak memory.
//
//   korvella-bench [--trees typical,large,big]
//                  [--jobs backup,cleanup,verify,record,verify-record]
//                  [--rounds N] [--work DIR] [--cli PATH] [--baseline-cli PATH]
//
// `record`: our backup against the same backup by a build of the program
// without the backup record (--baseline-cli, e.g. today's main), to see what
// the record costs. `verify-record`: `verify --backup B` of a backup against
// its own record, against `sha256sum -c` of the same files with the record's
// hashes.
//
// Our side is the command-line program, so both sides are whole processes
// and the peak memory is that of the process doing the work.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "maintenance/categories.h"
#include "platform/files.h"
#include "process.h"
#include "tree_generator.h"

namespace fs = std::filesystem;
using bench::RunTimed;
using bench::Shell;
using bench::Timed;

namespace {

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// Quoted for the shell.
std::string Q(const std::string& s) {
  std::string quoted(1, '\'');
  for (char c : s) {
    if (c == '\'')
      quoted.append("'\\''");
    else
      quoted.append(1, c);
  }
  quoted.append(1, '\'');
  return quoted;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The items of every category that exist in `source` (a folder path).
struct Items {
  std::vector<std::string> files;    // single files and "*.cos" files, full paths
  std::vector<std::string> folders;  // category folders, full paths
  std::vector<std::string> emptied;  // folders whose top level the cleanup empties
};

Items ItemsOf(const std::string& source) {
  Items items;
  for (const auto& c : maintenance::Categories()) {
    for (std::string_view name : c.FileNames()) {
      std::string path = source + "/" + std::string(name);
      if (fs::exists(path)) items.files.push_back(path);
    }
    if (!c.Folder.empty() && fs::is_directory(source + "/" + std::string(c.Folder))) {
      if (c.Kind == maintenance::ItemKind::Folder)
        items.folders.push_back(source + "/" + std::string(c.Folder));
      items.emptied.push_back(source + "/" + std::string(c.Folder));
    }
  }
  for (const auto& entry : fs::directory_iterator(source))
    if (entry.is_regular_file() && platform::MatchesMask(entry.path().filename().string(), "*.cos"))
      items.files.push_back(entry.path().string());
  return items;
}

std::uint64_t CountFiles(const std::string& root) {
  std::uint64_t n = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it)
    if (it->is_regular_file()) ++n;
  return n;
}

struct Row {
  std::string tree, job;
  bench::TreeStats stats;
  std::vector<double> ours, theirs, ratios;
  long peakKiB = 0;
};

void Report(const std::vector<Row>& rows, unsigned threads) {
  std::printf("\n%-8s %-8s %8s %9s %7s %12s %12s %8s %9s\n", "tree", "job", "files", "MB",
              "threads", "ours med s", "ref med s", "ratio", "peak MB");
  for (const Row& r : rows) {
    std::printf("%-8s %-8s %8llu %9.1f %7u %12.3f %12.3f %8.3f %9.1f\n", r.tree.c_str(),
                r.job.c_str(), static_cast<unsigned long long>(r.stats.files),
                r.stats.bytes / 1048576.0, threads, Median(r.ours), Median(r.theirs),
                Median(r.ratios), r.peakKiB / 1024.0);
  }
  std::printf(
      "ratio = median over the rounds of (our time / reference time); reference: backup `cp -a`\n"
      "followed by `sync -f` of the target (ours syncs it too),\n"
      "cleanup `find DIR -maxdepth 1 -type f -delete` on the same folders plus `rm -f` of the same "
      "files,\n"
      "verify (every category) `diff -r` of the same tree and its copy (`cp -a`), both found the "
      "same,\n"
      "record the same backup by --baseline-cli (a build without the backup record),\n"
      "verify-record `sha256sum -c` of the backup's record hashes inside the backup.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> trees = {"typical", "large", "big"};
  std::vector<std::string> jobs = {"backup", "cleanup", "verify"};
  int rounds = 5;
  std::string work;
  std::string baseline;
  std::string cli =
      (fs::path(bench::SelfPath()).parent_path().parent_path() / "app/korvella-datatool-cli")
          .string();
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
      return argv[++i];
    };
    if (a == "--trees")
      trees = Split(value());
    else if (a == "--jobs")
      jobs = Split(value());
    else if (a == "--rounds")
      rounds = std::stoi(value());
    else if (a == "--work")
      work = value();
    else if (a == "--cli")
      cli = value();
    else if (a == "--baseline-cli")
      baseline = value();
    else {
      std::cerr << "usage: korvella-bench [--trees typical,large,big] "
                   "[--jobs backup,cleanup,verify,record,verify-record] [--rounds N] [--work DIR] "
                   "[--cli PATH] [--baseline-cli PATH]\n";
      return 2;
    }
  }
  if (rounds < 1) {
    std::cerr << "korvella-bench: --rounds needs at least 1\n";
    return 2;
  }
  const bool ownWork = work.empty();
  if (ownWork)
    work = (fs::temp_directory_path() / ("kv-bench-" + std::to_string(std::random_device{}())))
               .string();
  fs::create_directories(work);
  const unsigned threads = platform::DefaultCopyThreads();
  std::printf("korvella-bench: %d rounds per case, copy threads %u (of %u cores), work folder %s\n",
              rounds, threads, std::thread::hardware_concurrency(), work.c_str());

  std::vector<Row> rows;
  try {
    for (const std::string& tree : trees) {
      const std::string source = work + "/" + tree + "/T0002";
      std::fflush(stdout);
      bench::TreeStats stats = bench::GenerateTree(tree, source);
      std::printf("generated %s: %llu files, %.1f MB\n", tree.c_str(),
                  static_cast<unsigned long long>(stats.files), stats.bytes / 1048576.0);
      const Items items = ItemsOf(source);

      for (const std::string& job : jobs) {
        if ((job == "cleanup" || job == "verify" || job == "verify-record") && tree != "large")
          continue;  // the cleanup and the verify are measured on the large tree
        if (job == "record" && baseline.empty()) {
          std::printf("  record: skipped, no --baseline-cli given\n");
          continue;
        }
        Row row{tree, job, stats, {}, {}, {}, 0};
        const std::string copy = work + "/" + tree + "/copy";
        if (job == "verify-record") {
          // Both sides check the same backup, made with its record, whose
          // files are in the page cache.
          Shell("rm -rf " + Q(copy));
          const Timed made =
              RunTimed({cli, "backup", "--from", source + "/", "--to", copy + "/", "all"});
          if (made.exitCode != 0) throw std::runtime_error("the backup to check failed");
          Shell("cat " + Q(copy + "/korvella-record.sha256") + " >/dev/null");
        }
        if (job == "verify") {
          // Both sides compare the tree with the same whole copy of it, and
          // find it the same.
          Shell("rm -rf " + Q(copy) + " && cp -a " + Q(source) + " " + Q(copy) + " && sync");
        }
        for (int round = 0; round < rounds; ++round) {
          double ours = 0, theirs = 0;
          for (int side = 0; side < 2; ++side) {
            const bool oursNow = (side == 0) == (round % 2 == 0);
            const std::string out = work + "/" + tree + "/out";
            Timed t;
            if (job == "record") {
              // The same backup by both programs, the record the difference.
              Shell("rm -rf " + Q(out) + " && sync");
              t = RunTimed({oursNow ? cli : baseline, "backup", "--from", source + "/", "--to",
                            out + "/", "all"});
              if (CountFiles(out) == 0) throw std::runtime_error(job + " produced nothing");
            } else if (job == "verify-record") {
              if (oursNow)
                t = RunTimed({cli, "verify", "--backup", copy + "/", "all"});
              else
                t = RunTimed({"sh", "-c",
                              "cd " + Q(copy) + " && sha256sum --quiet -c korvella-record.sha256"});
            } else if (job == "backup") {
              Shell("rm -rf " + Q(out) + " && sync");
              if (oursNow) {
                t = RunTimed({cli, "backup", "--from", source + "/", "--to", out + "/", "all"});
              } else {
                // The backup is on disk when it reports done (it syncs the
                // target's file system once): so is the reference.
                fs::create_directories(out);
                std::string script = "cp -a";
                for (const auto& f : items.files) script.append(" ").append(Q(f));
                for (const auto& f : items.folders) script.append(" ").append(Q(f));
                script += " " + Q(out + "/") + " && sync -f " + Q(out);
                t = RunTimed({"sh", "-c", script});
              }
              if (CountFiles(out) == 0) throw std::runtime_error(job + " produced nothing");
            } else if (job == "verify") {
              if (oursNow)
                t = RunTimed(
                    {cli, "verify", "--backup", copy + "/", "--against", source + "/", "all"});
              else
                t = RunTimed({"diff", "-r", source, copy});
            } else {
              Shell("rm -rf " + Q(out) + " && cp -a " + Q(source) + " " + Q(out) + " && sync");
              if (oursNow) {
                t = RunTimed({cli, "cleanup", "--dest", out + "/", "all"});
              } else {
                std::string script = "find";
                for (const auto& f : items.emptied)
                  script.append(" ").append(Q(out + f.substr(source.size())));
                script += " -maxdepth 1 -type f -delete && find " + Q(out) +
                          " -maxdepth 1 -type f -iname '*.cos' -delete && rm -f";
                for (const auto& f : items.files)
                  script.append(" ").append(Q(out + f.substr(source.size())));
                t = RunTimed({"sh", "-c", script});
              }
            }
            if (t.exitCode != 0)
              throw std::runtime_error(job + " failed with exit code " +
                                       std::to_string(t.exitCode));
            if (oursNow) {
              ours = t.seconds;
              row.peakKiB = std::max(row.peakKiB, t.peakKiB);
            } else {
              theirs = t.seconds;
            }
          }
          row.ours.push_back(ours);
          row.theirs.push_back(theirs);
          row.ratios.push_back(ours / theirs);
          std::printf("  %s %s round %d: ours %.3f s, reference %.3f s\n", tree.c_str(),
                      job.c_str(), round + 1, ours, theirs);
          std::fflush(stdout);
        }
        rows.push_back(row);
      }
      Shell("rm -rf " + Q(work + "/" + tree));
    }
  } catch (const std::exception& e) {
    std::cerr << "korvella-bench: " << e.what() << "\n";
    if (ownWork) fs::remove_all(work);
    Report(rows, threads);  // what was measured before
    return 1;
  }
  if (ownWork) fs::remove_all(work);
  Report(rows, threads);
  return 0;
}
