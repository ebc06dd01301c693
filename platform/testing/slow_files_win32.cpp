// The slow disk of the tests on Windows, and the place between two chunks
// of a copy. The program is one static executable whose calls into kernel32
// go through its import address table. While a SlowFileOperations or a
// HeldFileOperations lives, the table's entries for MoveFileExW (a copy's
// last step, once per file) and DeleteFileW point at stand-ins that wait
// while held, then the delay, and then call the system's function; they are
// put back when the last of those objects goes. While a BetweenChunks lives,
// those of ReadFile and CopyFileExW point at stand-ins that cut the chunks
// and run its hook, and are put back when it goes.

#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/testing/faults.h"
#include "platform/testing/held_files.h"
#include "platform/win32/win32.h"

namespace platform::testing {

namespace {

using MoveFileFunction = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, DWORD);
using ReadFileFunction = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using CopyFileExFunction = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, LPPROGRESS_ROUTINE, LPVOID, LPBOOL,
                                         DWORD);
using DeleteFileFunction = BOOL(WINAPI*)(LPCWSTR);
using FlushFunction = BOOL(WINAPI*)(HANDLE);

std::atomic<DWORD> g_delayMs{0};
std::atomic<std::uint64_t> g_slowed{0};
// The system's functions, as the table held them; set before the table points
// at the stand-ins, and kept: a copy that began with the table patched may
// still be waiting when the table is put back.
std::atomic<MoveFileFunction> g_moveFile{nullptr};
std::atomic<ReadFileFunction> g_readFile{nullptr};
std::atomic<CopyFileExFunction> g_copyFileEx{nullptr};
std::atomic<DWORD> g_chunkBytes{0};  // 0: reads and copies go as asked
std::atomic<const std::function<void()>*> g_betweenChunks{nullptr};
std::atomic<DeleteFileFunction> g_deleteFile{nullptr};
std::atomic<FlushFunction> g_flush{nullptr};

// The files flushed while a WatchedFlushes lives, by volume and index.
std::mutex g_flushedMutex;
std::vector<std::pair<DWORD, std::uint64_t>> g_flushed;

std::pair<DWORD, std::uint64_t> FileKey(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

void Delay() {
  detail::WaitWhileHeld();
  const DWORD ms = g_delayMs.load(std::memory_order_relaxed);
  if (ms == 0) return;
  g_slowed.fetch_add(1, std::memory_order_relaxed);
  Sleep(ms);
}

BOOL WINAPI SlowMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  Delay();
  return g_moveFile.load()(from, to, flags);
}

void RunBetweenChunks() {
  if (const auto* hook = g_betweenChunks.load()) (*hook)();
}

BOOL WINAPI ChunkedReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got,
                            LPOVERLAPPED overlapped) {
  const DWORD chunk = g_chunkBytes.load();
  const bool counted = chunk != 0 && overlapped == nullptr && GetFileType(file) == FILE_TYPE_DISK;
  const BOOL read =
      g_readFile.load()(file, buffer, counted && size > chunk ? chunk : size, got, overlapped);
  if (read && counted && got != nullptr && *got > 0) RunBetweenChunks();
  return read;
}

// The routine the stand-in gives CopyFileExW: the hook, then the caller's.
struct ChainedRoutine {
  LPPROGRESS_ROUTINE routine;
  LPVOID data;
};

DWORD CALLBACK HookThenRoutine(LARGE_INTEGER total, LARGE_INTEGER transferred,
                               LARGE_INTEGER streamSize, LARGE_INTEGER streamTransferred,
                               DWORD stream, DWORD reason, HANDLE from, HANDLE to, LPVOID data) {
  const auto* chained = static_cast<const ChainedRoutine*>(data);
  if (reason == CALLBACK_CHUNK_FINISHED) RunBetweenChunks();
  if (chained->routine == nullptr) return PROGRESS_CONTINUE;
  return chained->routine(total, transferred, streamSize, streamTransferred, stream, reason, from,
                          to, chained->data);
}

BOOL WINAPI ChunkedCopyFileExW(LPCWSTR from, LPCWSTR to, LPPROGRESS_ROUTINE routine, LPVOID data,
                               LPBOOL cancel, DWORD flags) {
  ChainedRoutine chained{routine, data};
  return g_copyFileEx.load()(from, to, &HookThenRoutine, &chained, cancel, flags);
}

BOOL WINAPI WatchedFlushFileBuffers(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file, &info)) {
    std::lock_guard lock(g_flushedMutex);
    g_flushed.push_back(FileKey(info));
  }
  return g_flush.load()(file);
}

BOOL WINAPI SlowDeleteFileW(LPCWSTR path) {
  Delay();
  return g_deleteFile.load()(path);
}

// The program's import-table entry of a kernel32 function, or nullptr when the
// program does not import it by name.
void** ImportSlot(const char* function) {
  auto* const base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return nullptr;
  for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       d->Name != 0; ++d) {
    if (_stricmp(reinterpret_cast<const char*>(base + d->Name), "kernel32.dll") != 0) continue;
    // The names are in the lookup table; the loader has overwritten the
    // address table with the functions' addresses.
    const DWORD lookup = d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk;
    const auto* name = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + lookup);
    auto* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
    for (; name->u1.AddressOfData != 0; ++name, ++slot) {
      if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
      const auto* byName =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + name->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
        return reinterpret_cast<void**>(&slot->u1.Function);
    }
  }
  return nullptr;
}

// Writes an entry of the import table, which the loader leaves read-only.
void WriteSlot(void** slot, void* value) {
  DWORD protection = 0;
  if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection))
    throw std::runtime_error("cannot make the import table writable: error " +
                             std::to_string(GetLastError()));
  *slot = value;
  DWORD ignored = 0;
  VirtualProtect(slot, sizeof *slot, protection, &ignored);
}

void** RequiredSlot(const char* function) {
  void** slot = ImportSlot(function);
  if (slot == nullptr)
    throw std::runtime_error(std::string("the test program does not import ") + function +
                             " from kernel32.dll by name");
  return slot;
}

// Points the import of `function` at `standIn`, keeping the system's
// function in `system` first (kept afterwards: a call that began with the
// table patched may still be running when it is put back).
template <typename Function>
void PointAt(const char* function, std::atomic<Function>& system, void* standIn) {
  void** slot = RequiredSlot(function);
  if (*slot == standIn) return;
  system.store(reinterpret_cast<Function>(*slot));
  WriteSlot(slot, standIn);
}

// Puts the system's function back into the import of `function`.
template <typename Function>
void PutBack(const char* function, const std::atomic<Function>& system) noexcept {
  try {
    if (void** slot = ImportSlot(function); slot != nullptr && system.load() != nullptr)
      WriteSlot(slot, reinterpret_cast<void*>(system.load()));
  } catch (const std::runtime_error&) {
    // The stand-in stays, passing every call straight on.
  }
}

// Points the entries of the slowed calls at their stand-ins for the first
// SlowFileOperations or HeldFileOperations alive, and back when the last one
// goes.
std::atomic<int> g_slowedFor{0};

void PatchSlowed() {
  if (g_slowedFor++ > 0) return;
  PointAt("MoveFileExW", g_moveFile, reinterpret_cast<void*>(&SlowMoveFileExW));
  PointAt("DeleteFileW", g_deleteFile, reinterpret_cast<void*>(&SlowDeleteFileW));
}

void UnpatchSlowed() {
  if (--g_slowedFor > 0) return;
  PutBack("MoveFileExW", g_moveFile);
  PutBack("DeleteFileW", g_deleteFile);
}

}  // namespace

namespace {

using CreateHardLinkFunction = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, LPSECURITY_ATTRIBUTES);
std::atomic<CreateHardLinkFunction> g_createHardLink{nullptr};
std::atomic<DWORD> g_linkError{0};

BOOL WINAPI RefusingCreateHardLinkW(LPCWSTR link, LPCWSTR existing, LPSECURITY_ATTRIBUTES sa) {
  if (const DWORD error = g_linkError.load(); error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return g_createHardLink.load()(link, existing, sa);
}

}  // namespace

RefusedLinks::RefusedLinks(Why why)
    : error_(static_cast<int>(why == Why::TooManyLinks ? ERROR_TOO_MANY_LINKS : ERROR_IO_DEVICE)) {
  g_linkError.store(static_cast<DWORD>(error_));
  PointAt("CreateHardLinkW", g_createHardLink, reinterpret_cast<void*>(&RefusingCreateHardLinkW));
}

RefusedLinks::~RefusedLinks() {
  g_linkError.store(0);
  PutBack("CreateHardLinkW", g_createHardLink);
}

SlowFileOperations::SlowFileOperations(std::chrono::milliseconds perFile) {
  PatchSlowed();
  g_delayMs.store(static_cast<DWORD>(perFile.count()));
}

SlowFileOperations::~SlowFileOperations() {
  g_delayMs.store(0);
  UnpatchSlowed();
}

HeldFileOperations::HeldFileOperations(std::uint64_t passing, std::chrono::milliseconds cap) {
  detail::StartHold(passing, cap);
  PatchSlowed();
}

HeldFileOperations::~HeldFileOperations() {
  detail::EndHold();
  UnpatchSlowed();
}

void HeldFileOperations::Release() { detail::ReleaseHold(); }

void HeldFileOperations::Pass(std::uint64_t more) { detail::PassHeld(more); }

std::uint64_t HeldFileOperations::Waiting() const { return detail::HeldCalls(); }

bool HeldFileOperations::TimedOut() const { return detail::HoldTimedOut(); }

BetweenChunks::BetweenChunks(std::size_t chunkBytes, std::function<void()> hook)
    : hook_(std::move(hook)) {
  g_betweenChunks.store(&hook_);
  g_chunkBytes.store(static_cast<DWORD>(chunkBytes));
  PointAt("ReadFile", g_readFile, reinterpret_cast<void*>(&ChunkedReadFile));
  PointAt("CopyFileExW", g_copyFileEx, reinterpret_cast<void*>(&ChunkedCopyFileExW));
}

BetweenChunks::~BetweenChunks() {
  g_chunkBytes.store(0);
  g_betweenChunks.store(nullptr);
  PutBack("ReadFile", g_readFile);
  PutBack("CopyFileExW", g_copyFileEx);
}

WatchedFlushes::WatchedFlushes() {
  {
    std::lock_guard lock(g_flushedMutex);
    g_flushed.clear();
  }
  PointAt("FlushFileBuffers", g_flush, reinterpret_cast<void*>(&WatchedFlushFileBuffers));
}

WatchedFlushes::~WatchedFlushes() { PutBack("FlushFileBuffers", g_flush); }

int WatchedFlushes::LastFlushOf(const std::string& path) const {
  const win32::UniqueHandle file(
      CreateFileW(win32::ApiPath(path).value_or(L"").c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!file.Valid() || !GetFileInformationByHandle(file.Get(), &info)) return -1;
  std::lock_guard lock(g_flushedMutex);
  for (std::size_t i = g_flushed.size(); i > 0; --i)
    if (g_flushed[i - 1] == FileKey(info)) return static_cast<int>(i - 1);
  return -1;
}

std::uint64_t SlowedFileOperations() { return g_slowed.load(); }

}  // namespace platform::testing
