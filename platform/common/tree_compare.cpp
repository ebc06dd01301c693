// The comparison of a tree with its copy: the walk reads both sides in
// order on the calling thread and decides what it can from the names alone;
// the files found on both sides are then compared on a few threads, and the
// differences reported in path order.

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/common/native.h"
#include "platform/files.h"

namespace platform {

namespace {

// One line of the result, in path order: decided by the walk, or the
// comparison of two files still to be made.
struct Item {
  std::string relative;
  std::optional<Difference> found;  // decided by the walk
  std::string source, copy;         // to compare, when not decided
};

struct CompareWalk {
  std::vector<Item> items;
  std::vector<native::FileId> ancestors;  // source folders being walked, by identity

  static std::vector<DirectoryEntry> Entries(const std::string& folder) {
    std::vector<DirectoryEntry> entries = ReadDirectory(folder);
    // Temporary files of ours are unfinished copies: the copy leaves them out.
    std::erase_if(
        entries, [](const DirectoryEntry& e) { return !e.isDirectory && IsTemporaryName(e.name); });
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return entries;
  }

  static std::string Relative(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : native::Join(folder, name);
  }

  static std::string AsFolder(std::string relative) { return relative + kPathSeparator; }

  void Decided(std::string relative, Difference difference) {
    items.push_back({std::move(relative), difference, {}, {}});
  }

  void Folder(const std::string& source, const std::string& copy, const std::string& relative) {
    const std::vector<DirectoryEntry> fromSource = Entries(source);
    const std::vector<DirectoryEntry> fromCopy = Entries(copy);
    std::unordered_map<std::string_view, const DirectoryEntry*> inCopy;
    for (const DirectoryEntry& e : fromCopy) inCopy.emplace(e.name, &e);
    std::unordered_map<std::string_view, bool> inSource;
    for (const DirectoryEntry& e : fromSource) inSource.emplace(e.name, true);

    // Both lists in name order, merged: each name once, in order.
    std::size_t i = 0, j = 0;
    while (i < fromSource.size() || j < fromCopy.size()) {
      const bool takeSource =
          j >= fromCopy.size() || (i < fromSource.size() && fromSource[i].name <= fromCopy[j].name);
      if (!takeSource) {
        const DirectoryEntry& e = fromCopy[j++];
        if (inSource.count(e.name) != 0) continue;
        // Where names are matched without regard to case, the source's own
        // spelling has found this one already.
        const std::string there = native::Join(source, e.name);
        if (DirectoryExists(there) || FileExists(there)) continue;
        const std::string rel = Relative(relative, e.name);
        Decided(e.isDirectory ? AsFolder(rel) : rel, Difference::Extra);
        continue;
      }
      const DirectoryEntry& e = fromSource[i++];
      const std::string from = native::Join(source, e.name);
      const std::string to = native::Join(copy, e.name);
      const std::string rel = Relative(relative, e.name);
      const auto found = inCopy.find(e.name);
      bool copyIsFolder = false;
      bool copyIsThere = true;
      if (found != inCopy.end()) {
        copyIsFolder = found->second->isDirectory;
      } else if (DirectoryExists(to)) {
        copyIsFolder = true;
      } else {
        copyIsThere = FileExists(to);
      }
      if (!e.isDirectory) {
        if (copyIsFolder)
          Decided(rel, Difference::Differs);
        else
          items.push_back({rel, std::nullopt, from, to});  // a missing copy is found there
        continue;
      }
      if (!copyIsThere) {
        Decided(AsFolder(rel), Difference::Missing);
        continue;
      }
      if (!copyIsFolder) {
        Decided(rel, Difference::Differs);
        continue;
      }
      // A folder reached again through a link: the copy made it, and did not
      // enter it a second time.
      const std::optional<native::FileId> id = native::FolderIdentity(from);
      if (id && std::find(ancestors.begin(), ancestors.end(), *id) != ancestors.end()) continue;
      if (id) ancestors.push_back(*id);
      Folder(from, to, rel);
      if (id) ancestors.pop_back();
    }
  }
};

// Compares the files of the items not yet decided, on up to the job's copy
// threads. The failure raised is that of the earliest item in path order;
// nothing after it starts once it is known.
void CompareAll(std::vector<Item>& items, FileJob* job) {
  const StopToken* stop = job != nullptr ? job->Stop() : nullptr;
  const unsigned wanted = job != nullptr ? job->CopyThreads() : 0;
  std::vector<std::size_t> pending;
  for (std::size_t k = 0; k < items.size(); ++k)
    if (!items[k].found) pending.push_back(k);
  if (pending.empty()) return;

  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> firstFailure{kNone};
  std::mutex failureMutex;
  std::exception_ptr failure;
  auto record = [&](std::size_t at, std::exception_ptr e) {
    std::lock_guard lock(failureMutex);
    if (at >= firstFailure.load()) return;
    firstFailure.store(at);
    failure = std::move(e);
  };
  auto work = [&] {
    for (;;) {
      const std::size_t at = next.fetch_add(1);
      if (at >= pending.size() || at > firstFailure.load(std::memory_order_acquire)) return;
      if (stop != nullptr && stop->Requested()) {
        record(at, std::make_exception_ptr(Interrupted(stop->Reason())));
        return;
      }
      Item& item = items[pending[at]];
      try {
        switch (CompareFiles(item.source, item.copy)) {
          case Comparison::Same:
          case Comparison::BothMissing:  // gone from both since the walk
            break;
          case Comparison::Differ:
            item.found = Difference::Differs;
            break;
          case Comparison::FirstMissing:
            item.found = Difference::Extra;
            break;
          case Comparison::SecondMissing:
            item.found = Difference::Missing;
            break;
        }
      } catch (...) {
        record(at, std::current_exception());
      }
    }
  };

  const unsigned threads = static_cast<unsigned>(
      std::min<std::size_t>(wanted != 0 ? wanted : DefaultCopyThreads(), pending.size()));
  std::vector<std::thread> workers;
  try {
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads from the system: those there are do the work.
  }
  work();
  for (std::thread& worker : workers) worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

void CompareTrees(std::string_view source, std::string_view copy, FileJob* job,
                  const std::function<void(Difference, const std::string&)>& report) {
  CompareWalk walk;
  const std::string from(source);
  if (const auto id = native::FolderIdentity(from)) walk.ancestors.push_back(*id);
  walk.Folder(from, std::string(copy), {});
  CompareAll(walk.items, job);
  for (const Item& item : walk.items)
    if (item.found) report(*item.found, item.relative);
}

}  // namespace platform
