// What the sharing of files needs on every back end: a share tried once
// under a name of ours, and the copy a job makes when it shares nothing.

#include "platform/common/path_rules.h"
#include "platform/files.h"

namespace platform {

ShareResult ProbeShare(std::string_view existing, std::string_view folder, Stored how) {
  std::string name(folder);
  if (!name.empty() && !EndsInSeparator(name)) name += kPathSeparator;
  name += detail::TemporaryName();
  const ShareResult result = ShareFile(existing, name, how);
  if (result.done) {
    try {
      DeleteFileLenient(name);
    } catch (const Failure&) {
      // A name of ours that the next copy into the folder removes.
    }
  }
  return result;
}

CopyResult FileJob::StoreFile(const std::string& source, const std::string& target,
                              const std::string& /*shownTarget*/) {
  return CopySingleFile(source, target, this);
}

}  // namespace platform
