// GetFileVersionText on real executables: small fixture programs built beside
// this test with version records of their own (a VERSIONINFO resource on
// Windows, the record's section on Linux), damaged copies of them, and the
// program itself.

#include "ui/version_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/version.h"
#include "support/temp_tree.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const bool kWindows = platform::kPathSeparator == '\\';

// A program built beside this test (its name is given by the build).
std::string BuiltBeside(const char* relative) {
  return platform::ExtractFilePath(platform::ExecutablePath()) + relative;
}

// Where the record starts in a program's file: its key "VS_VERSION_INFO" in
// UTF-16 follows the three header words. A build with debugging information
// may hold a second copy of the record's bytes there.
std::vector<std::size_t> RecordOffsets(const std::string& bytes) {
  const std::u16string_view key = u"VS_VERSION_INFO";
  std::string pattern;
  for (char16_t c : key) {
    pattern += static_cast<char>(c & 0xFF);
    pattern += static_cast<char>(c >> 8);
  }
  pattern.append(2, '\0');
  std::vector<std::size_t> found;
  for (std::size_t at = bytes.find(pattern); at != std::string::npos;
       at = bytes.find(pattern, at + 1)) {
    if (at >= 6) found.push_back(at - 6);
  }
  EXPECT_FALSE(found.empty()) << "no version record found";
  return found;
}

void PutWord(std::string& bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<char>(value & 0xFF);
  bytes[at + 1] = static_cast<char>(value >> 8);
}

std::uint16_t GetWord(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

// Offsets inside the record.
constexpr std::size_t kValueLength = 2;
constexpr std::size_t kFixedBlock = 40;  // after the header and the key, on 32 bits

class VersionText : public ::testing::Test {
 public:
  // A new file in the test's folder holding `bytes`. Always a fresh name:
  // Wine may keep a damaged program open after looking into it, so that it
  // cannot be rewritten in place.
  std::string Write(std::string_view bytes) {
    const std::string path = dir_ / ("program" + std::to_string(++files_) + ".exe");
    WriteFile(path, bytes);
    return path;
  }

  // A copy of fixture `name`, its record changed by `change`.
  template <typename Change>
  std::string DamagedCopy(const char* name, Change change) {
    std::string bytes = ReadFile(BuiltBeside(name));
    for (std::size_t at : RecordOffsets(bytes)) change(bytes, at);
    return Write(bytes);
  }

  // A copy of fixture `name` at `path`.
  static std::string CopyAt(const char* name, const std::string& path) {
    WriteFile(path, ReadFile(BuiltBeside(name)));
    return path;
  }

  TempDir dir_;

 private:
  int files_ = 0;
};

// The fixed file-information block of a file's version record, read through
// the three platform functions as the version text reads it.
std::optional<platform::FixedFileInfo> FixedInfoOf(const std::string& path) {
  const std::uint32_t size = platform::GetFileVersionInfoSize(path);
  if (size == 0) return std::nullopt;
  std::vector<unsigned char> record(size);
  const platform::FixedFileInfo* info = nullptr;
  if (!platform::GetFileVersionInfo(path, size, record.data()) ||
      !platform::QueryFixedFileInfo(record.data(), &info))
    return std::nullopt;
  return *info;
}

// The version text of each kind of file: the file (a fixture built beside
// the test, or made in the test's folder) and the text expected of it.
struct FileCase {
  const char* name;
  std::string (*file)(VersionText&);
  const char* expected;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

std::string LongPathCopy(VersionText& t) {
  std::string folder = t.dir_.Path();
  while (folder.size() < 300)
    folder += std::string(1, platform::kPathSeparator) + std::string(40, 'd');
  testsupport::MakeDirs(folder);
  const std::string path =
      VersionText::CopyAt(KV_FIXTURE_1234, folder + platform::kPathSeparator + "copy.exe");
  EXPECT_GT(path.size(), 300u);
  return path;
}

const FileCase kFileCases[] = {
    {"FourNumbers", [](VersionText&) { return BuiltBeside(KV_FIXTURE_1234); }, "1.2.3.4"},
    {"EachPartUnsigned16Bits", [](VersionText&) { return BuiltBeside(KV_FIXTURE_65535); },
     "65535.0.0.0"},
    // A record of almost 64 KiB (a long file description).
    {"RecordOfAlmost64KiB", [](VersionText&) { return BuiltBeside(KV_FIXTURE_LARGE); },
     "0.65535.1.65535"},
    {"PathOver300Characters", LongPathCopy, "1.2.3.4"},
    {"PathOutsideAscii",
     [](VersionText& t) { return VersionText::CopyAt(KV_FIXTURE_1234, t.dir_ / "版本 ü.exe"); },
     "1.2.3.4"},
    {"ProgramWithoutRecord", [](VersionText&) { return BuiltBeside(KV_FIXTURE_NONE); }, ""},
    {"TextFile", [](VersionText& t) { return t.Write("VS_VERSION_INFO is not a record\n"); }, ""},
    {"EmptyFile", [](VersionText& t) { return t.Write(""); }, ""},
    {"Folder", [](VersionText& t) { return t.dir_.Path(); }, ""},
    {"MissingFile", [](VersionText& t) { return t.dir_ / "missing.exe"; }, ""},
    {"FileInMissingFolder", [](VersionText& t) { return t.dir_ / "missing/missing.exe"; }, ""},
    {"EmptyPath", [](VersionText&) { return std::string(); }, ""},
    {"RecordWithoutFixedBlock",
     [](VersionText& t) {
       return t.DamagedCopy(KV_FIXTURE_1234, [](std::string& bytes, std::size_t at) {
         PutWord(bytes, at + kValueLength, 0);
       });
     },
     ""},
    {"FixedBlockWithoutSignature",
     [](VersionText& t) {
       return t.DamagedCopy(KV_FIXTURE_1234, [](std::string& bytes, std::size_t at) {
         bytes[at + kFixedBlock] ^= 0x55;
       });
     },
     ""},
    {"RecordTooShortForFixedBlock",
     [](VersionText& t) {
       return t.DamagedCopy(KV_FIXTURE_1234, [](std::string& bytes, std::size_t at) {
         PutWord(bytes, at, kFixedBlock + 20);
       });
     },
     ""},
};

class VersionTextOf : public VersionText, public ::testing::WithParamInterface<FileCase> {};

TEST_P(VersionTextOf, File) {
  const std::string path = GetParam().file(*this);
  EXPECT_EQ(GetFileVersionText(path), GetParam().expected) << path;
}

INSTANTIATE_TEST_SUITE_P(Files, VersionTextOf, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(VersionText, UsesTheFileVersionNotTheProductVersion) {
  // That fixture's product version is 5.6.7.8.
  const std::string path = BuiltBeside(KV_FIXTURE_1234);
  const std::optional<platform::FixedFileInfo> info = FixedInfoOf(path);
  ASSERT_TRUE(info.has_value()) << path;
  EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(info->dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(info->dwFileVersionLS, 0x00030004u);
  EXPECT_EQ(info->dwProductVersionMS, 0x00050006u);
  EXPECT_EQ(info->dwProductVersionLS, 0x00070008u);
}

TEST_F(VersionText, ReportsTheWholeSizeOfALargeRecord) {
  // The record of almost 64 KiB (its text is in the table above). On Windows
  // the size the system reports is about twice the record's, more than 16
  // bits hold.
  const std::uint32_t size = platform::GetFileVersionInfoSize(BuiltBeside(KV_FIXTURE_LARGE));
  EXPECT_GT(size, 60000u);
  if (kWindows) {
    EXPECT_GT(size, 65535u);
  }
}

// Truncated and corrupted copies of a fixture. They are tried at every offset
// that matters (the file's headers, the version record, and on Linux the end
// of the file, where the ELF section table and its name table lie) and at a
// spread of the others.
class DamagedPrograms : public VersionText {
 protected:
  void SetUp() override {
    bytes_ = ReadFile(BuiltBeside(KV_FIXTURE_1234));
    records_ = RecordOffsets(bytes_);
  }

  bool Interesting(std::size_t at) const {
    if (at < 512) return true;
    if (!kWindows && bytes_.size() - at <= 4096) return true;
    for (std::size_t record : records_) {
      if (at >= record && at - record <= GetWord(bytes_, record)) return true;
    }
    return false;
  }

  static void Forget(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove(testsupport::ToPath(path), ignored);
  }

  std::string bytes_;
  std::vector<std::size_t> records_;
};

TEST_F(DamagedPrograms, TruncatedGiveTheVersionOrNothing) {
  for (std::size_t length = 0; length < bytes_.size(); length += Interesting(length) ? 1 : 997) {
    const std::string path = Write(std::string_view(bytes_).substr(0, length));
    const std::string text = GetFileVersionText(path);
    ASSERT_TRUE(text.empty() || text == "1.2.3.4") << "length " << length << ": " << text;
    Forget(path);
  }
}

TEST_F(DamagedPrograms, CorruptedGiveAVersionOrNothing) {
  // Each byte overwritten in turn: whatever the result, it is a version text
  // or empty, and every read stays inside the file and the record.
  const std::regex versionText("([0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+)?");
  std::string bytes = bytes_;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (!Interesting(at)) continue;
    bytes[at] = static_cast<char>(~bytes_[at]);
    const std::string path = Write(bytes);
    bytes[at] = bytes_[at];
    const std::string text = GetFileVersionText(path);
    ASSERT_TRUE(std::regex_match(text, versionText)) << "byte " << at << ": " << text;
    Forget(path);
  }
}

TEST(ProgramVersion, IsFileVersion0001AndProductVersion1000) {
#ifndef KV_PROGRAM
  GTEST_SKIP() << "the window program is not part of this build";
#else
  const std::string path = BuiltBeside(KV_PROGRAM);
  EXPECT_EQ(GetFileVersionText(path), "0.0.0.1");
  const std::optional<platform::FixedFileInfo> info = FixedInfoOf(path);
  ASSERT_TRUE(info.has_value()) << path;
  EXPECT_EQ(info->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(info->dwProductVersionLS, 0x00000000u);
  EXPECT_EQ(info->dwFileType, 1u);  // an application
#endif
}

}  // namespace
