/*
 * Decides whether paths and names may be used, and words the failure when they may not. The folder
 * checks meet in CheckAbsoluteFolderPath, which raises Failure for the first rule broken;
 * CheckStrictDeletePath applies its own order to the path as given. TemporaryName and
 * IsTemporaryName must keep to one form, or leftovers of a copy are no longer recognised.
 * FolderWatch takes a folder's identity when constructed, and Check compares it with what the same
 * path leads to later.
 */
#include "platform/common/path_rules.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>

#include "platform/common/native.h"
#include "platform/files.h"

namespace platform::detail {

bool IsBlank(std::string_view path) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
  // count as blank.
  for (char c : path)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

bool HasInvalidPathChars(std::string_view path) {
  for (char c : path) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 32 || c == '"' || c == '<' || c == '>' || c == '|') return true;
  }
  return false;
}

std::string CheckFolderPath(std::string_view path, bool mustExist) {
  // A blank path has no absolute form of its own; it breaks rule 3 whatever
  // the current folder is.
  if (IsBlank(path)) throw Failure(kMsgInvalidPathChars);
  std::string absolute = native::FullPath(path);
  CheckAbsoluteFolderPath(absolute, mustExist);
  return absolute;
}

// A blank path is not looked for here, so callers have to refuse it before they make the path
// absolute.
void CheckAbsoluteFolderPath(const std::string& absolute, bool mustExist) {
  if (const char* message = native::CheckLengthAndFormat(absolute, false)) throw Failure(message);
  if (HasInvalidPathChars(absolute)) throw Failure(kMsgInvalidPathChars);
  if (mustExist && !DirectoryExists(absolute)) throw Failure(kMsgPathNotFound);
}

std::string CheckStrictDeletePath(std::string_view path) {
  // Length and format are judged before the path is made absolute, so a relative path is measured
  // by its own length, not by that of the current folder joined to it.
  if (const char* message = native::CheckLengthAndFormat(path, true)) throw Failure(message);
  if (IsBlank(path) || HasInvalidPathChars(path)) throw Failure(kMsgInvalidPathChars);
  std::string absolute = native::FullPath(path);
  // Only the folder has to exist; a missing file passes.
  if (!DirectoryExists(ExtractFilePath(absolute))) throw Failure(kMsgPathNotFound);
  return absolute;
}

namespace {

// Drawn once per process: process ids are reused (under Wine every run can be
// process 32), so the id alone does not keep two runs' names apart.
std::uint64_t ProcessNonce() {
  static const std::uint64_t nonce = [] {
    std::random_device device;
    // Two 32-bit draws fill the upper and the lower half.
    std::uint64_t value = (std::uint64_t{device()} << 32) ^ device();
    // The standard lets random_device repeat its sequence in every run; the clock still tells such
    // runs apart.
    value ^= static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    return value;
  }();
  return nonce;
}

}  // namespace

std::string TemporaryName() {
  // Atomic, so that copies on several threads never draw the same number.
  static std::atomic<std::uint64_t> counter{0};
  char nonce[17];
  // Padded with zeros because IsTemporaryName insists on sixteen digits: 0xabc becomes
  // 0000000000000abc.
  std::snprintf(nonce, sizeof nonce, "%016llx", static_cast<unsigned long long>(ProcessNonce()));
  return ".kv-" + std::to_string(native::ProcessId()) + "-" + nonce + "-" +
         std::to_string(counter++) + ".tmp";
}

bool IsPathInsideWith(std::string_view portable, bool (*breaksOut)(std::string_view name)) {
  if (portable.empty() || portable.find('\0') != std::string_view::npos) return false;
  for (;;) {
    const std::size_t slash = portable.find('/');
    // Without a further slash the count is npos, and substr takes all that is left. "a/b/" gives
    // "a", "b" and then an empty name, which is refused.
    const std::string_view name = portable.substr(0, slash);
    // An empty name: a leading '/' (absolute), "a//b" or a final '/'.
    if (name.empty() || name == "." || name == ".." || breaksOut(name)) return false;
    if (slash == std::string_view::npos) return true;
    portable.remove_prefix(slash + 1);
  }
}

std::string OperationFailureText(std::string_view operation, std::string_view path, int errorCode) {
  return FailureText(operation, path, SystemErrorText(errorCode));
}

std::string UnusableNameText(std::string_view operation, std::string_view folder,
                             std::string_view name) {
  return FailureText(operation, folder,
                     "it lists an entry named \"" + std::string(name) +
                         "\", which no file inside it can be named");
}

std::string ListingFailureText(std::string_view folder, int error, std::string_view unusable) {
  // kUnusableName is no system error code, so it must not reach SystemErrorText.
  return error == native::kUnusableName ? UnusableNameText(kOpReadDirectory, folder, unusable)
                                        : OperationFailureText(kOpReadDirectory, folder, error);
}

}  // namespace platform::detail

namespace platform {

void RaiseOperationFailure(std::string_view operation, std::string_view path, int errorCode) {
  throw Failure(detail::OperationFailureText(operation, path, errorCode));
}

namespace {

// Takes a run of at least one character that `accepts` from the front of
// `text`, at most `most` of them; false when there is none.
template <typename Accepts>
bool TakeRun(std::string_view& text, Accepts accepts, std::size_t most = std::string_view::npos) {
  std::size_t n = 0;
  while (n < text.size() && n < most && accepts(text[n])) ++n;
  // With no match n is 0 and the text stays as it was.
  text.remove_prefix(n);
  return n > 0;
}

bool TakeChar(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLowerHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }

}  // namespace

bool IsTemporaryName(std::string_view name) {
  constexpr std::string_view prefix = ".kv-", suffix = ".tmp";
  if (!name.starts_with(prefix) || !name.ends_with(suffix) ||
      name.size() < prefix.size() + suffix.size())
    return false;
  std::string_view rest = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!TakeRun(rest, IsDigit) || !TakeChar(rest, '-')) return false;
  // The earlier form: process and counter, digits only.
  std::string_view earlier = rest;
  // Tried on a copy, so that rest is still whole for the longer form. "32-7" ends here; sixteen
  // digits that all happen to be decimal leave "-<n>" behind and go on below.
  if (TakeRun(earlier, IsDigit) && earlier.empty()) return true;
  // Process, sixteen hexadecimal digits of the run's own, counter.
  const std::size_t before = rest.size();
  // A run of seventeen digits is cut at sixteen, and the missing '-' then refuses it.
  if (!TakeRun(rest, IsLowerHex, 16) || before - rest.size() != 16) return false;
  return TakeChar(rest, '-') && TakeRun(rest, IsDigit) && rest.empty();
}

FolderWatch::FolderWatch(std::string_view folder) : folder_(folder) {
  if (const auto id = native::FolderIdentity(folder_.empty() ? "." : folder_)) {
    known_ = true;
    volume_ = id->volume;
    index_ = id->index;
  }
}

void FolderWatch::Check() const {
  // A folder whose identity could not be read at the start is never reported.
  if (!known_) return;
  const auto id = native::FolderIdentity(folder_.empty() ? "." : folder_);
  // Comparing the identity also catches another folder put in place under the same path.
  if (!id || id->volume != volume_ || id->index != index_)
    throw Failure(FailureText(kOpReadDirectory, folder_, kMsgFolderWentAway));
}

void CheckFolderPathRules(std::string_view folder) {
  if (!folder.empty()) detail::CheckFolderPath(folder, false);
}

void RequireFolder(std::string_view folder) {
  if (folder.empty()) return;
  // Existence is left out here, since kMsgPathNotFound would hide the system's own reason found
  // below.
  detail::CheckFolderPath(folder, false);
  if (DirectoryExists(folder)) return;
  // The folder test said no; reading it gives the system's reason.
  std::string unusable;
  int error = native::ForEachEntry(
      std::string(folder), [](const native::DirEntry&) {}, &unusable);
  // The folder could be read after all, perhaps because it appeared between the two calls; error 0
  // would give a failure without a reason.
  if (error == 0) error = native::NotFoundError();
  throw Failure(detail::ListingFailureText(folder, error, unusable));
}

}  // namespace platform
