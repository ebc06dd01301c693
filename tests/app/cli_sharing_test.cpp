// Backups into a ROOT that share unchanged files with the last complete
// backup there: what is shared, what is copied, what the user is told, and
// that every backup stays whole, as a table of what users of such tools
// meet; then the prune, the restore and the window-less cases around it.
// Run in-process on both builds (CreateHardLinkW under Wine).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "maintenance/record.h"
#include "maintenance/sharing.h"
#include "platform/files.h"
#include "platform/record_files.h"
#include "platform/testing/faults.h"
#include "support/temp_tree.h"

namespace {

using maintenance::StoredHow;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const bool kWindows = platform::kPathSeparator == '\\';

struct Result {
  int code;
  std::string out, err;
};

Result Cli(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = RunCommandLine(args, out, err);
  return {code, out.str(), err.str()};
}

// The last line of standard output: the folder a backup made.
std::string LastLine(const std::string& out) {
  std::string text = out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// The files of the fixture, relative to T0002 and to each backup ('/'
// between names), with their first contents.
const std::map<std::string, std::string> kFiles = {
    {"blocknew/zxg.blk", "watch list"},
    {"blocknew/sub/inner.blk", "inner list"},
    {"user.ini", "[user]"},
};

std::string Native(const std::string& relative) {
  std::string path = relative;
  for (char& c : path)
    if (c == '/') c = platform::kPathSeparator;
  return path;
}

// A T0002 folder, and a ROOT holding a complete backup of it (the base),
// made by `backup --to` into a stamped folder: a full copy of its own.
struct Scene {
  TempDir dir;
  std::string source = dir / "T0002";
  std::string root = dir / "root";
  std::string base = root + Native("/20260101020000/");

  Scene() {
    for (const auto& [path, contents] : kFiles) WriteFile(source + Native("/" + path), contents);
    testsupport::MakeDirs(root);
    const Result made = Cli({"backup", "--from", source, "--to", base, "6", "12"});
    EXPECT_EQ(made.code, 0) << made.err;
  }
  std::string InSource(const std::string& relative) const {
    return source + Native("/" + relative);
  }
  std::string InBase(const std::string& relative) const { return base + Native(relative); }

  // A backup into ROOT; its folder, empty when it failed.
  Result BackupInto(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"backup", "--from", source, "--into", root};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("6");
    args.push_back("12");
    return Cli(args);
  }
};

platform::FileStatus Status(const std::string& path) {
  const std::optional<platform::FileStatus> status = platform::StatusOf(path);
  EXPECT_TRUE(status) << path;
  return status.value_or(platform::FileStatus{});
}

// Sets a file's modification time to that of `like`, as `touch -r` does.
void SameTimeAs(const std::string& path, const std::string& like) {
  std::filesystem::last_write_time(testsupport::ToPath(path),
                                   std::filesystem::last_write_time(testsupport::ToPath(like)));
}

enum class Fault { None, TooManyLinks, InputOutput, AtLinkLimit };

struct ShareCase {
  std::string name;
  std::function<void(Scene&)> change;  // between the base and the new backup
  std::vector<std::string> options;    // after --into ROOT
  Fault fault;
  std::set<std::string> copied;  // the files copied; every other one is shared
  std::string note;              // on standard error; "" for none
  bool baseVerifies;             // verify --backup of the base afterwards
  bool linuxOnly = false;
};

void PrintTo(const ShareCase& c, std::ostream* os) { *os << c.name; }

std::string Touched(Scene& s, const std::string& relative) {
  const std::string path = s.InSource(relative);
  std::filesystem::last_write_time(
      testsupport::ToPath(path),
      std::filesystem::last_write_time(testsupport::ToPath(path)) + std::chrono::seconds(5));
  return path;
}

const std::vector<ShareCase> kShareCases = {
    {"unchanged", [](Scene&) {}, {}, Fault::None, {}, "", true},
    {"one file changed",
     [](Scene& s) { WriteFile(s.InSource("blocknew/zxg.blk"), "another watch list"); },
     {},
     Fault::None,
     {"blocknew/zxg.blk"},
     "",
     true},
    // A tool that rewrites a file with the same size and puts its old time
    // back: only its change time tells.
    {"same size and time, other bytes",
     [](Scene& s) {
       const std::string path = s.InSource("blocknew/zxg.blk");
       WriteFile(s.dir / "old-time", "");
       SameTimeAs(s.dir / "old-time", path);
       WriteFile(path, "WATCH LIST");
       SameTimeAs(path, s.dir / "old-time");
     },
     {},
     Fault::None,
     {"blocknew/zxg.blk"},
     "",
     true,
     true},
    {"only its time changed",
     [](Scene& s) { Touched(s, "user.ini"); },
     {},
     Fault::None,
     {"user.ini"},
     "",
     true},
    {"only its time changed, by content",
     [](Scene& s) { Touched(s, "user.ini"); },
     {"--checksum"},
     Fault::None,
     {},
     "",
     true},
    {"by content, one file changed",
     [](Scene& s) { WriteFile(s.InSource("user.ini"), "[USER]"); },
     {"--checksum"},
     Fault::None,
     {"user.ini"},
     "",
     true},
    // Somebody edited a file inside the base: it is not carried on.
    {"a copy edited inside the base",
     [](Scene& s) { WriteFile(s.InBase("blocknew/zxg.blk"), "WATCH LIST"); },
     {},
     Fault::None,
     {"blocknew/zxg.blk"},
     "was changed since it was made: 1 file there no longer matches",
     false},
    {"a copy edited inside the base, by content",
     [](Scene& s) {
       const std::string path = s.InBase("blocknew/zxg.blk");
       WriteFile(s.dir / "old-time", "");
       SameTimeAs(s.dir / "old-time", path);
       WriteFile(path, "WATCH LIST");
       SameTimeAs(path, s.dir / "old-time");
     },
     {"--checksum"},
     Fault::None,
     {"blocknew/zxg.blk"},
     "was changed since it was made",
     false},
    {"a copy removed from the base",
     [](Scene& s) { std::filesystem::remove(testsupport::ToPath(s.InBase("user.ini"))); },
     {},
     Fault::None,
     {"user.ini"},
     "was changed since it was made",
     false},
    // A record of a version that kept no source fields shares nothing.
    {"a base without source fields",
     [](Scene& s) {
       const std::string record = s.base + "korvella-record.txt";
       std::istringstream in(ReadFile(record));
       std::string kept;
       for (std::string line; std::getline(in, line);)
         if (line.rfind("stored: ", 0) != 0) kept += line + "\n";
       WriteFile(record, kept);
     },
     {},
     Fault::None,
     {"blocknew/zxg.blk", "blocknew/sub/inner.blk", "user.ini"},
     "",
     true},
    {"a full copy asked for",
     [](Scene&) {},
     {"--full-copy"},
     Fault::None,
     {"blocknew/zxg.blk", "blocknew/sub/inner.blk", "user.ini"},
     "",
     true},
    {"links refused: too many",
     [](Scene&) {},
     {},
     Fault::TooManyLinks,
     {"blocknew/zxg.blk", "blocknew/sub/inner.blk", "user.ini"},
     "3 files could not be shared and were copied",
     true},
    {"links refused: input/output error",
     [](Scene&) {},
     {},
     Fault::InputOutput,
     {"blocknew/zxg.blk", "blocknew/sub/inner.blk", "user.ini"},
     "3 files could not be shared and were copied",
     true},
    // A copy with as many names as a file may get is copied again; the
    // others are still linked.
    {"a copy at the most links",
     [](Scene&) {},
     {},
     Fault::AtLinkLimit,
     {"user.ini"},
     "1 file of",
     true},
};

class Sharing : public ::testing::TestWithParam<ShareCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, Sharing, ::testing::ValuesIn(kShareCases),
                         [](const ::testing::TestParamInfo<ShareCase>& info) {
                           std::string name;
                           for (char c : info.param.name)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

TEST_P(Sharing, SharesWhatDidNotChangeAndCopiesTheRest) {
  const ShareCase& c = GetParam();
  if (c.linuxOnly && kWindows) GTEST_SKIP() << "the change time is Linux's";
  Scene scene;
  c.change(scene);
  // Names of the base's copy beside the backups, up to the most a file gets.
  const std::string crowd = scene.dir / "crowd";
  if (c.fault == Fault::AtLinkLimit) {
    testsupport::MakeDirs(crowd);
    const std::filesystem::path copy = testsupport::ToPath(scene.InBase("user.ini"));
    for (std::uint32_t n = Status(scene.InBase("user.ini")).links; n < platform::kMostLinks; ++n)
      std::filesystem::create_hard_link(copy, testsupport::ToPath(crowd) / std::to_string(n));
  }
  std::optional<platform::testing::RefusedLinks> refused;
  if (c.fault == Fault::TooManyLinks)
    refused.emplace(platform::testing::RefusedLinks::Why::TooManyLinks);
  if (c.fault == Fault::InputOutput)
    refused.emplace(platform::testing::RefusedLinks::Why::InputOutput);

  const Result made = scene.BackupInto(c.options);
  refused.reset();
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string backup = LastLine(made.out);
  if (c.note.empty())
    EXPECT_EQ(made.err, "");
  else
    EXPECT_NE(made.err.find(c.note), std::string::npos) << made.err;
  EXPECT_EQ(made.err.find('\n'), made.err.empty() ? std::string::npos : made.err.size() - 1)
      << "one note: " << made.err;

  const maintenance::RecordReading reading = maintenance::ReadRecord(backup);
  ASSERT_EQ(reading.status, maintenance::RecordStatus::Read) << reading.problem;
  const maintenance::BackupRecord& record = reading.record;
  EXPECT_EQ(record.state, maintenance::RecordState::Complete);
  ASSERT_EQ(record.files.size(), kFiles.size());
  std::uint64_t copiedBytes = 0;
  bool sharedAny = false;
  for (const maintenance::RecordedFile& file : record.files) {
    SCOPED_TRACE(file.path);
    const std::string path = backup + Native(file.path);
    EXPECT_EQ(ReadFile(path), ReadFile(scene.InSource(file.path)));
    const platform::FileStatus copy = Status(path);
    EXPECT_EQ(file.copyIdentity, copy.identity);
    EXPECT_TRUE(file.source.known);
    if (c.copied.count(file.path) != 0) {
      EXPECT_EQ(file.how, StoredHow::Copied);
      EXPECT_EQ(copy.links, 1u);
      copiedBytes += file.size;
    } else {
      // ext4, tmpfs and NTFS make no clones: each shared file is a link.
      EXPECT_NE(file.how, StoredHow::Copied);
      if (file.how == StoredHow::Linked) {
        EXPECT_EQ(copy.identity, Status(scene.InBase(file.path)).identity);
      }
      sharedAny = true;
    }
  }
  EXPECT_EQ(record.copiedBytes, copiedBytes);
  const bool fullCopy = c.options == std::vector<std::string>{"--full-copy"} ||
                        c.name == "a base without source fields";
  EXPECT_EQ(record.base, fullCopy ? "" : scene.base);
  EXPECT_EQ(sharedAny, c.copied.size() < kFiles.size());

  const Result whole = Cli({"verify", "--backup", backup});
  EXPECT_EQ(whole.code, 0) << whole.out << whole.err;
  const Result base = Cli({"verify", "--backup", scene.base});
  EXPECT_EQ(base.code, c.baseVerifies ? 0 : 1) << base.out << base.err;
  if (c.fault == Fault::AtLinkLimit) std::filesystem::remove_all(testsupport::ToPath(crowd));
}

// The newest backup is kept whole when --keep 1 removes the ones it
// shared files with: removing a backup removes its names only.
TEST(SharingAndKeep, TheKeptBackupVerifiesAfterItsBasesWent) {
  Scene scene;
  const Result shared = scene.BackupInto();
  ASSERT_EQ(shared.code, 0) << shared.err;
  WriteFile(scene.InSource("user.ini"), "[user] changed");
  const Result kept = scene.BackupInto({"--keep", "1"});
  ASSERT_EQ(kept.code, 0) << kept.err;
  const std::string backup = LastLine(kept.out);
  EXPECT_NE(kept.out.find("removed"), std::string::npos) << kept.out;
  const std::vector<platform::DirectoryEntry> left = platform::ReadDirectory(scene.root);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(scene.root + platform::kPathSeparator + left[0].name + platform::kPathSeparator,
            backup);
  const Result whole = Cli({"verify", "--backup", backup});
  EXPECT_EQ(whole.code, 0) << whole.out << whole.err;
  for (const auto& [path, contents] : kFiles) {
    EXPECT_EQ(Status(backup + Native(path)).links, 1u) << path;
    EXPECT_EQ(ReadFile(backup + Native(path)), ReadFile(scene.InSource(path)));
  }
}

// A backup that shares files with its base holds the base's lock shared for
// its whole run: another run's --keep leaves the base alone meanwhile, and
// removes it once the lock is given up.
TEST(SharingAndKeep, ABaseInUseIsNotPrunedUntilItsLockIsGivenUp) {
  Scene scene;
  std::unique_ptr<maintenance::Sharing> running =
      maintenance::Sharing::Open(scene.root, scene.source, {});
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(running->Base(), scene.base);
  const Result first = scene.BackupInto({"--keep", "1"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_TRUE(testsupport::IsDirectory(scene.base)) << first.out;
  EXPECT_EQ(first.out.find("removed"), std::string::npos) << first.out;

  running.reset();
  const Result second = scene.BackupInto({"--keep", "1"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_FALSE(testsupport::IsDirectory(scene.base)) << second.out;
  const Result whole = Cli({"verify", "--backup", LastLine(second.out)});
  EXPECT_EQ(whole.code, 0) << whole.out << whole.err;
}

// A restore from a shared backup, and its safety copy, write files of their
// own: the client may edit them without changing any backup.
TEST(SharingAndRestore, RestoredFilesAndTheSafetyCopyAreNoLinks) {
  Scene scene;
  const Result shared = scene.BackupInto();
  ASSERT_EQ(shared.code, 0) << shared.err;
  const std::string backup = LastLine(shared.out);
  ASSERT_GE(Status(backup + Native("user.ini")).links, 2u);

  for (const auto& [path, contents] : kFiles) WriteFile(scene.InSource(path), "edited");
  const std::string safety = scene.dir / "safety";
  testsupport::MakeDirs(safety);
  const Result restored =
      Cli({"restore", "--from", backup, "--to", scene.source, "--safety-into", safety, "6", "12"});
  ASSERT_EQ(restored.code, 0) << restored.out << restored.err;
  for (const auto& [path, contents] : kFiles) {
    SCOPED_TRACE(path);
    const std::string file = scene.InSource(path);
    EXPECT_EQ(ReadFile(file), contents);
    EXPECT_EQ(Status(file).links, 1u);
    EXPECT_NE(Status(file).identity, Status(backup + Native(path)).identity);
    WriteFile(file, "the client writes");
  }
  for (const platform::DirectoryEntry& entry : platform::ReadDirectory(safety))
    for (const auto& [path, contents] : kFiles) {
      const std::string file = safety + platform::kPathSeparator + entry.name + Native("/" + path);
      EXPECT_EQ(ReadFile(file), "edited") << file;
      EXPECT_EQ(Status(file).links, 1u) << file;
    }
  EXPECT_EQ(Cli({"verify", "--backup", backup}).code, 0);
  EXPECT_EQ(Cli({"verify", "--backup", scene.base}).code, 0);
}

// Only a backup into a ROOT shares: one typed with --to makes a full copy,
// also beside a base it could have shared with.
TEST(SharingOnlyInto, ABackupToATypedTargetIsAFullCopy) {
  Scene scene;
  const std::string typed = scene.root + Native("/20270101000000/");
  const Result made = Cli({"backup", "--from", scene.source, "--to", typed, "6", "12"});
  ASSERT_EQ(made.code, 0) << made.err;
  const maintenance::RecordReading reading = maintenance::ReadRecord(typed);
  ASSERT_EQ(reading.status, maintenance::RecordStatus::Read) << reading.problem;
  EXPECT_EQ(reading.record.base, "");
  ASSERT_EQ(reading.record.files.size(), kFiles.size());
  for (const maintenance::RecordedFile& file : reading.record.files) {
    EXPECT_EQ(file.how, StoredHow::Copied) << file.path;
    EXPECT_EQ(Status(typed + Native(file.path)).links, 1u) << file.path;
  }
}

// The list gives each backup's copied bytes beside its total.
TEST(SharingAndList, EachBackupShowsTheBytesItCopied) {
  Scene scene;
  WriteFile(scene.InSource("user.ini"), "[user] 2");
  const Result shared = scene.BackupInto();
  ASSERT_EQ(shared.code, 0) << shared.err;
  const std::string backup = LastLine(shared.out);
  std::uint64_t total = 0;
  for (const auto& [path, contents] : kFiles) total += ReadFile(scene.InSource(path)).size();
  const Result listed = Cli({"list", scene.root});
  ASSERT_EQ(listed.code, 0) << listed.err;
  const std::string line = listed.out.substr(0, listed.out.find('\n'));
  EXPECT_NE(line.find(std::to_string(total) + " bytes (8 copied)"), std::string::npos) << line;
  const Result json = Cli({"list", "--json", scene.root});
  EXPECT_NE(json.out.find("\"copied\": 8"), std::string::npos) << json.out;
}

}  // namespace
