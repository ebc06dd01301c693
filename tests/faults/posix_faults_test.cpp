// Real faults on Linux: a full disk (a small tmpfs), a read-only mount, and
// files an unprivileged user may not read. Each case runs the command-line
// program inside a private mount namespace or as user nobody, so nothing
// leaks out of the test. Needs root for mounts and for changing users; skips
// itself, saying why, where it cannot have them.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "maintenance/jobs.h"
#include "maintenance/record.h"
#include "platform/files.h"
#include "platform/record_files.h"
#include "support/other_user.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

constexpr int kCannotSetUp = 99;

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The command line run inside `wrapper`, with its output kept in `dir`.
struct CliRun {
  int code = -1;
  std::string out, err;
};

// Runs the command-line program from a shell, with its output kept in a
// folder of the test's own.
class CliInShell : public ::testing::Test {
 protected:
  // Runs `before` (shell), then the command line with `args`, in one shell.
  CliRun InShell(const std::string& before, const std::string& args) {
    return Run("sh -c " + Quoted(before + "\n" + Cli(args)));
  }

  std::string Cli(const std::string& args, const std::string& program = KV_CLI_PATH) {
    return Quoted(program) + " " + args + " >" + Quoted(output_ / "out") + " 2>" +
           Quoted(output_ / "err") + "; echo $? >" + Quoted(output_ / "rc") + "\n";
  }

  CliRun Run(const std::string& command) {
    int status = std::system(command.c_str());
    CliRun run;
    if (!Exists(output_ / "rc")) {
      ADD_FAILURE() << "did not run (status " << status << "): " << command;
      return run;
    }
    run.code = std::stoi(ReadFile(output_ / "rc"));
    run.out = ReadFile(output_ / "out");
    run.err = ReadFile(output_ / "err");
    return run;
  }

  TempDir dir_;
  TempDir output_;
};

class Faults : public CliInShell {
 protected:
  void SetUp() override {
    if (std::system("test \"$(id -u)\" -eq 0") != 0)
      GTEST_SKIP() << "needs root for mounts and setpriv";
    if (std::system("command -v unshare >/dev/null && command -v setpriv >/dev/null") != 0)
      GTEST_SKIP() << "needs unshare and setpriv (util-linux)";
    // Let user nobody reach and write the fixture folders.
    fs::permissions(testsupport::ToPath(dir_.Path()), fs::perms::all);
    fs::permissions(testsupport::ToPath(output_.Path()), fs::perms::all);
  }

  // Runs `setup` (shell), then the command line with `args`, in a private
  // mount namespace. Skips the test when `setup` fails.
  CliRun InNamespace(const std::string& setup, const std::string& args,
                     const std::string& after = "") {
    const std::string script =
        setup + " || exit " + std::to_string(kCannotSetUp) + "\n" + Cli(args) + after;
    return Run("unshare -m sh -c " + Quoted(script));
  }

  // Why user nobody cannot run the program on the fixture here; "" when it
  // can. Nobody runs a copy of the program (the build may lie in a folder
  // only its owner may enter) from the copy's folder.
  std::string NobodyCannotRun() {
    for (const std::string& folder : {dir_.Path(), output_.Path()})
      if (std::string why = testsupport::WhyOthersCannotReach(folder); !why.empty())
        return "user nobody cannot reach the test's folders: " + why;
    copies_ = std::make_unique<testsupport::ReachableCopies>(std::vector<std::string>{KV_CLI_PATH});
    if (!copies_->WhyNot().empty())
      return "user nobody cannot run the program: " + copies_->WhyNot();
    return "";
  }

  CliRun AsNobody(const std::string& args) {
    if (copies_ == nullptr) {
      ADD_FAILURE() << "NobodyCannotRun() was not asked first";
      return {};
    }
    return Run("cd " + Quoted(copies_->Folder()) +
               " && setpriv --reuid=65534 --regid=65534 --clear-groups sh -c " +
               Quoted(copies_->Environment() + Cli(args, copies_->Of(KV_CLI_PATH))));
  }

  std::unique_ptr<testsupport::ReachableCopies> copies_;
};

#define SKIP_UNLESS_NOBODY_CAN_RUN() \
  if (const std::string why = NobodyCannotRun(); !why.empty()) GTEST_SKIP() << why

#define SKIP_IF_NOT_SET_UP() \
  if (!Exists(output_ / "rc")) GTEST_SKIP() << "cannot mount here (needs CAP_SYS_ADMIN)"

TEST_F(Faults, FullDiskFailsTheBackupAndLeavesNoPartFile) {
  WriteFile(dir_ / "T0002/extdata/small.txt", "s");
  WriteFile(dir_ / "T0002/extdata/big.bin", std::string(3 << 20, 'x'));
  testsupport::MakeDirs(dir_ / "disk");
  const std::string disk = dir_ / "disk";
  CliRun run = InNamespace(
      "mount -t tmpfs -o size=1m kvfull " + Quoted(disk),
      "backup --from " + Quoted(dir_ / "T0002/") + " --to " + Quoted(disk + "/bak/") + " 10",
      "ls -A " + Quoted(disk + "/bak/extdata") + " >" + Quoted(output_ / "left") + "\n");
  SKIP_IF_NOT_SET_UP();
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err.rfind("Unable to write \"" + disk + "/bak/extdata/", 0), 0u) << run.err;
  EXPECT_NE(run.err.find(": No space left on device.\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "") << "the category is not reported";
  const std::string left = ReadFile(output_ / "left");
  EXPECT_EQ(left.find("big.bin"), std::string::npos)
      << "no half-written file under its final name: " << left;
  EXPECT_EQ(left.find(".kv-"), std::string::npos) << "no temporary file left: " << left;
}

// A backup into ROOT that does not fit removes nothing, and names the
// complete backups of its group there, which the user can remove by hand.
TEST_F(Faults, AFullRootRemovesNothingAndNamesTheCompleteBackupsOfTheGroup) {
  WriteFile(dir_ / "T0002/extdata/small.txt", "s");
  WriteFile(dir_ / "T0002/user.ini", "u");
  testsupport::MakeDirs(dir_ / "disk");
  const std::string disk = dir_ / "disk";
  const std::string from = Quoted(dir_ / "T0002/");
  CliRun run = InNamespace(
      "mount -t tmpfs -o size=1m kvfull " + Quoted(disk) + " && " + Quoted(KV_CLI_PATH) +
          " backup --from " + from + " --into " + Quoted(disk) + " 10 12 >/dev/null" +
          " && head -c 3145728 /dev/zero >" + Quoted(dir_ / "T0002/extdata/big.bin"),
      "backup --from " + from + " --into " + Quoted(disk) + " --keep 1 10 12",
      "ls -A " + Quoted(disk) + " >" + Quoted(output_ / "left") + "\n");
  SKIP_IF_NOT_SET_UP();
  EXPECT_EQ(run.code, 1);
  const std::string left = ReadFile(output_ / "left");
  // The earlier backup, and the failed one, which keeps what it copied.
  ASSERT_EQ(left.size(), 30u) << left;
  const std::string earlier = disk + "/" + left.substr(0, 14) + "/";
  const std::size_t full = run.err.find(": No space left on device.\n");
  ASSERT_NE(full, std::string::npos) << run.err;
  EXPECT_EQ(run.err.substr(run.err.find('\n', full) + 1),
            "nothing was removed from \"" + disk +
                "/\": --keep removes old backups only after a backup that completes; its "
                "complete backups of this source and selection, newest first: " +
                earlier + "\n");
}

// A safety copy that does not fit on its disk stops the restore before it
// writes anything, naming the copy and the reason, and leaves no part of
// the copy behind.
TEST_F(Faults, ASafetyCopyThatCannotBeMadeStopsTheRestore) {
  WriteFile(dir_ / "bak/extdata/big.bin", std::string(3 << 20, 'n'));
  WriteFile(dir_ / "T0002/extdata/big.bin", std::string(3 << 20, 'o'));
  testsupport::MakeDirs(dir_ / "disk");
  const std::string disk = dir_ / "disk";
  CliRun run = InNamespace("mount -t tmpfs -o size=1m kvfull " + Quoted(disk),
                           "restore --from " + Quoted(dir_ / "bak/") + " --to " +
                               Quoted(dir_ / "T0002/") + " --safety-into " + Quoted(disk) + " 10",
                           "ls -A " + Quoted(disk) + " >" + Quoted(output_ / "left") + "\n");
  SKIP_IF_NOT_SET_UP();
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("Unable to make the safety copy \"" + disk + "/"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("No space left on device.\n"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(output_ / "left"), "") << "no part of the safety copy is left";
  EXPECT_EQ(ReadFile(dir_ / "T0002/extdata/big.bin"), std::string(3 << 20, 'o'))
      << "nothing was restored";
}

TEST_F(Faults, ReadOnlyTargetFailsTheBackup) {
  WriteFile(dir_ / "T0002/user.ini", "u");
  testsupport::MakeDirs(dir_ / "ro/existing");
  const std::string ro = dir_ / "ro";
  const std::string mountRo = "mount --bind " + Quoted(ro) + " " + Quoted(ro) +
                              " && mount -o remount,bind,ro " + Quoted(ro);

  CliRun run = InNamespace(mountRo, "backup --from " + Quoted(dir_ / "T0002/") + " --to " +
                                        Quoted(ro + "/bak/") + " 12");
  SKIP_IF_NOT_SET_UP();
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Unable to create directory \"" + ro + "/bak/\": Read-only file system.\n");
  EXPECT_EQ(run.out, "");

  run = InNamespace(mountRo, "backup --from " + Quoted(dir_ / "T0002/") + " --to " +
                                 Quoted(ro + "/existing/") + " 12");
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Unable to back up into \"" + ro + "/existing/\": Read-only file system.\n")
      << "the target is named, not the record that would be written first";
  EXPECT_EQ(run.out, "");
}

TEST_F(Faults, ReadOnlyFolderFailsTheCleanupNamingTheFile) {
  WriteFile(dir_ / "T0002/scheme.dat", "s");
  WriteFile(dir_ / "T0002/kvlline.dat", "k");
  for (int i = 0; i < 40; ++i)
    WriteFile(dir_ / ("T0002/blocknew/" + std::to_string(i) + ".blk"), "b");
  // Deletes run in parallel, but the failure named is the first in listing
  // order, which is the order the folder returns its entries in.
  const std::string firstListed = testsupport::FromPath(
      fs::directory_iterator(testsupport::ToPath(dir_ / "T0002/blocknew"))->path());
  const std::string t = dir_ / "T0002";
  const std::string mountRo =
      "mount --bind " + Quoted(t) + " " + Quoted(t) + " && mount -o remount,bind,ro " + Quoted(t);

  CliRun run = InNamespace(mountRo, "cleanup --dest " + Quoted(t + "/") + " 2");
  SKIP_IF_NOT_SET_UP();
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Unable to delete \"" + t + "/kvlline.dat\": Read-only file system.\n");
  EXPECT_EQ(run.out, "") << "the category is not reported cleaned";

  run = InNamespace(mountRo, "cleanup --dest " + Quoted(t + "/") + " 6");
  EXPECT_EQ(run.err, "Unable to delete \"" + firstListed + "\": Read-only file system.\n");

  run = InNamespace(mountRo, "cleanup --dest " + Quoted(t + "/") + " 1 2");
  EXPECT_EQ(run.err,
            "Read-only file system.\ncategory 01 (配色方案): failed at \"" + t + "/scheme.dat\"\n")
      << "the strict delete gives the system's text, and the command line the category";
  EXPECT_TRUE(Exists(t + "/scheme.dat"));
  EXPECT_TRUE(Exists(t + "/kvlline.dat"));
}

TEST_F(Faults, SourceEqualToTargetInAFolderNobodyMayWriteIsNoFailure) {
  SKIP_UNLESS_NOBODY_CAN_RUN();
  WriteFile(dir_ / "T0002/user.ini", "u");
  fs::permissions(testsupport::ToPath(dir_ / "T0002"),
                  fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec);
  CliRun run = AsNobody("backup --from " + Quoted(dir_ / "T0002/") + " --to " +
                        Quoted(dir_ / "T0002/") + " 12");
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "提示：用户配置文件备份完成！\n提示：所选项目全部备份完成！\n");
  EXPECT_EQ(ReadFile(dir_ / "T0002/user.ini"), "u");
}

TEST_F(Faults, FolderThatCannotBeListedFailsTheJob) {
  SKIP_UNLESS_NOBODY_CAN_RUN();
  // Writable and searchable for all, but not readable: its files can be
  // reached by name, not listed.
  WriteFile(dir_ / "T0002/blocknew/a.blk", "a");
  WriteFile(dir_ / "T0002/s.cos", "s");
  const auto noRead = fs::perms::owner_write | fs::perms::owner_exec | fs::perms::group_write |
                      fs::perms::group_exec | fs::perms::others_write | fs::perms::others_exec;
  fs::permissions(testsupport::ToPath(dir_ / "T0002/blocknew"), noRead);
  fs::permissions(testsupport::ToPath(dir_ / "T0002"), noRead);

  CliRun run = AsNobody("cleanup --dest " + Quoted(dir_ / "T0002/") + " 6");
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err,
            "Unable to read directory \"" + (dir_ / "T0002/blocknew") + "\": Permission denied.\n");
  EXPECT_EQ(run.out, "") << "the category is not reported cleaned";
  EXPECT_TRUE(Exists(dir_ / "T0002/blocknew/a.blk"));

  run = AsNobody("backup --from " + Quoted(dir_ / "T0002/") + " --to " + Quoted(dir_ / "bak/") +
                 " 11");
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err,
            "Unable to read directory \"" + dir_.Path() + "/T0002\": Permission denied.\n");
  EXPECT_EQ(run.out, "") << "the category is not reported backed up";
}

// A complete backup of `source` made on this host, as its record says.
void WriteCompleteRecord(const std::string& folder, const std::string& source) {
  maintenance::BackupRecord record;
  record.state = maintenance::RecordState::Complete;
  record.host = platform::HostName();
  record.source = source;
  record.sourceIdentity = maintenance::SourceIdentity(source);
  record.selection = "12";
  record.started = "2024-01-01T08:00:00Z";
  WriteFile(folder + "/korvella-record.txt", maintenance::RecordText(record));
}

// A mount inside ROOT (a bind mount of a folder elsewhere, one inside an old
// backup): --keep refuses that folder whole and empties nothing outside
// ROOT; the other old backup goes.
TEST_F(Faults, KeepNeverEntersAMountInsideRoot) {
  WriteFile(dir_ / "T0002/user.ini", "user");
  const std::string source = dir_ / "T0002/";
  for (const char* stamp : {"20240101080000", "20240202080000", "20240303080000"}) {
    WriteFile(dir_ / ("root/" + std::string(stamp) + "/user.ini"), "old");
    WriteCompleteRecord(dir_ / ("root/" + std::string(stamp)), source);
  }
  WriteFile(dir_ / "share/data.dat", "on another mount");
  testsupport::MakeDirs(dir_ / "root/20240202080000/extdata");
  const std::string mounts = "mount --bind " + Quoted(dir_ / "share") + " " +
                             Quoted(dir_ / "root/20240101080000") + " && mount --bind " +
                             Quoted(dir_ / "share") + " " +
                             Quoted(dir_ / "root/20240202080000/extdata");
  WriteCompleteRecord(dir_ / "share", source);  // seen through the first mount as a backup
  CliRun run = InNamespace(mounts, "backup --from " + Quoted(source) + " --into " +
                                       Quoted(dir_ / "root") + " --keep 1 12");
  SKIP_IF_NOT_SET_UP();
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ReadFile(dir_ / "share/data.dat"), "on another mount");
  EXPECT_NE(run.out.find("kept " + (dir_ / "root/20240101080000/") + ": it holds the mount"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("kept " + (dir_ / "root/20240202080000/") + ": it holds the mount \"" +
                         (dir_ / "root/20240202080000/extdata") + "\""),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("removed " + (dir_ / "root/20240303080000/") +
                         " (complete, beyond the newest 1)"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(Exists(dir_ / "root/20240202080000/user.ini")) << "refused whole";
  EXPECT_FALSE(Exists(dir_ / "root/20240303080000"));
}

TEST_F(Faults, KeepRemovesTheUsersReadOnlyFoldersAndFilesOfAnOldBackup) {
  SKIP_UNLESS_NOBODY_CAN_RUN();
  // Root bypasses every mode bit: the user who owns the backups runs it.
  WriteFile(dir_ / "T0002/user.ini", "user");
  WriteFile(dir_ / "root/20240101080000/blocknew/sub/a.blk", "a");
  WriteFile(dir_ / "root/20240101080000/user.ini", "old");
  WriteCompleteRecord(dir_ / "root/20240101080000", dir_ / "T0002/");
  ASSERT_EQ(std::system(("chown -R 65534:65534 " + Quoted(dir_ / "root")).c_str()), 0);
  fs::permissions(testsupport::ToPath(dir_ / "root/20240101080000/blocknew/sub/a.blk"),
                  fs::perms::owner_read);
  fs::permissions(testsupport::ToPath(dir_ / "root/20240101080000/blocknew/sub"),
                  fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(testsupport::ToPath(dir_ / "root/20240101080000/blocknew"),
                  fs::perms::owner_read | fs::perms::owner_exec);

  CliRun run = AsNobody("backup --from " + Quoted(dir_ / "T0002/") + " --into " +
                        Quoted(dir_ / "root") + " --keep 1 12");
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("removed " + (dir_ / "root/20240101080000/")), std::string::npos)
      << run.out;
  EXPECT_FALSE(Exists(dir_ / "root/20240101080000"));
}

TEST_F(Faults, VerifyOfAFileThatCannotBeReadFailsNamingIt) {
  SKIP_UNLESS_NOBODY_CAN_RUN();
  WriteFile(dir_ / "T0002/user.ini", "user");
  WriteFile(dir_ / "T0002/extdata/a.dat", "a");
  WriteFile(dir_ / "bak/user.ini", "user");
  WriteFile(dir_ / "bak/extdata/a.dat", "a");
  fs::permissions(testsupport::ToPath(dir_ / "T0002/extdata/a.dat"), fs::perms::none);
  CliRun run = AsNobody("verify --backup " + Quoted(dir_ / "bak") + " --against " +
                        Quoted(dir_ / "T0002") + " 10 12");
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err,
            "Unable to read \"" + (dir_ / "T0002/extdata/a.dat") + "\": Permission denied.\n");
  EXPECT_EQ(run.out, "") << "no difference is claimed for what could not be read";
}

TEST_F(Faults, WithoutProcCopiesGoThroughNamedTemporaryFiles) {
  if (KV_SANITIZED) GTEST_SKIP() << "a sanitizer's run-time needs /proc, which this test hides";
  // /proc hidden, as in a bare chroot: unnamed files cannot be named, so the
  // copies are written under a temporary name and renamed.
  WriteFile(dir_ / "T0002/extdata/a.dat", "a");
  WriteFile(dir_ / "T0002/extdata/sub/b.dat", "b");
  WriteFile(dir_ / "T0002/user.ini", "new");
  WriteFile(dir_ / "bak/user.ini", "old");
  CliRun run =
      InNamespace("mount -t tmpfs kvnoproc /proc", "backup --from " + Quoted(dir_ / "T0002/") +
                                                       " --to " + Quoted(dir_ / "bak/") + " 10 12");
  SKIP_IF_NOT_SET_UP();
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ReadFile(dir_ / "bak/extdata/sub/b.dat"), "b");
  EXPECT_EQ(ReadFile(dir_ / "bak/user.ini"), "new");
  EXPECT_EQ(testsupport::ListBackup(dir_ / "bak"),
            (std::vector<std::string>{"extdata/", "extdata/a.dat", "extdata/sub/",
                                      "extdata/sub/b.dat", "user.ini"}))
      << "no temporary file is left";
}

TEST_F(Faults, UnreadableFileOrFolderFailsTheBackupNamingIt) {
  SKIP_UNLESS_NOBODY_CAN_RUN();
  WriteFile(dir_ / "T0002/user.ini", "secret");
  WriteFile(dir_ / "T0002/extdata/open.dat", "o");
  WriteFile(dir_ / "T0002/extdata/locked/inner.dat", "i");
  fs::permissions(testsupport::ToPath(dir_ / "T0002/user.ini"), fs::perms::none);
  fs::permissions(testsupport::ToPath(dir_ / "T0002/extdata/locked"), fs::perms::none);

  CliRun run = AsNobody("backup --from " + Quoted(dir_ / "T0002/") + " --to " +
                        Quoted(dir_ / "bak/") + " 12");
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Unable to copy \"" + (dir_ / "T0002/user.ini") + "\": Permission denied.\n");
  EXPECT_FALSE(Exists(dir_ / "bak/user.ini"));

  run = AsNobody("backup --from " + Quoted(dir_ / "T0002/") + " --to " + Quoted(dir_ / "bak/") +
                 " 10");
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Unable to read directory \"" + (dir_ / "T0002/extdata/locked") +
                         "\": Permission denied.\n");
  EXPECT_EQ(run.out, "");
}

// Backups where users carry them: a stick of each file system this machine
// can make, and a system disk to compare with. Each row mounts its disk at
// DISK inside the namespace; `unmount` takes it away again.
struct Disk {
  const char* name;
  const char* mount;    // shell, with $IMG (an image file) and $DISK
  const char* unmount;  // shell, run after the job
  bool ignoresCase;
};
constexpr Disk kDisks[] = {
    {"tmpfs", "mount -t tmpfs kvdisk \"$DISK\"", "umount \"$DISK\"", false},
    {"exFAT through FUSE on a loop device",
     "command -v mount.exfat-fuse >/dev/null && command -v mkfs.exfat >/dev/null &&"
     " truncate -s 64M \"$IMG\" && mkfs.exfat \"$IMG\" >/dev/null &&"
     " dev=$(losetup -f --show \"$IMG\") &&"
     " { mount.exfat-fuse \"$dev\" \"$DISK\" >/dev/null 2>&1 || { losetup -d \"$dev\"; false; }; }",
     "umount \"$DISK\"; losetup -d \"$dev\"", true},
};

class Sticks : public Faults, public ::testing::WithParamInterface<Disk> {
 protected:
  // Runs the command line with `args` onto the disk of this row, mounted at
  // `disk`; then `after` (shell) while it is still mounted.
  CliRun OnDisk(const std::string& disk, const std::string& args, const std::string& after) {
    testsupport::MakeDirs(disk);
    const std::string vars =
        "IMG=" + Quoted(output_ / "disk.img") + "; DISK=" + Quoted(disk) + "\n";
    return InNamespace(vars + GetParam().mount, args, after + "\n" + GetParam().unmount + "\n");
  }
};

INSTANTIATE_TEST_SUITE_P(Disks, Sticks, ::testing::ValuesIn(kDisks),
                         [](const ::testing::TestParamInfo<Disk>& info) {
                           return std::string(info.param.name).substr(0, 5) == "exFAT"
                                      ? std::string("exFAT")
                                      : std::string(info.param.name);
                         });

#define SKIP_IF_NO_DISK() \
  if (!Exists(output_ / "rc")) GTEST_SKIP() << "cannot make " << GetParam().name << " here"

// Every file arrives whole, with its time as exact as the file system keeps
// it (two seconds on FAT), whether or not it keeps modes; no temporary file
// stays.
TEST_P(Sticks, ABackupArrivesWholeWithItsTimes) {
  WriteFile(dir_ / "T0002/blocknew/zxg.blk", "block");
  WriteFile(dir_ / "T0002/extdata/sub/data.dat", std::string(300000, 'd'));
  WriteFile(dir_ / "T0002/user.ini", "config");
  ASSERT_EQ(::chmod((dir_ / "T0002/blocknew/zxg.blk").c_str(), 0444), 0);
  ASSERT_EQ(::chmod((dir_ / "T0002/extdata/sub/data.dat").c_str(), 0666), 0);
  ASSERT_EQ(std::system(("touch -d '2020-01-02 03:04:05' " + Quoted(dir_ / "T0002/user.ini") + " " +
                         Quoted(dir_ / "T0002/blocknew/zxg.blk"))
                            .c_str()),
            0);
  const std::string disk = dir_ / "disk";
  CliRun run = OnDisk(
      disk,
      "backup --from " + Quoted(dir_ / "T0002/") + " --to " + Quoted(disk + "/bak/") + " 6 10 12",
      "cd " + Quoted(disk + "/bak") +
          " && find . -type f -printf '%P %s %TY%Tm%Td%TH%TM%TS\\n' | sort >" +
          Quoted(output_ / "left") + " && cat blocknew/zxg.blk user.ini >" +
          Quoted(output_ / "data") + "; cd /");
  SKIP_IF_NO_DISK();
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ReadFile(output_ / "data"), "blockconfig");
  std::istringstream left(ReadFile(output_ / "left"));
  std::vector<std::string> names;
  for (std::string name, size, time; left >> name >> size >> time;) {
    names.push_back(name);
    if (name == "extdata/sub/data.dat") {
      EXPECT_EQ(size, "300000");
    }
    if (name == "user.ini" || name == "blocknew/zxg.blk") {
      // 2020-01-02 03:04:05 local time, to two seconds.
      const double seconds = std::stod(time.substr(12));
      EXPECT_EQ(time.substr(0, 12), "202001020304") << name;
      EXPECT_LT(std::abs(seconds - 5), 2.0) << name << " " << time;
    }
  }
  EXPECT_EQ(names,
            (std::vector<std::string>{"blocknew/zxg.blk", "extdata/sub/data.dat",
                                      "korvella-record.sha256", "korvella-record.txt", "user.ini"}))
      << "no temporary file stays";
}

// Names that differ only in case: both are copied where case counts; where
// it does not, the second fails the backup naming both, and the first stays
// as it was copied.
TEST_P(Sticks, NamesThatDifferOnlyInCaseFailWhereTheDiskIgnoresCase) {
  WriteFile(dir_ / "T0002/blocknew/A.blk", "upper");
  WriteFile(dir_ / "T0002/blocknew/a.blk", "lower");
  std::vector<std::string> order;  // as the walk meets them
  for (const auto& entry : fs::directory_iterator(testsupport::ToPath(dir_ / "T0002/blocknew")))
    order.push_back(entry.path().filename().string());
  const std::string disk = dir_ / "disk";
  CliRun run = OnDisk(
      disk, "backup --from " + Quoted(dir_ / "T0002/") + " --to " + Quoted(disk + "/bak/") + " 6",
      "ls " + Quoted(disk + "/bak/blocknew") + " >" + Quoted(output_ / "left") + "; cat " +
          Quoted(disk + "/bak/blocknew") + "/* >" + Quoted(output_ / "data"));
  SKIP_IF_NO_DISK();
  if (!GetParam().ignoresCase) {
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ReadFile(output_ / "left"), "A.blk\na.blk\n");
    return;
  }
  const std::string first = dir_ / ("T0002/blocknew/" + order[0]);
  const std::string second = dir_ / ("T0002/blocknew/" + order[1]);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Unable to copy \"" + second + "\": the target ignores case, and \"" + first +
                         "\" was copied there under the same name.\n");
  EXPECT_EQ(run.out, "") << "the category is not reported done";
  EXPECT_EQ(ReadFile(output_ / "left"), order[0] + "\n");
  EXPECT_EQ(ReadFile(output_ / "data"), ReadFile(first)) << "the first stays as it was copied";
}

// A stick pulled out while the backup copies from it (a lazy unmount, which
// leaves the mount point behind as an empty folder): the backup fails naming
// what went, and reports nothing more done. The backup lists its files into
// a pipe that the shell reads only up to the first file of the category
// until the stick is gone: the rest of the list is many times what a pipe
// holds, so the backup waits in the middle of the category, on any machine.
TEST_F(Faults, ASourcePulledOutFailsTheBackup) {
  const std::string stick = dir_ / "stick";
  testsupport::MakeDirs(stick);
  testsupport::MakeDirs(dir_ / "bak");
  const std::string out = output_ / "out";
  const std::string list = output_ / "list";
  const std::string script =
      "mount -t tmpfs kvstick " + Quoted(stick) + " || exit " + std::to_string(kCannotSetUp) +
      "\nmkdir " + Quoted(stick + "/extdata") + " && echo u >" + Quoted(stick + "/user.ini") +
      " && perl -e 'for (1..40000) { open my $f, \">\", \"$ARGV[0]/f$_-\" . (\"x\" x 40) . "
      "\".dat\" or die; print $f \"file $_\\n\" }' " +
      Quoted(stick + "/extdata") + " && mkfifo " + Quoted(list) + " || exit " +
      std::to_string(kCannotSetUp) + "\n" + Quoted(KV_CLI_PATH) + " backup --from " +
      Quoted(stick + "/") + " --to " + Quoted(dir_ / "bak/") + " -v 10 12 >" + Quoted(list) +
      " 2>" + Quoted(output_ / "err") +
      " & pid=$!\n"
      "exec 3<" +
      Quoted(list) + "\nwhile IFS= read -r line <&3; do printf '%s\\n' \"$line\" >>" + Quoted(out) +
      "; case \"$line\" in *extdata*) break ;; esac; done\n"
      "umount -l " +
      Quoted(stick) + "\ncat <&3 >>" + Quoted(out) + "\nwait $pid; echo $? >" +
      Quoted(output_ / "rc") + "\n";
  CliRun run = Run("unshare -m sh -c " + Quoted(script));
  SKIP_IF_NOT_SET_UP();
  EXPECT_EQ(run.code, 1) << run.err;
  EXPECT_EQ(run.err.rfind("Unable to read directory \"" + stick, 0), 0u) << run.err;
  EXPECT_NE(run.err.find("\": the folder went away while the job ran.\n"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.find("提示："), std::string::npos) << "nothing is reported done";
}

// A FIFO under the record's name, which a plain open for reading would wait
// on for ever (no writer comes): list, verify, a restore and a backup with
// --keep each end at once, calling that record unreadable, under a timeout
// that only a hang reaches.
TEST_F(CliInShell, ARecordThatIsAFifoHangsNothing) {
  WriteFile(dir_ / "T0002/user.ini", "user");
  const std::string backup = dir_ / "root/20240101080000";
  WriteFile(backup + "/user.ini", "old");
  ASSERT_EQ(std::system(("mkfifo " + Quoted(backup + "/korvella-record.txt")).c_str()), 0);
  const std::string unreadable = "its record cannot be read: Unable to read \"" + backup +
                                 "/korvella-record.txt\": Not a regular file.\n";
  const struct {
    std::string args;
    int code;
    std::string out, err;  // parts of them
  } runs[] = {
      {"list " + Quoted(dir_ / "root"), 0, "unreadable", ""},
      {"verify --backup " + Quoted(backup), 1, "",
       "Unable to verify \"" + backup + "/\": " + unreadable},
      {"restore --from " + Quoted(backup) + " --to " + Quoted(dir_ / "T0002") +
           " --no-safety-copy all",
       1, "", "Unable to restore from \"" + backup + "/\": " + unreadable},
      {"backup --from " + Quoted(dir_ / "T0002") + " --into " + Quoted(dir_ / "root") +
           " --keep 1 12",
       0, "", ""},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.args);
    const CliRun run = Run("sh -c " + Quoted("timeout -s KILL 60 " + Cli(r.args)));
    EXPECT_EQ(run.code, r.code) << run.err;
    EXPECT_NE(run.out.find(r.out), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(r.err), std::string::npos) << run.err;
  }
  EXPECT_EQ(ReadFile(backup + "/user.ini"), "old") << "--keep leaves it";
}

// The walk holds one folder open at a time: a tree deeper than the number of
// files the process may open is copied whole.
TEST_F(CliInShell, DepthDoesNotDependOnTheOpenFileLimit) {
  std::string deep = "T0002/blocknew";
  for (int level = 0; level < 300; ++level) deep += "/d";
  WriteFile(dir_ / (deep + "/deepest.blk"), "deep");
  WriteFile(dir_ / "T0002/blocknew/d/d/d/near.blk", "near");
  CliRun run = InShell("ulimit -n 64 || exit 99", "backup --from " + Quoted(dir_ / "T0002/") +
                                                      " --to " + Quoted(dir_ / "bak/") + " 6");
  ASSERT_NE(run.code, 99) << "cannot lower the open-file limit here";
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(ReadFile(dir_ / ("bak" + deep.substr(5) + "/deepest.blk")), "deep");
  EXPECT_EQ(ReadFile(dir_ / "bak/blocknew/d/d/d/near.blk"), "near");
}

// Run as root on a folder a user controls, a backup must not turn the user's
// set-user-ID file into a set-user-ID-root one.
TEST_F(Faults, CopiesNeverCarrySetUserOrGroupIdBits) {
  WriteFile(dir_ / "T0002/user.ini", "u");
  WriteFile(dir_ / "T0002/dlls/tool.dll", "t");
  WriteFile(dir_ / "T0002/dlls/group.dll", "g");
  for (const auto& [file, mode] : {std::pair{"T0002/user.ini", 06755},
                                   {"T0002/dlls/tool.dll", 04755},
                                   {"T0002/dlls/group.dll", 02750}}) {
    ASSERT_EQ(::chown((dir_ / file).c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((dir_ / file).c_str(), static_cast<mode_t>(mode)), 0);
  }
  CliRun run = InShell(
      ":", "backup --from " + Quoted(dir_ / "T0002/") + " --to " + Quoted(dir_ / "bak/") + " 8 12");
  ASSERT_EQ(run.code, 0) << run.err;
  for (const auto& [file, mode] : {std::pair{"bak/user.ini", 0755},
                                   {"bak/dlls/tool.dll", 0755},
                                   {"bak/dlls/group.dll", 0750}}) {
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / file).c_str(), &st), 0) << file;
    EXPECT_EQ(st.st_mode & 07777, static_cast<mode_t>(mode)) << file;
  }
}

// "Done" means on disk: the backup syncs the target's file system once, after
// the last copy is in place and before its record says complete, which is
// before the closing message is written. The only fsyncs are the record's
// last replacement and its folder's: the hashes go to disk with the sync.
TEST_F(Faults, TheBackupSyncsOnceAfterTheLastCopyAndBeforeTheClosingMessage) {
  if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "needs strace";
  WriteFile(dir_ / "T0002/user.ini", "u");
  for (int i = 0; i < 20; ++i) WriteFile(dir_ / ("T0002/pad/" + std::to_string(i) + ".pad"), "p");
  const std::string trace = output_ / "trace";
  // (LeakSanitizer cannot work under ptrace; the other sanitizer runs have it.)
  CliRun run = Run(
      "ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o " + Quoted(trace) +
      " -e trace=syncfs,fsync,fdatasync,sync,linkat,rename,renameat,renameat2,write " +
      Cli("backup --from " + Quoted(dir_ / "T0002/") + " --to " + Quoted(dir_ / "bak/") + " 7 12"));
  ASSERT_EQ(run.code, 0) << run.err;
  std::vector<std::string> lines;
  {
    std::istringstream in(ReadFile(trace));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  std::ptrdiff_t lastCopy = -1, sync = -1, closing = -1, syncs = 0, others = 0, complete = -1;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const bool record = line.find("korvella-record.") != std::string::npos;
    if (record && line.find("rename") != std::string::npos)
      complete = static_cast<std::ptrdiff_t>(i);
    else if (line.find("linkat(") != std::string::npos || line.find("rename") != std::string::npos)
      lastCopy = static_cast<std::ptrdiff_t>(i);
    if (line.find("syncfs(") != std::string::npos) {
      sync = static_cast<std::ptrdiff_t>(i);
      ++syncs;
    }
    if (line.find("fsync(") != std::string::npos || line.find("fdatasync(") != std::string::npos)
      ++others;
    if (line.find("write(1,") != std::string::npos) closing = static_cast<std::ptrdiff_t>(i);
  }
  ASSERT_NE(lastCopy, -1) << "no copy seen in the trace";
  EXPECT_EQ(syncs, 1) << "one syncfs, not one per file";
  EXPECT_EQ(others, 2) << "no fsync per file, only the record's";
  EXPECT_GT(sync, lastCopy) << lines[static_cast<std::size_t>(std::max<std::ptrdiff_t>(sync, 0))];
  EXPECT_GT(complete, sync) << "the record says complete once the copies are on disk";
  EXPECT_LT(complete, closing) << "the closing message is written after the record";
  EXPECT_NE(run.out.find("提示：所选项目全部备份完成！"), std::string::npos);
}

}  // namespace
