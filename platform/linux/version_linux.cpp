// The version record on Linux: the same VS_VERSIONINFO block that Windows
// keeps as a resource, stored in the section ".kv_version" of the ELF
// executable (cmake/version_section.cmake writes it). These stand-ins of
// GetFileVersionInfoSizeW, GetFileVersionInfoW and VerQueryValueW(L"\\") read
// it from the file at the path given. A file that is not a readable 64-bit
// little-endian ELF file with that section simply has no record; nothing is
// ever read outside the file or the record.

#include "platform/version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "platform/linux/posix.h"

namespace platform {

static_assert(std::endian::native == std::endian::little,
              "the record's fields are read in place as little-endian words");
static_assert(sizeof(FixedFileInfo) == 52);

namespace {

constexpr char kSectionName[] = ".kv_version";

// ELF64 layout: the parts that are needed.
constexpr std::size_t kElfHeaderSize = 64;
constexpr std::size_t kSectionHeaderSize = 64;
constexpr unsigned char kElfMagic[] = {0x7F, 'E', 'L', 'F'};
constexpr std::uint32_t kSectionNoBits = 8;       // SHT_NOBITS: no bytes in the file
constexpr std::uint16_t kExtendedIndex = 0xFFFF;  // SHN_XINDEX

// The record: WORD wLength, WORD wValueLength, WORD wType, the key
// "VS_VERSION_INFO" in UTF-16 with its zero, padding to 32 bits, the fixed
// file-information block.
constexpr char16_t kRecordKey[] = u"VS_VERSION_INFO";
constexpr std::size_t kRecordHeaderSize = 6;
constexpr std::size_t kRecordKeyEnd = kRecordHeaderSize + sizeof(kRecordKey);    // 38
constexpr std::size_t kFixedInfoOffset = (kRecordKeyEnd + 3) & ~std::size_t{3};  // 40
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;

std::uint16_t Word(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t Dword(const unsigned char* p) {
  return static_cast<std::uint32_t>(Word(p)) | (static_cast<std::uint32_t>(Word(p + 2)) << 16);
}
std::uint64_t Qword(const unsigned char* p) {
  return static_cast<std::uint64_t>(Dword(p)) | (static_cast<std::uint64_t>(Dword(p + 4)) << 32);
}

// An open file, closed on every path.
class File {
 public:
  explicit File(std::string_view path) {
    // A path with a zero inside cannot be handed to the system as it is.
    if (path.find('\0') != std::string_view::npos) return;
    // O_NONBLOCK: opening a FIFO must not wait for a writer; anything but a
    // regular file is refused right after.
    fd_.Reset(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd_.Valid()) return;
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
      fd_.Reset();
      return;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
  }

  bool Open() const { return fd_.Valid(); }
  std::uint64_t Size() const { return size_; }

  // Whether [offset, offset + length) lies inside the file.
  bool Holds(std::uint64_t offset, std::uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  // Reads exactly `length` bytes at `offset`, all inside the file.
  bool ReadAt(std::uint64_t offset, void* out, std::size_t length) const {
    if (!Holds(offset, length)) return false;
    auto* p = static_cast<unsigned char*>(out);
    while (length > 0) {
      if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
      const ssize_t got = ::pread(fd_.Get(), p, length, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;  // an error, or the file became shorter
      p += got;
      offset += static_cast<std::uint64_t>(got);
      length -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  posix::UniqueFd fd_;
  std::uint64_t size_ = 0;
};

struct SectionHeader {
  std::uint32_t name;
  std::uint32_t type;
  std::uint64_t offset;
  std::uint64_t size;
  std::uint32_t link;
};

struct Extent {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

class ElfReader {
 public:
  explicit ElfReader(const File& file) : file_(file) {}

  // Where the bytes of the section named ".kv_version" are in the file.
  bool FindVersionSection(Extent* found) {
    unsigned char header[kElfHeaderSize];
    if (!file_.ReadAt(0, header, sizeof header)) return false;
    if (std::memcmp(header, kElfMagic, sizeof kElfMagic) != 0) return false;
    if (header[4] != 2 /* ELFCLASS64 */ || header[5] != 1 /* ELFDATA2LSB */ ||
        header[6] != 1 /* EV_CURRENT */)
      return false;
    tableOffset_ = Qword(header + 0x28);             // e_shoff
    entrySize_ = Word(header + 0x3A);                // e_shentsize
    std::uint64_t count = Word(header + 0x3C);       // e_shnum
    std::uint64_t namesIndex = Word(header + 0x3E);  // e_shstrndx
    if (tableOffset_ == 0 || entrySize_ < kSectionHeaderSize) return false;
    // The table must lie inside the file; that also bounds the walk below.
    tableEntries_ = (file_.Size() >= tableOffset_) ? (file_.Size() - tableOffset_) / entrySize_ : 0;

    // Many sections: the true count and name-table index are in section 0.
    if (count == 0 || namesIndex == kExtendedIndex) {
      SectionHeader first;
      if (!Section(0, &first)) return false;
      if (count == 0) count = first.size;
      if (namesIndex == kExtendedIndex) namesIndex = first.link;
    }
    if (count > tableEntries_ || namesIndex >= count) return false;

    SectionHeader names;
    if (!Section(namesIndex, &names) || !Bytes(names)) return false;

    for (std::uint64_t i = 0; i < count; ++i) {
      SectionHeader section;
      if (!Section(i, &section)) return false;
      if (!NameIs(names, section.name)) continue;
      if (!Bytes(section)) return false;
      found->offset = section.offset;
      found->size = section.size;
      return true;
    }
    return false;
  }

 private:
  bool Section(std::uint64_t index, SectionHeader* out) const {
    if (index >= tableEntries_) return false;
    unsigned char raw[kSectionHeaderSize];
    if (!file_.ReadAt(tableOffset_ + index * entrySize_, raw, sizeof raw)) return false;
    out->name = Dword(raw + 0x00);    // sh_name
    out->type = Dword(raw + 0x04);    // sh_type
    out->offset = Qword(raw + 0x18);  // sh_offset
    out->size = Qword(raw + 0x20);    // sh_size
    out->link = Dword(raw + 0x28);    // sh_link
    return true;
  }

  // Whether the section's bytes are in the file.
  bool Bytes(const SectionHeader& section) const {
    return section.type != kSectionNoBits && file_.Holds(section.offset, section.size);
  }

  // Whether the name at `offset` in the name table is ".kv_version".
  bool NameIs(const SectionHeader& names, std::uint32_t offset) const {
    if (offset >= names.size || names.size - offset < sizeof kSectionName) return false;
    char name[sizeof kSectionName];
    return file_.ReadAt(names.offset + offset, name, sizeof name) &&
           std::memcmp(name, kSectionName, sizeof name) == 0;
  }

  const File& file_;
  std::uint64_t tableOffset_ = 0;
  std::uint64_t entrySize_ = 0;
  std::uint64_t tableEntries_ = 0;
};

// The section of the version record, when its first bytes are a record
// header whose length fits inside the section; so a buffer filled by
// GetFileVersionInfo always holds the whole record that its first word
// announces.
bool FindRecord(const File& file, Extent* section, std::uint16_t* recordLength) {
  if (!file.Open()) return false;
  ElfReader elf(file);
  if (!elf.FindVersionSection(section)) return false;
  if (section->size < kRecordHeaderSize ||
      section->size > std::numeric_limits<std::uint32_t>::max())
    return false;
  unsigned char header[2];
  if (!file.ReadAt(section->offset, header, sizeof header)) return false;
  *recordLength = Word(header);
  return *recordLength >= kRecordHeaderSize && *recordLength <= section->size;
}

}  // namespace

std::uint32_t GetFileVersionInfoSize(std::string_view path) {
  File file(path);
  Extent section;
  std::uint16_t recordLength = 0;
  if (!FindRecord(file, &section, &recordLength)) return 0;
  return static_cast<std::uint32_t>(section.size);
}

bool GetFileVersionInfo(std::string_view path, std::uint32_t size, void* buffer) {
  if (buffer == nullptr) return false;
  File file(path);
  Extent section;
  std::uint16_t recordLength = 0;
  // The file is opened anew: it may have changed since its size was asked.
  if (!FindRecord(file, &section, &recordLength) || size < recordLength) return false;
  const std::uint64_t length = (section.size < size) ? section.size : size;
  return file.ReadAt(section.offset, buffer, static_cast<std::size_t>(length));
}

bool QueryFixedFileInfo(const void* buffer, const FixedFileInfo** info) {
  if (buffer == nullptr || info == nullptr) return false;
  const auto* record = static_cast<const unsigned char*>(buffer);
  // GetFileVersionInfo guarantees the buffer holds wLength bytes, at least
  // the header; everything read below lies inside them.
  const std::size_t length = Word(record);
  const std::size_t valueLength = Word(record + 2);
  if (length < kFixedInfoOffset) return false;
  for (std::size_t i = 0; i < std::size(kRecordKey); ++i) {
    if (Word(record + kRecordHeaderSize + 2 * i) != kRecordKey[i]) return false;
  }
  // A record without its fixed block, or whose block does not fit in it.
  if (valueLength < sizeof(FixedFileInfo) || length - kFixedInfoOffset < valueLength) return false;
  const unsigned char* fixed = record + kFixedInfoOffset;
  if (Dword(fixed) != kFixedInfoSignature) return false;
  if (reinterpret_cast<std::uintptr_t>(fixed) % alignof(FixedFileInfo) != 0) return false;
  *info = reinterpret_cast<const FixedFileInfo*>(fixed);
  return true;
}

}  // namespace platform
