// Times our backup, cleanup and verify against the standard tools on
// synthetic T0002 trees, side by side in one run, over several rounds, each
// round starting with another side, and prints the median of each side's
// wall and CPU time, the median ratios and the peak memory.
//
//   korvella-bench [--trees typical,large,big,folders,million]
//                  [--jobs backup,cleanup,verify,verify-record,nightly,list,restore,
//                          restore-1pct]
//                  [--cores all,1,2] [--rounds N] [--work DIR] [--cli PATH] [--before PATH]
//                  [--cold]
//
// `nightly`: a backup into a ROOT that holds the last one, sharing what did
// not change, against `cp -al` of that backup and `rsync -a --link-dest` of
// the source: unchanged, with --checksum against `rsync -c --link-dest`, and
// with 1 % of the files changed; with the space each adds.
// `verify-record`: `verify --backup B` of a backup against its own record,
// against `sha256sum -c` of the same files with the record's hashes (on the
// large tree and on a million files, where the first run of each right after
// a backup of its own is timed too). `list`: `list ROOT` of 30 backups of the
// large tree, against `cat` of their records. `restore` and `restore-1pct`:
// a restore of the large tree's backup into an identical copy of the tree,
// and into one where 1 % of the files have other bytes, against `rsync -a`
// and `rsync -ac` of the backup into the same folder. `--cold`: one more
// round of every case with the page cache dropped before each side (root).
//
// Our side is the command-line program, so every side is a whole process:
// its CPU time (user and system, from wait4) and peak memory are those of
// the process doing the work and of what it waited for. `--before` runs an
// earlier build of the command line beside ours, in the same rounds.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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
  if (v.empty()) return 0;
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

// One program that does the job, run once a round.
struct Side {
  std::string label;
  std::function<void()> before;   // untimed, before each run
  std::vector<std::string> argv;  // timed, pinned as the case says
  std::function<void()> after;    // untimed check after each run
  std::vector<Timed> runs;
  std::vector<Timed> coldRuns = {};  // with the page cache dropped before
};

// Whether the page cache can be dropped (root), and drops it.
bool CanDropCaches() { return ::access("/proc/sys/vm/drop_caches", W_OK) == 0; }
void DropCaches() { Shell("sync && echo 3 > /proc/sys/vm/drop_caches"); }

// One job on one tree on a number of cores, measured by its sides; the
// figures compare sides pair by pair (first over second).
struct Case {
  std::string tree, job;
  unsigned cores = 0;  // 0: every core this program may use
  unsigned threads = 0;
  bench::TreeStats stats;
  std::string load;  // load averages when the case started
  std::vector<Side> sides;
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
};

std::string CoresText(unsigned cores) {
  return cores == 0 ? std::to_string(std::thread::hardware_concurrency()) : std::to_string(cores);
}

void RunCase(Case& c, int rounds, bool cold) {
  c.load = bench::LoadAverage();
  std::printf("  %s %s on %s cores (copy threads %u), load average %s\n", c.tree.c_str(),
              c.job.c_str(), CoresText(c.cores).c_str(), c.threads, c.load.c_str());
  const std::vector<std::string> pin = bench::PinnedTo(c.cores);
  const std::size_t n = c.sides.size();
  const int all = rounds + (cold ? 1 : 0);
  for (int round = 0; round < all; ++round) {
    const bool coldRound = round == rounds;
    std::printf(coldRound ? "    cold round:" : "    round %d:", round + 1);
    for (std::size_t k = 0; k < n; ++k) {
      Side& side = c.sides[(k + static_cast<std::size_t>(round)) % n];
      if (side.before) side.before();
      if (coldRound) DropCaches();
      std::vector<std::string> argv = pin;
      argv.insert(argv.end(), side.argv.begin(), side.argv.end());
      const Timed t = RunTimed(argv);
      if (t.exitCode != 0)
        throw std::runtime_error(c.tree + " " + c.job + ": " + side.label +
                                 " failed with exit code " + std::to_string(t.exitCode));
      if (side.after) side.after();
      (coldRound ? side.coldRuns : side.runs).push_back(t);
      std::printf("  %s %.3f s (cpu %.3f)", side.label.c_str(), t.seconds, t.cpuSeconds);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
}

// The space each run of a nightly case added beside the last backup, in
// KiB, by case and side: what `du` counts below the new folder that the
// base does not hold already.
std::map<std::string, std::vector<double>> g_addedKiB;

std::string CaseKey(const Case& c, const std::string& label) {
  return c.tree + " " + c.job + " " + label;
}

// The folders of a nightly root other than the base's, for the sides to
// write into and to be removed before each run.
std::vector<std::string> OthersIn(const std::string& root, const std::string& baseStamp) {
  std::vector<std::string> others;
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.path().filename() != baseStamp) others.push_back(entry.path().string());
  return others;
}

// The nightly cases of one tree: the source `source`, a root `root` made
// here with the full backup that every run starts from.
void NightlyCases(const std::string& tree, const std::string& source, const std::string& root,
                  const std::string& cli, const bench::TreeStats& stats, int rounds,
                  std::vector<Case>& done) {
  Shell("rm -rf " + Q(root) + " && mkdir -p " + Q(root));
  // The last night's backup, a full one, under a stamp of the past: a
  // backup into ROOT in the same second as another would wait for the next.
  const std::string baseStamp = "20260101020000";
  const Timed made = RunTimed(
      {cli, "backup", "--from", source + "/", "--to", root + "/" + baseStamp + "/", "all"});
  if (made.exitCode != 0) throw std::runtime_error("the nightly base backup failed");
  const std::string base = root + "/" + baseStamp;
  const auto clear = [root, baseStamp] {
    std::string script = "true";
    for (const std::string& other : OthersIn(root, baseStamp)) script += " && rm -rf " + Q(other);
    Shell(script + " && sync");
  };
  const auto nightly = [&](const std::string& job, bool checksum) {
    Case c;
    c.tree = tree;
    c.job = job;
    c.stats = stats;
    c.threads = platform::NamingCopyThreads();
    const auto measure = [&c, root, base, baseStamp](const std::string& label) {
      return [key = CaseKey(c, label), root, base, baseStamp] {
        const std::vector<std::string> made = OthersIn(root, baseStamp);
        if (made.size() != 1) throw std::runtime_error(key + ": no new folder");
        const std::string out = root + "/du-out";
        Shell("du -sk " + Q(base) + " " + Q(made[0]) + " | tail -n 1 | cut -f 1 > " + Q(out));
        std::ifstream in(out);
        double kib = 0;
        in >> kib;
        fs::remove(out);
        g_addedKiB[key].push_back(kib);
      };
    };
    std::vector<std::string> ours = {cli, "backup", "--from", source + "/", "--into", root};
    if (checksum) ours.push_back("--checksum");
    ours.push_back("all");
    c.sides.push_back({"ours", clear, ours, measure("ours"), {}});
    if (!checksum && job == "nightly") {
      c.sides.push_back(
          {"cp -al",
           clear,
           {"sh", "-c",
            "cp -al " + Q(base) + " " + Q(root + "/cp") + " && sync -f " + Q(root + "/cp")},
           measure("cp -al"),
           {}});
    }
    const std::string rsync = checksum ? "rsync -ac --link-dest=" : "rsync -a --link-dest=";
    c.sides.push_back({checksum ? "rsync -c" : "rsync",
                       clear,
                       {"sh", "-c",
                        rsync + Q(base) + " " + Q(source + "/") + " " + Q(root + "/rsync/") +
                            " && sync -f " + Q(root + "/rsync")},
                       measure(checksum ? "rsync -c" : "rsync"),
                       {}});
    for (std::size_t k = 1; k < c.sides.size(); ++k) c.pairs.push_back({0, k});
    RunCase(c, rounds, false);
    clear();
    done.push_back(std::move(c));
  };
  nightly("nightly", false);
  if (tree != "large") return;
  nightly("nightly-c", true);
  // 1 % of the files rewritten with new bytes of their size.
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(source); it != fs::recursive_directory_iterator();
       ++it)
    if (it->is_regular_file()) files.push_back(it->path().string());
  std::sort(files.begin(), files.end());
  std::uint64_t changedBytes = 0, changed = 0;
  std::mt19937 random(36);
  for (std::size_t i = 0; i < files.size(); i += 100) {
    const std::uintmax_t size = fs::file_size(files[i]);
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(random());
    std::ofstream(files[i], std::ios::binary | std::ios::trunc) << bytes;
    changedBytes += size;
    ++changed;
  }
  std::printf("  changed %llu files, %.1f KiB\n", static_cast<unsigned long long>(changed),
              changedBytes / 1024.0);
  nightly("nightly1%", false);
}

void ReportSpace(const std::vector<Case>& cases) {
  if (g_addedKiB.empty()) return;
  std::printf("\n%-10s %-10s %-10s %12s\n", "tree", "job", "side", "added KiB");
  for (const Case& c : cases)
    for (const Side& side : c.sides)
      if (const auto at = g_addedKiB.find(CaseKey(c, side.label)); at != g_addedKiB.end())
        std::printf("%-10s %-10s %-10s %12.0f\n", c.tree.c_str(), c.job.c_str(), side.label.c_str(),
                    Median(at->second));
  std::printf(
      "added KiB: median of what `du -sk BASE NEW` counts for NEW (folders, the files it does "
      "not share with BASE, and for ours the record);\n"
      "nightly: a backup into ROOT after a full one; cp -al of that backup; rsync -a "
      "--link-dest=BASE of the source; each followed by sync -f;\n"
      "nightly-c: ours with --checksum against rsync -ac --link-dest; nightly1%%: 1 %% of the "
      "files rewritten.\n");
}

void Report(const std::vector<Case>& cases) {
  for (const bool cold : {false, true}) {
    bool header = false;
    for (const Case& c : cases) {
      for (const auto& [a, b] : c.pairs) {
        const Side& x = c.sides[a];
        const Side& y = c.sides[b];
        const std::vector<Timed>& runsX = cold ? x.coldRuns : x.runs;
        const std::vector<Timed>& runsY = cold ? y.coldRuns : y.runs;
        std::vector<double> wallX, wallY, cpuX, cpuY, wallRatio, cpuRatio;
        long peakX = 0, peakY = 0;
        for (std::size_t r = 0; r < std::min(runsX.size(), runsY.size()); ++r) {
          wallX.push_back(runsX[r].seconds);
          wallY.push_back(runsY[r].seconds);
          cpuX.push_back(runsX[r].cpuSeconds);
          cpuY.push_back(runsY[r].cpuSeconds);
          wallRatio.push_back(runsX[r].seconds / runsY[r].seconds);
          cpuRatio.push_back(runsX[r].cpuSeconds / std::max(runsY[r].cpuSeconds, 1e-6));
          peakX = std::max(peakX, runsX[r].peakKiB);
          peakY = std::max(peakY, runsY[r].peakKiB);
        }
        if (wallX.empty()) continue;
        if (!header) {
          std::printf("\n%s%-10s %-12s %5s %4s %8s  %-26s %8s %8s %6s %8s %8s %6s %8s %8s\n",
                      cold ? "cold page cache:\n" : "", "tree", "job", "cores", "thr", "files",
                      "ours / reference", "wall s", "ref s", "ratio", "cpu s", "ref cpu", "ratio",
                      "peak MB", "ref MB");
          header = true;
        }
        const std::string versus = x.label + " / " + y.label;
        std::printf(
            "%-10s %-12s %5s %4u %8llu  %-26s %8.3f %8.3f %6.3f %8.3f %8.3f %6.3f %8.1f "
            "%8.1f\n",
            c.tree.c_str(), c.job.c_str(), CoresText(c.cores).c_str(), c.threads,
            static_cast<unsigned long long>(c.stats.files), versus.c_str(), Median(wallX),
            Median(wallY), Median(wallRatio), Median(cpuX), Median(cpuY), Median(cpuRatio),
            peakX / 1024.0, peakY / 1024.0);
      }
    }
  }
  std::printf(
      "wall and cpu s: medians over the rounds; ratio: median over the rounds of (first / "
      "second);\n"
      "cpu: user + system time of the process and of what it waited for; peak: largest resident "
      "set.\n"
      "backup: `cp -a` of the same items followed by `sync -f` of the target (ours syncs it too);\n"
      "cleanup: `find DIR -maxdepth 1 -type f -delete` on the same folders plus `rm -f` of the "
      "files,\n"
      "  and `rm -f` of exactly the files our cleanup deletes (through xargs);\n"
      "verify (every category): `diff -r` of the same tree and its copy (`cp -a`), both found the "
      "same;\n"
      "verify-record: `sha256sum -c` of the backup's record hashes inside the backup;\n"
      "list: `cat` of the 30 records; restore: `rsync -a` and `rsync -ac` of the backup (its "
      "record's files\n"
      "  excluded; then `sync -f`, as ours syncs) into the same folder, identical to it or with "
      "1 %% of\n"
      "  its files of other bytes.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> trees = {"typical", "large", "big", "folders"};
  std::vector<std::string> jobs = {"backup",  "cleanup", "verify",  "verify-record",
                                   "nightly", "list",    "restore", "restore-1pct"};
  bool cold = false;
  std::vector<std::string> coresGiven;
  int rounds = 5;
  std::string work;
  std::string before;  // an earlier build of the command line, to run beside ours
  std::string cli =
      (fs::path(bench::SelfPath()).parent_path().parent_path() / "app/korvella-datatool-cli")
          .string();
  const char* const usage =
      "usage: korvella-bench [--trees typical,large,big,folders,million] "
      "[--jobs backup,cleanup,verify,verify-record,nightly,list,restore,restore-1pct] "
      "[--cores all,1,2] [--rounds N] [--work DIR] [--cli PATH] [--before PATH] [--cold]\n"
      "       korvella-bench --make-tree KIND FOLDER\n";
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
    else if (a == "--cores")
      coresGiven = Split(value());
    else if (a == "--rounds")
      rounds = std::stoi(value());
    else if (a == "--work")
      work = value();
    else if (a == "--cli")
      cli = value();
    else if (a == "--before")
      before = value();
    else if (a == "--cold")
      cold = true;
    else if (a == "--make-tree") {
      // Only writes one tree and stops: a fixture for profiling by hand.
      const std::string kind = value();
      const std::string folder = value();
      const bench::TreeStats made = bench::GenerateTree(kind, folder);
      std::printf("%s: %llu files\n", folder.c_str(), static_cast<unsigned long long>(made.files));
      return 0;
    } else {
      std::cerr << usage;
      return 2;
    }
  }
  if (rounds < 1) {
    std::cerr << "korvella-bench: --rounds needs at least 1\n";
    return 2;
  }
  std::vector<unsigned> coresList;
  for (const std::string& c : coresGiven) coresList.push_back(c == "all" ? 0 : std::stoul(c));
  const bool ownWork = work.empty();
  if (ownWork)
    work = (fs::temp_directory_path() / ("kv-bench-" + std::to_string(std::random_device{}())))
               .string();
  fs::create_directories(work);
  if (cold && !CanDropCaches()) {
    std::printf("korvella-bench: the page cache cannot be dropped (not root): no cold round\n");
    cold = false;
  }
  std::printf("korvella-bench: %d rounds per case, %u cores, work folder %s, load average %s\n",
              rounds, std::thread::hardware_concurrency(), work.c_str(),
              bench::LoadAverage().c_str());

  std::vector<Case> done;
  try {
    for (const std::string& tree : trees) {
      const std::string base = work + "/" + tree;
      // The folders tree is two trees: the same files in 30 and in 300
      // folders, measured side by side.
      const std::vector<std::string> kinds =
          tree == "folders" ? std::vector<std::string>{"folders30", "folders300"}
                            : std::vector<std::string>{tree};
      std::vector<std::string> sources;
      bench::TreeStats stats;
      for (const std::string& kind : kinds) {
        const std::string source =
            kinds.size() == 1 ? base + "/T0002" : base + "/" + kind + "/T0002";
        std::fflush(stdout);
        stats = bench::GenerateTree(kind, source);
        std::printf("generated %s: %llu files, %.1f MB\n", kind.c_str(),
                    static_cast<unsigned long long>(stats.files), stats.bytes / 1048576.0);
        sources.push_back(source);
      }

      for (const std::string& job : jobs) {
        // The cleanup is measured on the typical and the large tree, the
        // verify on the large one and on a million files, which only verify.
        if (job == "cleanup" && tree != "typical" && tree != "large") continue;
        if (job == "verify" && tree != "large" && tree != "million") continue;
        if (job == "verify-record" && tree != "large" && tree != "million") continue;
        if ((job == "list" || job == "restore" || job == "restore-1pct") && tree != "large")
          continue;
        if (job == "backup" && tree == "million") continue;
        if (job == "nightly") {
          if (tree == "typical" || tree == "large" || tree == "folders300")
            NightlyCases(tree, sources[0], base + "/nightly", cli, stats, rounds, done);
          continue;
        }
        const bool onTwo =
            job == "verify-record" || job == "list" || job == "restore" || job == "restore-1pct";
        std::vector<unsigned> cores = coresList;
        if (cores.empty())
          cores = job == "backup" && tree == "large" ? std::vector<unsigned>{0, 2, 1}
                  : onTwo                            ? std::vector<unsigned>{2}
                                                     : std::vector<unsigned>{0};
        for (unsigned pinned : cores) {
          Case c;
          c.tree = tree;
          c.job = job;
          c.cores = pinned;
          c.stats = stats;
          bench::WithCores(pinned, [&] { c.threads = platform::DefaultCopyThreads(); });
          if (job == "backup") {
            for (std::size_t k = 0; k < sources.size(); ++k) {
              const std::string& source = sources[k];
              const std::string out = base + "/out" + std::to_string(k);
              const std::string suffix = kinds.size() == 1 ? "" : " " + kinds[k].substr(7);
              const Items items = ItemsOf(source);
              const auto clear = [out] { Shell("rm -rf " + Q(out) + " && sync"); };
              const auto check = [out] {
                if (CountFiles(out) == 0) throw std::runtime_error("backup produced nothing");
              };
              // The backup is on disk when it reports done (it syncs the
              // target's file system once): so is the reference.
              std::string script = "cp -a";
              for (const auto& f : items.files) script.append(" ").append(Q(f));
              for (const auto& f : items.folders) script.append(" ").append(Q(f));
              script += " " + Q(out + "/") + " && sync -f " + Q(out);
              c.sides.push_back({"ours" + suffix,
                                 clear,
                                 {cli, "backup", "--from", source + "/", "--to", out + "/", "all"},
                                 check,
                                 {}});
              c.sides.push_back({"cp" + suffix,
                                 [clear, out] {
                                   clear();
                                   fs::create_directories(out);
                                 },
                                 {"sh", "-c", script},
                                 check,
                                 {}});
            }
            if (sources.size() == 1) {
              c.pairs = {{0, 1}};
            } else {
              // Each against cp, then 30 folders against 300 for each.
              c.pairs = {{0, 1}, {2, 3}, {0, 2}, {1, 3}};
            }
          } else if (job == "verify") {
            const std::string& source = sources[0];
            const std::string copy = base + "/copy";
            // Both sides compare the tree with the same whole copy of it, and
            // find it the same.
            Shell("rm -rf " + Q(copy) + " && cp -a " + Q(source) + " " + Q(copy) + " && sync");
            c.sides.push_back(
                {"ours",
                 {},
                 {cli, "verify", "--backup", copy + "/", "--against", source + "/", "all"},
                 {},
                 {}});
            c.sides.push_back({"diff -r", {}, {"diff", "-r", source, copy}, {}, {}});
            c.pairs = {{0, 1}};
          } else if (job == "cleanup") {
            const std::string& source = sources[0];
            const std::string out = base + "/out";
            const Items items = ItemsOf(source);
            const auto fresh = [source, out] {
              Shell("rm -rf " + Q(out) + " && cp -a " + Q(source) + " " + Q(out) + " && sync");
            };
            std::string script = "find";
            for (const auto& f : items.emptied)
              script.append(" ").append(Q(out + f.substr(source.size())));
            script += " -maxdepth 1 -type f -delete && find " + Q(out) +
                      " -maxdepth 1 -type f -iname '*.cos' -delete && rm -f";
            for (const auto& f : items.files)
              script.append(" ").append(Q(out + f.substr(source.size())));
            // Exactly the files the cleanup deletes, named to rm.
            const std::string list = base + "/cleanup-list";
            {
              std::ofstream names(list, std::ios::binary | std::ios::trunc);
              for (const auto& folder : items.emptied)
                for (const auto& entry : fs::directory_iterator(folder))
                  if (entry.is_regular_file())
                    names << out << entry.path().string().substr(source.size()) << '\0';
              for (const auto& f : items.files) names << out << f.substr(source.size()) << '\0';
            }
            c.sides.push_back(
                {"ours", fresh, {cli, "cleanup", "--dest", out + "/", "all"}, {}, {}});
            c.sides.push_back({"find", fresh, {"sh", "-c", script}, {}, {}});
            c.sides.push_back(
                {"rm -f", fresh, {"sh", "-c", "xargs -0 rm -f < " + Q(list)}, {}, {}});
            c.pairs = {{0, 1}, {0, 2}};
          } else if (job == "verify-record") {
            const std::string& source = sources[0];
            const std::string copy = base + "/record-copy";
            // Both sides check the same backup, made with its record, whose
            // files are in the page cache.
            Shell("rm -rf " + Q(copy));
            const Timed made =
                RunTimed({cli, "backup", "--from", source + "/", "--to", copy + "/", "all"});
            if (made.exitCode != 0) throw std::runtime_error("the backup to check failed");
            const std::vector<std::string> sha256sum = {
                "sh", "-c", "cd " + Q(copy) + " && sha256sum --quiet -c korvella-record.sha256"};
            // The first run right after a backup of its own: the copies'
            // pages are in the cache, their access times older than their
            // change times.
            std::printf("  %s verify-record, first run right after its backup, on %s cores:",
                        tree.c_str(), CoresText(pinned).c_str());
            std::vector<std::pair<std::string, std::string>> firsts = {{"ours", cli}};
            if (!before.empty()) firsts.push_back({"before", before});
            firsts.push_back({"sha256sum", cli});
            for (const auto& [label, program] : firsts) {
              Shell("rm -rf " + Q(copy));
              if (RunTimed({program, "backup", "--from", source + "/", "--to", copy + "/", "all"})
                      .exitCode != 0)
                throw std::runtime_error("the backup to check failed");
              std::vector<std::string> argv = bench::PinnedTo(pinned);
              const std::vector<std::string> run =
                  label == "sha256sum"
                      ? sha256sum
                      : std::vector<std::string>{program, "verify", "--backup", copy + "/", "all"};
              argv.insert(argv.end(), run.begin(), run.end());
              const Timed t = RunTimed(argv);
              std::printf("  %s %.3f s (cpu %.3f, %.1f MB)", label.c_str(), t.seconds, t.cpuSeconds,
                          t.peakKiB / 1024.0);
            }
            std::printf("\n");
            c.sides.push_back({"ours", {}, {cli, "verify", "--backup", copy + "/", "all"}, {}, {}});
            c.sides.push_back({"sha256sum", {}, sha256sum, {}, {}});
            c.pairs = {{0, 1}};
          } else if (job == "list") {
            // 30 backups of the large tree: one made by the program, the
            // others linked copies of it (list reads their records only).
            const std::string& source = sources[0];
            const std::string root = base + "/root";
            Shell("rm -rf " + Q(root) + " && mkdir -p " + Q(root));
            const std::string first = root + "/20270101000000";
            if (RunTimed({cli, "backup", "--from", source + "/", "--to", first + "/", "all"})
                    .exitCode != 0)
              throw std::runtime_error("the backup to list failed");
            std::string records;
            for (int k = 0; k < 30; ++k) {
              char stamp[32];
              std::snprintf(stamp, sizeof stamp, "202701%02d000000", k + 1);
              if (k > 0) Shell("cp -al " + Q(first) + " " + Q(root + "/" + stamp));
              records += " " + Q(root + "/" + stamp + "/korvella-record.txt");
            }
            Shell("sync");
            c.sides.push_back({"ours", {}, {cli, "list", root + "/"}, {}, {}});
            c.sides.push_back({"cat", {}, {"sh", "-c", "cat" + records + " > /dev/null"}, {}, {}});
            c.pairs = {{0, 1}};
          } else if (job == "restore" || job == "restore-1pct") {
            // A backup of the large tree restored into a copy of the tree:
            // identical, or with 1 % of its files of other bytes (the same
            // size, a newer time), put back before each run.
            const std::string& source = sources[0];
            const std::string backup = base + "/restore-backup";
            const std::string target = base + "/restore-T0002";
            const std::string safety = base + "/restore-safety";
            Shell("rm -rf " + Q(backup) + " " + Q(target) + " " + Q(safety) + " && mkdir " +
                  Q(safety));
            if (RunTimed({cli, "backup", "--from", source + "/", "--to", backup + "/", "all"})
                    .exitCode != 0)
              throw std::runtime_error("the backup to restore failed");
            Shell("cp -a " + Q(source) + " " + Q(target) + " && sync");
            std::vector<std::string> changed;
            if (job == "restore-1pct") {
              std::uint64_t k = 0;
              for (const auto& entry : fs::recursive_directory_iterator(target))
                if (entry.is_regular_file() && k++ % 100 == 0)
                  changed.push_back(entry.path().string());
            }
            const auto spoil = [changed, safety] {
              // The first byte turned: the same size, other bytes.
              for (const std::string& path : changed) {
                std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
                const char first = static_cast<char>(file.get());
                file.seekp(0);
                file.put(static_cast<char>(first ^ 0x5A));
              }
              Shell("rm -rf " + Q(safety) + "/* && sync");
            };
            const std::string exclude =
                " --exclude=/korvella-record.txt --exclude=/korvella-record.sha256 ";
            c.sides.push_back({"ours",
                               spoil,
                               {cli, "restore", "--from", backup + "/", "--to", target + "/",
                                "--safety-into", safety + "/", "all"},
                               {},
                               {}});
            c.sides.push_back({"rsync -a",
                               spoil,
                               {"sh", "-c",
                                "rsync -a" + exclude + Q(backup + "/") + " " + Q(target + "/") +
                                    " && sync -f " + Q(target)},
                               {},
                               {}});
            c.sides.push_back({"rsync -ac",
                               spoil,
                               {"sh", "-c",
                                "rsync -ac" + exclude + Q(backup + "/") + " " + Q(target + "/") +
                                    " && sync -f " + Q(target)},
                               {},
                               {}});
            c.pairs = {{0, 1}, {0, 2}};
          } else {
            throw std::runtime_error(
                "unknown job '" + job +
                "' (backup, cleanup, verify, verify-record, list, restore, restore-1pct)");
          }
          if (!before.empty()) {
            // An earlier build beside ours, run the same way: each of our
            // sides gets its twin, compared with ours and with what ours is.
            const std::size_t n = c.sides.size();
            const auto pairs = c.pairs;
            constexpr std::size_t kNone = static_cast<std::size_t>(-1);
            std::vector<std::size_t> twin(n, kNone);
            for (std::size_t k = 0; k < n; ++k) {
              if (c.sides[k].argv.empty() || c.sides[k].argv[0] != cli) continue;
              Side old = c.sides[k];
              old.argv[0] = before;
              old.label = "before" + old.label.substr(4);
              twin[k] = c.sides.size();
              c.sides.push_back(std::move(old));
              c.pairs.push_back({k, twin[k]});
            }
            for (const auto& [a, b] : pairs)
              if (twin[a] != kNone) c.pairs.push_back({twin[a], twin[b] != kNone ? twin[b] : b});
          }
          RunCase(c, rounds, cold);
          done.push_back(std::move(c));
        }
      }
      Shell("rm -rf " + Q(base));
    }
  } catch (const std::exception& e) {
    std::cerr << "korvella-bench: " << e.what() << "\n";
    if (ownWork) fs::remove_all(work);
    Report(done);  // what was measured before
    ReportSpace(done);
    return 1;
  }
  if (ownWork) fs::remove_all(work);
  std::printf("load average at the end %s\n", bench::LoadAverage().c_str());
  Report(done);
  ReportSpace(done);
  return 0;
}
