// The slow disk of the tests on Windows. The program is one static
// executable whose calls into kernel32 go through its import address table;
// while a SlowFileOperations or a HeldFileOperations lives, the table's
// entries for CopyFileW and DeleteFileW point at stand-ins that wait while
// held, then the delay, and then call the system's function. The entries are
// put back when the last of the objects goes.

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/testing/faults.h"
#include "platform/testing/held_files.h"
#include "platform/win32/win32.h"

namespace platform::testing {

namespace {

using CopyFileFunction = BOOL(WINAPI*)(LPCWSTR, LPCWSTR, BOOL);
using DeleteFileFunction = BOOL(WINAPI*)(LPCWSTR);

std::atomic<DWORD> g_delayMs{0};
std::atomic<std::uint64_t> g_slowed{0};
// The system's functions, as the table held them; set before the table points
// at the stand-ins, and kept: a copy that began with the table patched may
// still be waiting when the table is put back.
std::atomic<CopyFileFunction> g_copyFile{nullptr};
std::atomic<DeleteFileFunction> g_deleteFile{nullptr};

void Delay() {
  detail::WaitWhileHeld();
  const DWORD ms = g_delayMs.load(std::memory_order_relaxed);
  if (ms == 0) return;
  g_slowed.fetch_add(1, std::memory_order_relaxed);
  Sleep(ms);
}

BOOL WINAPI SlowCopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  Delay();
  return g_copyFile.load()(from, to, failIfExists);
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

// Points the table at the stand-ins for the first object alive, and back
// when the last one goes.
std::atomic<int> g_patchedFor{0};

void PatchImports() {
  void** copySlot = RequiredSlot("CopyFileW");
  void** deleteSlot = RequiredSlot("DeleteFileW");
  if (*copySlot != reinterpret_cast<void*>(&SlowCopyFileW)) {
    g_copyFile.store(reinterpret_cast<CopyFileFunction>(*copySlot));
    WriteSlot(copySlot, reinterpret_cast<void*>(&SlowCopyFileW));
  }
  if (*deleteSlot != reinterpret_cast<void*>(&SlowDeleteFileW)) {
    g_deleteFile.store(reinterpret_cast<DeleteFileFunction>(*deleteSlot));
    WriteSlot(deleteSlot, reinterpret_cast<void*>(&SlowDeleteFileW));
  }
  ++g_patchedFor;
}

void UnpatchImports() {
  if (--g_patchedFor > 0) return;
  try {
    if (void** slot = ImportSlot("CopyFileW"); slot != nullptr && g_copyFile.load() != nullptr)
      WriteSlot(slot, reinterpret_cast<void*>(g_copyFile.load()));
    if (void** slot = ImportSlot("DeleteFileW"); slot != nullptr && g_deleteFile.load() != nullptr)
      WriteSlot(slot, reinterpret_cast<void*>(g_deleteFile.load()));
  } catch (const std::runtime_error&) {
    // The stand-ins stay, passing every call straight on: nothing holds or
    // delays them any more.
  }
}

}  // namespace

SlowFileOperations::SlowFileOperations(std::chrono::milliseconds perFile) {
  PatchImports();
  g_delayMs.store(static_cast<DWORD>(perFile.count()));
}

SlowFileOperations::~SlowFileOperations() {
  g_delayMs.store(0);
  UnpatchImports();
}

HeldFileOperations::HeldFileOperations(std::uint64_t passing, std::chrono::milliseconds cap) {
  detail::StartHold(passing, cap);
  PatchImports();
}

HeldFileOperations::~HeldFileOperations() {
  detail::EndHold();
  UnpatchImports();
}

void HeldFileOperations::Release() { detail::ReleaseHold(); }

void HeldFileOperations::Pass(std::uint64_t more) { detail::PassHeld(more); }

std::uint64_t HeldFileOperations::Waiting() const { return detail::HeldCalls(); }

bool HeldFileOperations::TimedOut() const { return detail::HoldTimedOut(); }

std::uint64_t SlowedFileOperations() { return g_slowed.load(); }

}  // namespace platform::testing
