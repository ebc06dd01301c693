// Real faults for the jobs on Linux, each in a child process of its own: a
// dry run against a target that may not be written (another user's folder,
// a read-only bind mount in a private mount namespace) and a source file
// that may not be read fails as the real run fails, and writes nothing. And
// where an installed program's default backups go: a copy of this program
// run as user nobody from a folder root owns. Needs root; skips itself,
// saying why, where it cannot change users or mount.

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "maintenance/jobs.h"
#include "platform/files.h"
#include "support/other_user.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ListTree;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Run as a copy of this program placed elsewhere (DefaultBackupFolder's test
// below), the program only writes where its default backups would go into
// the file this names, and ends.
const bool kReportedDefaultFolder = [] {
  if (const char* out = std::getenv("KV_REPORT_DEFAULT_BACKUP_FOLDER")) {
    std::ofstream(out) << maintenance::DefaultBackupFolder();
    std::_Exit(0);
  }
  return false;
}();

constexpr uid_t kNobody = 65534;

// How the child process is set up before the job: "" when done, otherwise
// why it could not be.
using ChildSetUp = std::function<std::string()>;

std::string BecomeNobody() {
  if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
      ::setresuid(kNobody, kNobody, kNobody) != 0)
    return std::string("cannot become nobody: ") + std::strerror(errno);
  return "";
}

// `folder` becomes a read-only bind mount of itself, in a mount namespace of
// the child's own.
ChildSetUp ReadOnlyMount(const std::string& folder) {
  return [folder] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
      return std::string("cannot mount here: ") + std::strerror(errno);
    return std::string();
  };
}

struct ChildRun {
  std::string skipped;  // why the child could not be set up
  std::string failure;  // what the job raised, as the error box shows it
};

// Runs `job` in a child process after `setUp`.
ChildRun InChild(const ChildSetUp& setUp, const std::function<void()>& job) {
  int fds[2];
  if (::pipe(fds) != 0) return {"no pipe", ""};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string report;
    if (std::string why = setUp(); !why.empty()) {
      report = "S" + why;
    } else {
      report = "R";
      try {
        job();
      } catch (const std::exception& e) {
        report += platform::ErrorBoxText(e);
      }
    }
    for (std::size_t done = 0; done < report.size();) {
      const ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    std::_Exit(0);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[512];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (report.empty()) return {"the child reported nothing", ""};
  if (report[0] == 'S') return {report.substr(1), ""};
  return {"", report.substr(1)};
}

class JobFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to change users and to mount";
    // User nobody reaches the fixture, and may read what it holds.
    fs::permissions(testsupport::ToPath(dir_.Path()),
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec);
    if (std::string why = testsupport::WhyOthersCannotReach(dir_.Path()); !why.empty())
      GTEST_SKIP() << "user nobody cannot reach the test's folder: " << why;
  }
  TempDir dir_;
};

TEST_F(JobFaults, DryRunFailsWhereTheRealRunFails) {
  const std::string d = dir_.Path();
  struct Case {
    std::string name;
    ChildSetUp setUp;
    std::string source;
    std::string target;
    maintenance::CategorySet chosen;
    std::string failure;
  };
  WriteFile(dir_ / "T0002/user.ini", "u");
  WriteFile(dir_ / "T0002/blocknew/b.blk", "b");
  WriteFile(dir_ / "secret/user.ini", "s");
  fs::permissions(testsupport::ToPath(dir_ / "secret/user.ini"), fs::perms::owner_read);
  MakeDirs(dir_ / "open");  // anybody's to write
  fs::permissions(testsupport::ToPath(dir_ / "open"), fs::perms::all);
  MakeDirs(dir_ / "rootonly");  // root's, 0755: nobody may not write it
  MakeDirs(dir_ / "ro");
  const maintenance::CategorySet kUserIni(1u << 11), kBlocknew(1u << 5);
  const std::vector<Case> cases = {
      {"a file nobody may not read", BecomeNobody, d + "/secret", d + "/open/out", kUserIni,
       "Unable to copy \"" + d + "/secret/user.ini\": Permission denied."},
      {"a target folder nobody may not write", BecomeNobody, d + "/T0002", d + "/rootonly",
       kUserIni, "Unable to back up into \"" + d + "/rootonly/\": Permission denied."},
      {"a new target in a folder nobody may not write", BecomeNobody, d + "/T0002",
       d + "/rootonly/new", kUserIni,
       "Unable to create directory \"" + d + "/rootonly/new/\": Permission denied."},
      {"a category folder in a folder nobody may not write", BecomeNobody, d + "/T0002",
       d + "/rootonly", kBlocknew,
       "Unable to back up into \"" + d + "/rootonly/\": Permission denied."},
      {"a target folder on a read-only mount", ReadOnlyMount(d + "/ro"), d + "/T0002", d + "/ro",
       kUserIni, "Unable to back up into \"" + d + "/ro/\": Read-only file system."},
      {"a new target on a read-only mount", ReadOnlyMount(d + "/ro"), d + "/T0002", d + "/ro/new",
       kUserIni, "Unable to create directory \"" + d + "/ro/new/\": Read-only file system."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = ListTree(d);
    maintenance::JobOptions dry;
    dry.dryRun = true;
    struct Quiet final : maintenance::JobListener {
      void Status(const std::string&) override {}
    };
    const ChildRun dryRun = InChild(c.setUp, [&] {
      Quiet quiet;
      maintenance::Backup(c.source, c.target, c.chosen, quiet, dry);
    });
    if (!dryRun.skipped.empty()) GTEST_SKIP() << dryRun.skipped;
    EXPECT_EQ(dryRun.failure, c.failure) << "the dry run";
    EXPECT_EQ(ListTree(d), before) << "the dry run wrote nothing";
    const ChildRun realRun = InChild(c.setUp, [&] {
      Quiet quiet;
      maintenance::Backup(c.source, c.target, c.chosen, quiet);
    });
    EXPECT_EQ(realRun.failure, c.failure) << "the real run";
  }
}

// The program's default target: a copy of this program in a folder named
// bin, or in one it may not write, run as user nobody, backs up into
// nobody's documents; one in a folder of the user's, into its own folder.
// Nothing is made at start.
TEST_F(JobFaults, DefaultBackupFolderOfAnInstalledProgram) {
  const std::string d = dir_.Path();
  const std::string home = d + "/home";
  struct Case {
    std::string name;
    std::string programFolder;  // root's unless "mine"
    std::string userDirsFile;   // where user-dirs.dirs is written, or ""
    std::string userDirs;       // its contents
    bool xdgConfigHome;         // XDG_CONFIG_HOME names its folder
    bool documents;             // ~/Documents is a folder
    std::string expected;
  };
  const std::string tail = "/Korvella数据备份/";
  const std::vector<Case> cases = {
      {"bin, no user-dirs.dirs, no Documents", "bin", "", "", false, false, home + tail},
      {"bin, no user-dirs.dirs, Documents", "bin", "", "", false, true, home + "/Documents" + tail},
      {"bin, XDG_CONFIG_HOME's user-dirs.dirs", "bin", d + "/config/user-dirs.dirs",
       "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n"
       "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n",
       true, true, home + "/文档" + tail},
      {"a folder nobody may not write, ~/.config/user-dirs.dirs", "opt/kv",
       home + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"/srv/my docs/\"\n", false, true,
       "/srv/my docs" + tail},
      {"a folder of the user's", "mine", "", "", false, true, d + "/mine/"},
  };
  const std::string self = platform::ExecutablePath();
  // What this program loads from a folder nobody cannot reach (the build
  // may lie in a private folder) is found beside a copy of it.
  const testsupport::ReachableCopies copies({self});
  if (!copies.WhyNot().empty())
    GTEST_SKIP() << "user nobody cannot run this program: " << copies.WhyNot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove_all(testsupport::ToPath(d + "/bin"), ignored);
    fs::remove_all(testsupport::ToPath(d + "/opt"), ignored);
    fs::remove_all(testsupport::ToPath(d + "/mine"), ignored);
    fs::remove_all(testsupport::ToPath(home), ignored);
    fs::remove_all(testsupport::ToPath(d + "/config"), ignored);
    const std::string folder = d + "/" + c.programFolder;
    MakeDirs(folder);
    MakeDirs(home);
    if (c.documents) MakeDirs(home + "/Documents");
    if (!c.userDirsFile.empty()) WriteFile(c.userDirsFile, c.userDirs);
    fs::copy_file(testsupport::ToPath(self), testsupport::ToPath(folder + "/program"));
    if (c.programFolder == "mine") {
      ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0) << std::strerror(errno);
    }
    MakeDirs(d + "/report");
    fs::permissions(testsupport::ToPath(d + "/report"), fs::perms::all);
    const std::string report = d + "/report/default";
    std::string command = "cd / && setpriv --reuid=65534 --regid=65534 --clear-groups env -i " +
                          copies.Environment() + "HOME='" + home +
                          "' KV_REPORT_DEFAULT_BACKUP_FOLDER='" + report + "' ";
    if (c.xdgConfigHome) command += "XDG_CONFIG_HOME='" + d + "/config' ";
    command += "'" + folder + "/program'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(ReadFile(report), c.expected);
    if (c.expected.ends_with(tail)) {
      EXPECT_FALSE(testsupport::Exists(c.expected)) << "made by the backup, not at start";
    }
  }
}

}  // namespace
