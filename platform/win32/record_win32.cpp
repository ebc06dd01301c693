// What a backup's record needs of Windows: SHA-256 from CNG (BCrypt), a
// file replaced by MoveFileExW after FlushFileBuffers, a lock file whose
// share modes are the lock (a writer's shares nothing and goes on close,
// readers share reading), the DNS host name and the volume of a folder.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/native.h"
#include "platform/common/path_rules.h"
#include "platform/files.h"
#include "platform/record_files.h"
#include "platform/win32/win32.h"

// After <windows.h>, whose types it uses.
#include <bcrypt.h>

namespace platform {

using win32::ApiPath;
using win32::UniqueHandle;

namespace {

constexpr DWORD kReadStep = 1 << 17;

// The SHA-256 provider, opened once and shared by every thread (a CNG
// algorithm handle may be used by several threads at once).
BCRYPT_ALG_HANDLE Sha256Provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0)
      handle = nullptr;
    return handle;
  }();
  if (provider == nullptr) throw Failure("Unable to compute SHA-256: the system's CNG refused");
  return provider;
}

class Hash {
 public:
  Hash() {
    if (BCryptCreateHash(Sha256Provider(), &hash_, nullptr, 0, nullptr, 0, 0) < 0)
      throw Failure("Unable to compute SHA-256: the system's CNG refused");
  }
  ~Hash() { BCryptDestroyHash(hash_); }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  void Update(const void* data, ULONG size) {
    BCryptHashData(hash_, static_cast<PUCHAR>(const_cast<void*>(data)), size, 0);
  }
  std::array<unsigned char, 32> Final() {
    std::array<unsigned char, 32> digest{};
    BCryptFinishHash(hash_, digest.data(), static_cast<ULONG>(digest.size()), 0);
    return digest;
  }

 private:
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

// `path` opened to be read from start to end, shared with every other
// opener; raises naming the path.
UniqueHandle OpenForReading(std::string_view path) {
  const std::optional<std::wstring> api = ApiPath(path);
  if (!api) RaiseOperationFailure(kOpRead, path, ERROR_INVALID_NAME);
  UniqueHandle file(CreateFileW(api->c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.Valid()) RaiseOperationFailure(kOpRead, path, static_cast<int>(GetLastError()));
  // A device or a pipe under a file's name (CON, a FIFO seen through Wine)
  // is never read: it could wait for ever.
  if (GetFileType(file.Get()) != FILE_TYPE_DISK)
    throw Failure(FailureText(kOpRead, path, "Not a regular file"));
  return file;
}

}  // namespace

FileDigest DigestFile(std::string_view path) {
  const UniqueHandle file = OpenForReading(path);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.Get(), &info))
    RaiseOperationFailure(kOpRead, path, static_cast<int>(GetLastError()));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    throw Failure(FailureText(kOpRead, path, "Not a regular file"));

  Hash hash;
  // One buffer per call, no larger than the file needs. Never a
  // thread_local with a destructor: this build's emulated thread-local
  // storage is freed when a thread ends before the destructors of its
  // objects run, which then free memory another thread may hold.
  const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  const DWORD step = static_cast<DWORD>(std::min<std::uint64_t>(kReadStep, size + 1));
  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[step]);
  FileDigest result;
  for (;;) {
    // Read at an offset, as pread does (the handle is synchronous, so the
    // call returns with the bytes).
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(result.size);
    at.OffsetHigh = static_cast<DWORD>(result.size >> 32);
    DWORD read = 0;
    if (!ReadFile(file.Get(), buffer.get(), step, &read, &at)) {
      const DWORD error = GetLastError();
      if (error == ERROR_HANDLE_EOF) break;
      RaiseOperationFailure(kOpRead, path, static_cast<int>(error));
    }
    if (read == 0) break;
    hash.Update(buffer.get(), read);
    result.size += read;
  }
  result.sha256 = hash.Final();
  // FILETIME counts 100 ns from 1601-01-01.
  const std::int64_t ticks =
      static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime);
  result.modified = (ticks - 116444736000000000LL) * 100;
  return result;
}

std::optional<FileDigest> DigestFileIfThere(std::string_view path) {
  if (!FileExists(path)) return std::nullopt;
  return DigestFile(path);
}

Comparison CompareWithDigest(std::string_view path, std::uint64_t size,
                             const std::array<unsigned char, 32>& sha256) {
  if (!FileExists(path))
    return DirectoryExists(path) ? Comparison::Differ : Comparison::SecondMissing;
  const FileDigest digest = DigestFile(path);
  return digest.size == size && digest.sha256 == sha256 ? Comparison::Same : Comparison::Differ;
}

// Windows opens each file of the tree by its whole path.
struct TreeReader::Impl {
  std::string root;
};

TreeReader::TreeReader(std::string root) : impl_(new Impl{std::move(root)}) {}
TreeReader::~TreeReader() = default;
TreeReader::TreeReader(TreeReader&&) noexcept = default;

Comparison TreeReader::CheckCopy(std::string_view relative, std::uint64_t size,
                                 const std::array<unsigned char, 32>& sha256) {
  const std::optional<FileDigest> digest = DigestFileIfThere(impl_->root + NativePath(relative));
  if (!digest) return Comparison::SecondMissing;
  return digest->size == size && digest->sha256 == sha256 ? Comparison::Same : Comparison::Differ;
}

Comparison TreeReader::Compare(std::string_view relative, std::uint64_t size,
                               const std::array<unsigned char, 32>& sha256) {
  return CompareWithDigest(impl_->root + NativePath(relative), size, sha256);
}

void ReadFilePieces(std::string_view path, const std::function<bool(std::string_view)>& piece) {
  const UniqueHandle file = OpenForReading(path);
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.Get(), &info))
    RaiseOperationFailure(kOpRead, path, static_cast<int>(GetLastError()));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    throw Failure(FailureText(kOpRead, path, "Not a regular file"));
  char buffer[1 << 16];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr))
      RaiseOperationFailure(kOpRead, path, static_cast<int>(GetLastError()));
    if (read == 0) return;
    if (!piece(std::string_view(buffer, read))) return;
  }
}

std::array<unsigned char, 32> Sha256(std::string_view bytes) {
  Hash hash;
  hash.Update(bytes.data(), static_cast<ULONG>(bytes.size()));
  return hash.Final();
}

// ---- a file replaced whole ----------------------------------------------------

struct ReplacementFile::Impl {
  std::string path, temporary;
  UniqueHandle file;
  std::string buffer;
  bool committed = false;

  void Flush() {
    std::size_t done = 0;
    while (done < buffer.size()) {
      DWORD written = 0;
      const DWORD step = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - done, 1 << 20));
      if (!WriteFile(file.Get(), buffer.data() + done, step, &written, nullptr))
        RaiseOperationFailure(kOpWrite, path, static_cast<int>(GetLastError()));
      done += written;
    }
    buffer.clear();
  }
};

ReplacementFile::ReplacementFile(std::string path) : impl_(std::make_unique<Impl>()) {
  impl_->path = std::move(path);
  impl_->temporary = ExtractFilePath(impl_->path) + detail::TemporaryName();
  const std::optional<std::wstring> api = ApiPath(impl_->temporary);
  if (!api) RaiseOperationFailure(kOpWrite, impl_->path, ERROR_INVALID_NAME);
  impl_->file.Reset(CreateFileW(api->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!impl_->file.Valid())
    RaiseOperationFailure(kOpWrite, impl_->path, static_cast<int>(GetLastError()));
}

ReplacementFile::~ReplacementFile() {
  if (!impl_->committed) {
    impl_->file.Reset();
    if (const std::optional<std::wstring> api = ApiPath(impl_->temporary))
      DeleteFileW(api->c_str());
  }
}

void ReplacementFile::Write(std::string_view bytes) {
  impl_->buffer.append(bytes);
  if (impl_->buffer.size() >= kReadStep) impl_->Flush();
}

void ReplacementFile::Commit(bool durable) {
  impl_->Flush();
  if (durable && !FlushFileBuffers(impl_->file.Get()))
    RaiseOperationFailure(kOpWrite, impl_->path, static_cast<int>(GetLastError()));
  impl_->file.Reset();
  const std::optional<std::wstring> from = ApiPath(impl_->temporary), to = ApiPath(impl_->path);
  if (!from || !to) RaiseOperationFailure(kOpWrite, impl_->path, ERROR_INVALID_NAME);
  if (!MoveFileExW(from->c_str(), to->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    RaiseOperationFailure(kOpWrite, impl_->path, static_cast<int>(GetLastError()));
  impl_->committed = true;
}

void CheckWritableFolder(std::string_view folder, std::string_view operation) {
  if (!DirectoryExists(folder.empty() ? "." : folder)) return;
  if (const int error = native::WriteCheck(std::string(folder.empty() ? "." : folder)); error != 0)
    RaiseOperationFailure(operation, folder, error);
}

void CheckReplaceable(std::string_view path) {
  const std::string folder = ExtractFilePath(path);
  if (!DirectoryExists(folder.empty() ? "." : folder)) return;
  if (const int error = native::WriteCheck(folder); error != 0)
    RaiseOperationFailure(kOpWrite, path, error);
}

// ---- the lock of a backup folder ------------------------------------------------

namespace {

constexpr const char* kOpLock = "Unable to lock";

std::string LockPath(std::string_view folder) {
  std::string path(folder);
  if (!path.empty() && !EndsInSeparator(path)) path += '\\';
  return path + std::string(kFolderLockName);
}

}  // namespace

void FolderLock::Release() {
  if (handle_ == kNone) return;
  // A writer's file goes with its handle, also when the process is killed.
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = kNone;
  // A reader's file stays for the readers still in (deleting it on close
  // would leave its name pending deletion, refusing every opener until the
  // last reader is out). Removing it fails while anyone has it open, since
  // nobody who holds it shares deletion: the last reader out removes it.
  if (mode_ == LockMode::Shared)
    if (const std::optional<std::wstring> api = ApiPath(LockPath(folder_)))
      DeleteFileW(api->c_str());
}

std::optional<FolderLock> FolderLock::TryTake(std::string_view folder, LockMode mode) {
  const std::string path = LockPath(folder);
  const std::optional<std::wstring> api = ApiPath(path);
  if (!api) RaiseOperationFailure(kOpLock, folder, ERROR_INVALID_NAME);
  HANDLE handle;
  if (mode == LockMode::Exclusive) {
    // No sharing: nobody else opens it while it is held, which is what Held
    // asks.
    handle = CreateFileW(api->c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  } else {
    // Read sharing only: readers open it together, a writer (who asks to
    // write) cannot, nor can a reader while a writer has it.
    handle = CreateFileW(api->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_HIDDEN, nullptr);
    const DWORD made = GetLastError();
    if (handle == INVALID_HANDLE_VALUE && made != ERROR_SHARING_VIOLATION) {
      // Read-only media: a lock file that is there already still works.
      handle = CreateFileW(api->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
      if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_SHARING_VIOLATION)
        RaiseOperationFailure(kOpLock, folder, static_cast<int>(made));
    }
  }
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_SHARING_VIOLATION) return std::nullopt;
    RaiseOperationFailure(kOpLock, folder, static_cast<int>(error));
  }
  return FolderLock(reinterpret_cast<std::intptr_t>(handle), std::string(folder), mode);
}

bool FolderLock::Held(std::string_view folder) {
  const std::optional<std::wstring> api = ApiPath(LockPath(folder));
  if (!api) return false;
  // Asked for reading, which a writer shares with nobody and readers share
  // with each other (access to attributes alone would be granted); without
  // sharing deletion, so that a reader going out does not leave the name
  // pending deletion under this look.
  const UniqueHandle handle(CreateFileW(api->c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        0, nullptr));
  if (handle.Valid()) return false;  // a lock file nobody writes
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

// ---- host, paths, mounts -------------------------------------------------------

bool IsLackOfSpace(std::string_view failureText) {
  for (const DWORD code : {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL})
    if (failureText.find(SystemErrorText(static_cast<int>(code))) != std::string_view::npos)
      return true;
  return false;
}

std::optional<std::uint64_t> OwnFileSize(std::string_view path) {
  return native::OwnFileSize(std::string(path));
}

std::string HostName() {
  wchar_t name[256];
  DWORD size = static_cast<DWORD>(std::size(name));
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
  return win32::Narrow(std::wstring_view(name, size));
}

bool SamePathText(std::string_view a, std::string_view b) { return native::SamePathText(a, b); }

bool SameFolder(std::string_view a, std::string_view b) {
  const auto first = native::FolderIdentity(std::string(a.empty() ? "." : a));
  const auto second = native::FolderIdentity(std::string(b.empty() ? "." : b));
  return first && second && *first == *second;
}

std::string PortablePath(std::string_view relative) {
  std::string path(relative);
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool IsPathInside(std::string_view portable) {
  return detail::IsPathInsideWith(portable, [](std::string_view name) {
    // A separator or a drive's or stream's colon inside a name, and a name
    // of dots and spaces only, which Windows trims to "." or "..".
    return name.find_first_of("\\:") != std::string_view::npos ||
           name.find_first_not_of(". ") == std::string_view::npos;
  });
}

std::string NativePath(std::string_view portable) {
  std::string path(portable);
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::optional<std::string> MountWithin(std::string_view root, std::string_view folder) {
  // A volume mounted inside the folder is a reparse point, which the removal
  // takes away as a link without entering it; the folder's own volume must
  // be the root's.
  const std::optional<native::FileId> rootId =
      native::FolderIdentity(std::string(root.empty() ? "." : root));
  const std::optional<native::FileId> folderId = native::FolderIdentity(std::string(folder));
  if (!rootId || !folderId || rootId->volume != folderId->volume) return std::string(folder);
  return std::nullopt;
}

}  // namespace platform
