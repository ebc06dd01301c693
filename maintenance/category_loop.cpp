#include "maintenance/category_loop.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace maintenance::detail {

namespace {

// A category shows its progress once it has run this long, and then at most
// this often.
constexpr std::chrono::milliseconds kProgressAfter{500};
constexpr std::chrono::milliseconds kProgressEvery{200};
// The listener's Idle (a window handling its messages) at most this often:
// the file layer polls before every folder it reads, which can be far more.
constexpr std::chrono::milliseconds kIdleEvery{20};

}  // namespace

void JobFiles::FileDone(const std::string& path, std::uint64_t bytes) {
  files_.fetch_add(1, std::memory_order_relaxed);
  listener_.FileDone(path, bytes);
}

namespace {

// The path of a file of a backup, relative to the backup's folder with '/'
// between names: every copy lands below the target prefix, named by it.
std::string RelativeTo(std::string_view prefix, std::string_view target) {
  if (target.starts_with(prefix)) target.remove_prefix(prefix.size());
  return platform::PortablePath(target);
}

}  // namespace

void JobFiles::FileWritten(const std::string& target, const platform::CopyResult& result) {
  const platform::FileDigest& digest = *result.digest;
  RecordedFile file;
  file.path = RelativeTo(recordTarget_, target);
  file.size = digest.size;
  file.modified = digest.modified;
  file.sha256 = digest.sha256;
  file.how = result.how == platform::Stored::Linked   ? StoredHow::Linked
             : result.how == platform::Stored::Cloned ? StoredHow::Cloned
                                                      : StoredHow::Copied;
  file.copyIdentity = result.identity;
  if (const std::optional<platform::FileStatus>& source = result.source)
    file.source = {true, source->size, source->modified, source->changed, source->identity};
  record_->Add(std::move(file));
}

platform::CopyResult JobFiles::StoreFile(const std::string& source, const std::string& target,
                                         const std::string& shownTarget) {
  if (record_ == nullptr) return platform::CopySingleFile(source, target, this);
  // Taken before the source is read: a file that changes after this is
  // recorded with a status it no longer has, so the next backup copies it.
  // Without a base to share with, the copy gives the status of the version
  // it copied where its back end can (read from the open source), and this
  // look-up is not needed.
  std::optional<platform::FileStatus> status;
  if (sharing_ != nullptr) {
    status = platform::StatusOf(source);
    if (status) {
      if (std::optional<platform::CopyResult> shared =
              sharing_->Share(RelativeTo(recordTarget_, shownTarget), source, *status, target))
        return std::move(*shared);
    }
  }
  platform::CopyResult result = platform::CopySingleFile(source, target, this);
  if (result.outcome != platform::CopyOutcome::Copied &&
      result.outcome != platform::CopyOutcome::Changed)
    return result;
  if (!result.source) result.source = status ? status : platform::StatusOf(source);
  if (result.identity.empty())
    if (const std::optional<platform::FileStatus> copy = platform::StatusOf(target))
      result.identity = copy->identity;
  return result;
}

void JobFiles::FileChanged(const std::string& path) {
  std::lock_guard lock(changedMutex_);
  changed_.push_back(path);
  changedInCategory_.store(true);
}

void JobFiles::ThrowIfChanged() {
  std::lock_guard lock(changedMutex_);
  if (changed_.empty()) return;
  std::sort(changed_.begin(), changed_.end());
  throw platform::Failure(platform::ChangedWhileCopiedText(changed_));
}

void JobFiles::Poll() {
  // The file layer polls any job before each folder it reads; a listener
  // that did not ask for Idle and Progress hears of neither.
  if (!listener_.WantsIdle()) return;
  const Clock::time_point now = Clock::now();
  if (now - lastIdle_ >= kIdleEvery) {
    lastIdle_ = now;
    listener_.Idle();
  }
  if (category_ != 0 && now - started_ > kProgressAfter && now - lastProgress_ >= kProgressEvery) {
    lastProgress_ = now;
    const std::int64_t bytes = bytes_.load(std::memory_order_relaxed);
    listener_.Progress(category_, files_.load(std::memory_order_relaxed),
                       static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0)));
  }
}

void JobFiles::StartCategory(int number) {
  category_ = number;
  changedInCategory_.store(false);
  files_.store(0, std::memory_order_relaxed);
  bytes_.store(0, std::memory_order_relaxed);
  started_ = Clock::now();
  lastProgress_ = started_ - kProgressEvery;
}

void CopyCategory(const Category& category, const std::string& s, const std::string& t,
                  JobFiles& files) {
  switch (category.Kind) {
    case ItemKind::Files: {
      std::vector<std::pair<std::string, std::string>> copies;
      for (std::string_view name : category.FileNames())
        copies.emplace_back(s + std::string(name), t + std::string(name));
      platform::CopyFiles(copies, &files);
      break;
    }
    case ItemKind::Folder:
      platform::CopyDirectory(s + std::string(category.Folder), t + std::string(category.Folder),
                              &files);
      break;
    case ItemKind::Pattern:
      platform::CopyFilesInto(platform::ListFiles(s, category.Pattern, &files), t, &files);
      break;
  }
}

std::string CategoriesText(const CategorySet& set) {
  std::vector<std::string> numbers;
  for (int n = 1; n <= kCategoryCount; ++n)
    if (set.test(static_cast<std::size_t>(n - 1)))
      numbers.push_back((n < 10 ? "0" : "") + std::to_string(n));
  std::string text = numbers.size() == 1 ? "category " : "categories ";
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (i > 0) text += i + 1 == numbers.size() ? " and " : ", ";
    text += numbers[i];
  }
  return text;
}

CategorySet PresentOnly(const CategorySet& chosen, const std::string& prefix, bool forCleanup,
                        const JobOptions& options, JobListener& listener) {
  if (!options.skipMissing && (chosen & options.skipWhenMissing).none()) return chosen;
  CategorySet present;
  for (const Category& category : Categories()) {
    const auto bit = static_cast<std::size_t>(category.Number - 1);
    if (!chosen.test(bit)) continue;
    if (!options.skipMissing && !options.skipWhenMissing.test(bit)) {
      present.set(bit);
      continue;
    }
    std::string where;
    if (CategoryPresent(category, prefix, forCleanup, &where))
      present.set(bit);
    else
      listener.Skipped(category.Number, where);
  }
  return present;
}

}  // namespace maintenance::detail
