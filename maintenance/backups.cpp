#include "maintenance/backups.h"

#include <algorithm>

#include "maintenance/jobs.h"
#include "platform/files.h"

namespace maintenance {

namespace {

constexpr std::size_t kStampLength = 14;

int Digits(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The stamp of a backup given as a path or folder prefix: its last name.
std::string StampOf(std::string_view path) {
  std::string p(path);
  while (!p.empty() && platform::ExtractFilePath(p) == p) p.pop_back();  // final separators
  return platform::ExtractFileName(p);
}

// The stamped backups directly in `root`, newest first, without what is in
// them.
std::vector<std::string> Stamps(std::string_view root) {
  platform::RequireFolder(root);
  std::vector<std::string> stamps;
  for (const platform::DirectoryEntry& entry : platform::ReadDirectory(root))
    if (entry.isDirectory && !entry.isLink && IsBackupStamp(entry.name))
      stamps.push_back(entry.name);
  // Fourteen digits each: the order of the texts is that of the times.
  std::sort(stamps.begin(), stamps.end(), std::greater<>());
  return stamps;
}

}  // namespace

bool IsBackupStamp(std::string_view name) {
  if (name.size() != kStampLength) return false;
  for (char c : name)
    if (c < '0' || c > '9') return false;
  const int year = Digits(name.substr(0, 4));
  const int month = Digits(name.substr(4, 2));
  const int day = Digits(name.substr(6, 2));
  const int hour = Digits(name.substr(8, 2));
  const int minute = Digits(name.substr(10, 2));
  const int second = Digits(name.substr(12, 2));
  return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) &&
         hour <= 23 && minute <= 59 && second <= 59;
}

CategorySet PresentCategories(std::string_view prefix) {
  CategorySet present;
  for (const Category& category : Categories())
    if (CategoryPresent(category, prefix, false))
      present.set(static_cast<std::size_t>(category.Number - 1));
  return present;
}

std::vector<BackupInfo> ListBackups(std::string_view root) {
  const std::string prefix = TargetPrefix(root);
  std::vector<BackupInfo> backups;
  for (std::string& stamp : Stamps(root)) {
    BackupInfo info;
    info.folder = prefix + stamp + platform::kPathSeparator;
    info.categories = PresentCategories(info.folder);
    const platform::TreeSize size = platform::MeasureTree(prefix + stamp);
    info.files = size.files;
    info.bytes = size.bytes;
    info.stamp = std::move(stamp);
    backups.push_back(std::move(info));
  }
  return backups;
}

std::vector<std::string> PruneBackups(std::string_view root, int keep, std::string_view justMade,
                                      const std::function<void(const std::string&)>& removed,
                                      bool dryRun, const platform::StopToken* stop) {
  if (keep < 1) keep = 1;
  const std::string prefix = TargetPrefix(root);
  const std::string newOne = StampOf(justMade);
  const std::vector<std::string> stamps = Stamps(root);

  // The new backup first (also in a dry run, which has not made it), then
  // the newest others, up to `keep`.
  std::vector<std::string> kept{newOne};
  std::vector<std::string> going;
  for (const std::string& stamp : stamps) {
    if (stamp == newOne) continue;
    if (kept.size() < static_cast<std::size_t>(keep))
      kept.push_back(stamp);
    else
      going.push_back(stamp);
  }

  // Oldest first: a removal that fails leaves the newer ones.
  std::vector<std::string> done;
  for (auto it = going.rbegin(); it != going.rend(); ++it) {
    const std::string folder = prefix + *it + platform::kPathSeparator;
    if (stop != nullptr && stop->Requested()) throw platform::Interrupted(stop->Reason());
    if (!dryRun) platform::DeleteTree(prefix + *it);
    done.push_back(folder);
    if (removed) removed(folder);
  }
  return done;
}

std::string_view DifferenceWord(platform::Difference difference) {
  switch (difference) {
    case platform::Difference::Missing:
      return "missing";
    case platform::Difference::Differs:
      return "differs";
    case platform::Difference::Extra:
      return "extra";
  }
  return "differs";
}

std::size_t Verify(std::string_view backup, std::string_view source, const CategorySet& chosen,
                   const std::function<void(platform::Difference, const std::string&)>& report,
                   const platform::StopToken* stop) {
  using platform::Difference;
  const std::string b = TargetPrefix(backup);
  const std::string s = TargetPrefix(source);
  platform::RequireFolder(backup);
  platform::RequireFolder(source);

  // The comparisons of the trees run on the default threads and stop with
  // the caller's stop.
  struct CompareJob final : platform::FileJob {
    const platform::StopToken* stop;
    const platform::StopToken* Stop() const override { return stop; }
  } job;
  job.stop = stop;

  std::size_t differences = 0;
  const auto found = [&](Difference difference, const std::string& path) {
    ++differences;
    report(difference, path);
  };
  // One file the backup takes by its name.
  const auto compareFile = [&](const std::string& name) {
    switch (platform::CompareFiles(s + name, b + name)) {
      case platform::Comparison::Same:
      case platform::Comparison::BothMissing:
        break;
      case platform::Comparison::Differ:
        found(Difference::Differs, name);
        break;
      case platform::Comparison::FirstMissing:
        found(Difference::Extra, name);
        break;
      case platform::Comparison::SecondMissing:
        found(Difference::Missing, name);
        break;
    }
  };

  for (const Category& category : Categories()) {
    if (!chosen.test(static_cast<std::size_t>(category.Number - 1))) continue;
    if (stop != nullptr && stop->Requested()) throw platform::Interrupted(stop->Reason());
    switch (category.Kind) {
      case ItemKind::Files:
        for (std::string_view name : category.FileNames()) compareFile(std::string(name));
        break;
      case ItemKind::Folder: {
        const std::string name(category.Folder);
        const bool inSource = platform::DirectoryExists(s + name);
        const bool inBackup = platform::DirectoryExists(b + name);
        if (inSource && inBackup) {
          platform::CompareTrees(s + name, b + name, &job,
                                 [&](Difference difference, const std::string& relative) {
                                   found(difference, name + platform::kPathSeparator + relative);
                                 });
        } else if (inSource || inBackup) {
          // A folder on one side only, or a file in its place on the other.
          const std::string other = inSource ? b + name : s + name;
          if (platform::FileExists(other))
            found(Difference::Differs, name);
          else
            found(inSource ? Difference::Missing : Difference::Extra,
                  name + platform::kPathSeparator);
        }
        break;
      }
      case ItemKind::Pattern: {
        std::vector<std::string> names;
        for (const std::string* folder : {&s, &b})
          for (const std::string& path : platform::ListFiles(*folder, category.Pattern))
            names.push_back(platform::ExtractFileName(path));
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        for (const std::string& name : names) compareFile(name);
        break;
      }
    }
  }
  return differences;
}

}  // namespace maintenance
