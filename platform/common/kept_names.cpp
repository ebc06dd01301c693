#include "platform/common/kept_names.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "platform/common/native.h"
#include "platform/files.h"

namespace platform::detail {

namespace {

// Whether any of the file systems that may change names could change
// `name`, or fail to list it: one with a byte outside printable ASCII, a
// character FAT and Windows refuse, or a final dot or space. Other names
// they all keep as given (their case aside, which the copy looks after
// where it matters), so that nearly every name costs nothing here.
bool MayBeChanged(std::string_view name) {
  if (name.empty() || name.back() == '.' || name.back() == ' ') return true;
  return std::any_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte >= 0x7f ||
           std::string_view("\\:*?\"<>|").find(c) != std::string_view::npos;
  });
}

}  // namespace

void KeptNames::Written(std::uint64_t seq, std::string shown, const std::string& target) {
  if (!MayBeChanged(ExtractFileName(target))) return;
  const std::string folder = ExtractFilePath(target);
  if (!native::MayChangeNames(folder.empty() ? "." : folder)) return;
  std::lock_guard lock(mutex_);
  noted_.push_back({seq, std::move(shown), target});
}

void KeptNames::Check() {
  std::sort(noted_.begin(), noted_.end(),
            [](const Noted& a, const Noted& b) { return a.seq < b.seq; });
  std::string listedFolder;
  std::set<std::string> listed;
  bool any = false;
  for (const Noted& entry : noted_) {
    const std::string folder = ExtractFilePath(entry.target);
    if (!any || folder != listedFolder) {
      any = true;
      // A folder that cannot be listed lists none of its names.
      listed.clear();
      native::ForEachEntry(folder.empty() ? "." : folder,
                           [&](const native::DirEntry& found) { listed.emplace(found.name); });
      listedFolder = folder;
    }
    const std::string name = ExtractFileName(entry.target);
    if (listed.count(name) == 0)
      throw Failure(FailureText(kOpCopy, entry.shown,
                                "the target's file system did not keep its name \"" + name + "\""));
  }
}

}  // namespace platform::detail
