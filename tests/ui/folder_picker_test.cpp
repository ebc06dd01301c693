// The folder picker and the message boxes of the Qt back end, on the real
// widgets: what the picker shows when it opens, choosing in its tree as a
// user would, OK without a folder, a folder that goes while it is open, one
// that cannot be listed, no settings read or written, Qt's own texts in
// Chinese (and English where Qt's translations are missing), and an error
// box wide enough for its title.
//
// A few cases run this program again for one test, as a child with its own
// environment (an empty home folder), as an unprivileged user, or in a mount
// namespace; the child does the picker's part and the parent checks what a
// child cannot see, such as what it left behind after it ended.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/testing/qt_driver.h"
#include "platform/testing/window_driver.h"
#include "support/other_user.h"
#include "support/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using platform::testing::BoxAnswerer;
using platform::testing::FolderShown;
using platform::testing::OpenPicker;
using platform::testing::PickerAnswerer;
using platform::testing::PickerWorker;
using testsupport::TempDir;

constexpr std::string_view kPickSource = "请选择源Korvella路径";
constexpr std::string_view kPickTarget = "请选择目标Korvella路径";
constexpr std::string_view kNoPathChosen = "没有选择路径";
constexpr std::string_view kMessageTitle = "系统提示";
// Set in a child run of this program: the part of the test it plays.
constexpr char kChildRole[] = "KV_PICKER_TEST_CHILD";

std::vector<std::string> Sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

// The home folder as the tree's top item shows it: $HOME without a trailing
// separator.
std::string Home() {
  const char* home = std::getenv("HOME");
  std::string path = home != nullptr ? home : "";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::vector<std::string> TopItems() {
  const std::string home = Home();
  if (home.empty() || home == "/") return {"/"};
  return {home, "/"};
}

bool IsRoot() { return std::system("test \"$(id -u)\" -eq 0") == 0; }

bool InChild(std::string_view role) {
  const char* value = std::getenv(kChildRole);
  return value != nullptr && role == value;
}

std::string Quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct ChildRun {
  int code = -1;
  std::string out, err;
  // The child ran its one test, and it passed.
  bool Passed() const { return code == 0 && out.find("[  PASSED  ] 1 test.") != std::string::npos; }
};

// Runs this program (or `program`, a copy of it) again for `test` only,
// playing `role`, with the environment changed by `env` (arguments of
// env(1)), inside `wrapper` (a command that runs the rest, or nothing).
// Output is kept in `dir`, which every user may write.
ChildRun RunChild(const std::string& test, std::string_view role, const std::string& env,
                  const std::string& wrapper, const TempDir& dir,
                  const std::string& program = platform::ExecutablePath()) {
  fs::permissions(testsupport::ToPath(dir.Path()), fs::perms::all);
  const std::string script = "env " + env + " " + std::string(kChildRole) + "=" +
                             std::string(role) + " " + Quoted(program) + " --gtest_filter=" + test +
                             " >" + Quoted(dir / "out") + " 2>" + Quoted(dir / "err") +
                             "; echo $? >" + Quoted(dir / "rc");
  const int status = std::system((wrapper + " sh -c " + Quoted(script)).c_str());
  ChildRun run;
  if (!testsupport::Exists(dir / "rc")) {
    ADD_FAILURE() << "the child did not run (status " << status << ")";
    return run;
  }
  run.code = std::stoi(testsupport::ReadFile(dir / "rc"));
  run.out = testsupport::ReadFile(dir / "out");
  run.err = testsupport::ReadFile(dir / "err");
  return run;
}

std::string CurrentTest() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

class FolderPicker : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { platform::testing::InitializeForTests(); }
};

// The caption is the text inside the dialog; the title is Qt's own for a
// folder chooser; OK and Cancel in Chinese and no other button; the home
// folder and the root at the top, nothing selected, nothing opened.
TEST_F(FolderPicker, OpensWithTheCaptionAboveAClosedTree) {
  for (std::string_view caption : {kPickSource, kPickTarget}) {
    SCOPED_TRACE(caption);
    PickerAnswerer picker(std::nullopt);
    EXPECT_EQ(platform::SelectDirectory(caption), std::nullopt);
    ASSERT_EQ(picker.Seen().size(), 1u);
    const auto& seen = picker.Seen()[0];
    EXPECT_EQ(seen.Instruction, caption);
    EXPECT_EQ(seen.Title, "查找目录");
    EXPECT_EQ(Sorted(seen.Buttons), Sorted({"确定", "取消"}));
    EXPECT_EQ(seen.TopItems, TopItems());
    EXPECT_TRUE(seen.NothingSelected);
    EXPECT_TRUE(seen.NothingExpanded);
  }
}

// Folders only, hidden ones too (the client's T0002 usually lives in the
// hidden ~/.wine); links to folders are folders; files and broken links are
// not shown.
TEST_F(FolderPicker, ShowsFoldersOnlyHiddenOnesToo) {
  TempDir dir;
  testsupport::MakeDirs(dir / ".wine/drive_c");
  testsupport::MakeDirs(dir / "用户");
  testsupport::MakeDirs(dir / "a b");
  testsupport::WriteFile(dir / "file.txt", "f");
  testsupport::WriteFile(dir / ".hidden.txt", "h");
  fs::create_directory_symlink(testsupport::ToPath(dir / "用户"),
                               testsupport::ToPath(dir / "link"));
  fs::create_symlink(testsupport::ToPath(dir / "missing"), testsupport::ToPath(dir / "broken"));

  FolderShown shown;
  FolderShown empty;
  FolderShown emptyAgain;
  PickerWorker picker([&](OpenPicker& p) {
    shown = p.Expand(dir.Path());
    empty = p.Expand(dir / "a b");
    emptyAgain = p.Expand(dir / "a b");
  });
  EXPECT_EQ(platform::SelectDirectory(kPickSource), std::nullopt);
  EXPECT_TRUE(shown.Found);
  EXPECT_TRUE(shown.Expandable);
  EXPECT_EQ(Sorted(shown.Children), Sorted({".wine", "a b", "link", "用户"}));
  // A folder without sub-folders loses its arrow once it is opened.
  EXPECT_TRUE(empty.Found);
  EXPECT_TRUE(empty.Expandable);
  EXPECT_TRUE(empty.Children.empty());
  EXPECT_TRUE(emptyAgain.Found);
  EXPECT_FALSE(emptyAgain.Expandable);
}

// The folder chosen in the tree comes back as its path, without a trailing
// separator except for the root.
TEST_F(FolderPicker, ReturnsTheFolderChosenInTheTree) {
  TempDir dir;
  testsupport::MakeDirs(dir / "用户/T0002");
  testsupport::MakeDirs(dir / ".wine/drive_c/Korvella/T0002");
  fs::create_directory_symlink(testsupport::ToPath(dir / "用户"),
                               testsupport::ToPath(dir / "link"));
  const std::string cases[] = {
      dir / "用户/T0002", dir / ".wine/drive_c/Korvella/T0002", dir / "link", dir.Path(), "/",
      TopItems().front(),
  };
  for (const std::string& folder : cases) {
    SCOPED_TRACE(folder);
    PickerAnswerer picker(folder);
    EXPECT_EQ(platform::SelectDirectory(kPickTarget), folder);
    EXPECT_EQ(picker.Seen().size(), 1u);
  }
}

// As on Windows, OK without a selected folder does nothing: the picker stays
// open and can still be used.
TEST_F(FolderPicker, OkWithNothingSelectedDoesNothing) {
  TempDir dir;
  bool openAfterOk = false;
  PickerWorker picker([&](OpenPicker& p) {
    p.PressOk();
    openAfterOk = p.IsOpen();
    if (p.Select(dir.Path())) p.PressOk();
  });
  EXPECT_EQ(platform::SelectDirectory(kPickSource), dir.Path());
  EXPECT_TRUE(openAfterOk);
}

// A folder that was removed after the tree showed it is not returned: OK
// takes it out of the tree and leaves the picker open.
TEST_F(FolderPicker, FolderGoneBeforeOkIsNotReturned) {
  TempDir dir;
  testsupport::MakeDirs(dir / "gone/inner");
  testsupport::MakeDirs(dir / "stays");
  {
    bool selected = false;
    bool openAfterOk = false;
    FolderShown after;
    PickerWorker picker([&](OpenPicker& p) {
      selected = p.Select(dir / "gone");
      fs::remove_all(testsupport::ToPath(dir / "gone"));
      p.PressOk();
      openAfterOk = p.IsOpen();
      after = p.Expand(dir.Path());
      p.PressCancel();
    });
    EXPECT_EQ(platform::SelectDirectory(kPickTarget), std::nullopt);
    EXPECT_TRUE(selected);
    EXPECT_TRUE(openAfterOk);
    EXPECT_EQ(after.Children, std::vector<std::string>{"stays"});
  }

  // The same folder made again is found again by a new picker.
  testsupport::MakeDirs(dir / "gone");
  PickerAnswerer again(dir / "gone");
  EXPECT_EQ(platform::SelectDirectory(kPickTarget), dir / "gone");
}

// A folder this user may not list shows closed and without an arrow, and
// nothing reports an error; it can still be chosen, as on Windows. Root
// lists every folder, so as root the test runs a copy of itself again as
// user nobody, from a folder that user reaches wherever the build lies.
TEST_F(FolderPicker, FolderThatCannotBeListedShowsWithoutArrow) {
  if (IsRoot()) {
    if (std::system("command -v setpriv >/dev/null") != 0)
      GTEST_SKIP() << "root lists every folder, and setpriv (util-linux) is missing";
    TempDir output;
    if (std::string why = testsupport::WhyOthersCannotReach(output.Path()); !why.empty())
      GTEST_SKIP() << "user nobody cannot reach the test's folders: " << why;
    const testsupport::ReachableCopies copies({platform::ExecutablePath()});
    if (!copies.WhyNot().empty())
      GTEST_SKIP() << "user nobody cannot run this program: " << copies.WhyNot();
    const ChildRun run = RunChild(
        CurrentTest(), "nobody", copies.Environment() + "HOME=/nonexistent",
        "cd " + Quoted(copies.Folder()) + " && setpriv --reuid=65534 --regid=65534 --clear-groups",
        output, copies.Of(platform::ExecutablePath()));
    EXPECT_TRUE(run.Passed()) << run.out << run.err;
    return;
  }
  TempDir dir;
  struct Case {
    std::string_view name;
    fs::perms perms;
    bool listable;
  };
  const Case cases[] = {
      {"none", fs::perms::none, false},
      {"read-only", fs::perms::owner_read, false},
      {"search-only", fs::perms::owner_exec, false},
      {"open", fs::perms::owner_all, true},
  };
  for (const Case& c : cases) testsupport::MakeDirs(dir / (std::string(c.name) + "/inner"));
  for (const Case& c : cases)
    fs::permissions(testsupport::ToPath(dir / std::string(c.name)), c.perms);

  std::vector<FolderShown> shown;
  BoxAnswerer boxes;
  PickerWorker picker([&](OpenPicker& p) {
    for (const Case& c : cases) shown.push_back(p.Expand(dir / std::string(c.name)));
    if (p.Select(dir / "none")) p.PressOk();
  });
  const auto chosen = platform::SelectDirectory(kPickSource);
  for (const Case& c : cases)
    fs::permissions(testsupport::ToPath(dir / std::string(c.name)), fs::perms::owner_all);

  EXPECT_EQ(chosen, dir / "none");
  EXPECT_TRUE(boxes.Seen().empty());
  ASSERT_EQ(shown.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(shown[i].Found);
    EXPECT_EQ(shown[i].Expandable, cases[i].listable);
    EXPECT_EQ(shown[i].Children,
              cases[i].listable ? std::vector<std::string>{"inner"} : std::vector<std::string>{});
  }
}

// The picker and the error box read and write no settings: a child run with
// an empty home and configuration folder (the cache, data and state folders
// falling back to the home folder) leaves both empty when it has ended,
// which is when Qt's own file dialog would have written its settings.
TEST_F(FolderPicker, ReadsAndWritesNoSettings) {
  if (InChild("settings")) {
    EXPECT_EQ(TopItems().size(), 2u) << "the child's home folder is a temporary one";
    TempDir dir;
    testsupport::MakeDirs(dir / "T0002");
    {
      FolderShown home;
      PickerWorker picker([&](OpenPicker& p) {
        home = p.Expand(Home());
        if (p.Select(dir / "T0002")) p.PressOk();
      });
      EXPECT_EQ(platform::SelectDirectory(kPickSource), dir / "T0002");
      ASSERT_EQ(picker.Seen().size(), 1u);
      EXPECT_EQ(picker.Seen()[0].TopItems, TopItems());
      EXPECT_TRUE(home.Found);
      EXPECT_TRUE(home.Children.empty());
    }
    {
      PickerAnswerer cancel(std::nullopt);
      EXPECT_EQ(platform::SelectDirectory(kPickTarget), std::nullopt);
    }
    BoxAnswerer boxes;
    platform::ShowErrorMessage(kNoPathChosen, kMessageTitle);
    EXPECT_EQ(boxes.Seen().size(), 1u);
    return;
  }
  TempDir home, config, output;
  const ChildRun run =
      RunChild(CurrentTest(), "settings",
               "-u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME HOME=" + Quoted(home.Path()) +
                   " XDG_CONFIG_HOME=" + Quoted(config.Path()),
               "", output);
  EXPECT_TRUE(run.Passed()) << run.out << run.err;
  EXPECT_EQ(testsupport::ListTree(home.Path()), std::vector<std::string>{});
  EXPECT_EQ(testsupport::ListTree(config.Path()), std::vector<std::string>{});
}

class ErrorBox : public FolderPicker {};

// The error box is at least as wide as its title needs in the title bar:
// the text and room for the window's icon and three buttons of 24 pixels.
// Its button reads 确定, whatever language the environment asks for: the
// cases run again in a child for each locale of the table.
TEST_F(ErrorBox, WideEnoughForItsWholeTitle) {
  struct Case {
    std::string_view text;
    std::string_view title;
  };
  const Case cases[] = {
      {kNoPathChosen, kMessageTitle},
      {"The specified path was not found.", "folder_picker_test"},
      {"x", "一个比框里的文字宽得多的很长很长的标题"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    BoxAnswerer boxes;
    platform::ShowErrorMessage(c.text, c.title);
    ASSERT_EQ(boxes.Seen().size(), 1u);
    const auto& box = boxes.Seen()[0];
    EXPECT_EQ(box.Title, c.title);
    EXPECT_EQ(box.Buttons, std::vector<std::string>{"确定"});
    EXPECT_GT(box.TitleWidth, 0);
    EXPECT_GE(box.Screen.Width, box.TitleWidth + 4 * 24 + 8);
  }
  if (InChild("locale")) return;

  // The environment's language settings, as env(1) takes them: none at all
  // (the C locale, as a service or a cron job has it), English, German.
  const std::string_view locales[] = {
      "LANG=C LC_ALL=C",
      "LANG=en_US.UTF-8 LANGUAGE=en_US:en",
      "LC_ALL=de_DE.UTF-8 LANGUAGE=de",
  };
  for (const std::string_view locale : locales) {
    SCOPED_TRACE(locale);
    TempDir output;
    const ChildRun run =
        RunChild(CurrentTest(), "locale",
                 "-u LANG -u LC_ALL -u LC_MESSAGES -u LANGUAGE " + std::string(locale), "", output);
    EXPECT_TRUE(run.Passed()) << run.out << run.err;
  }
}

// Without Qt's translations (here hidden under an empty folder in a mount
// namespace of its own) Qt's texts stay English and nothing is said about
// it.
TEST(QtTexts, EnglishWithoutAWordWhereTranslationsAreMissing) {
  if (InChild("english")) {
    BoxAnswerer boxes;
    platform::ShowErrorMessage(kNoPathChosen, kMessageTitle);
    ASSERT_EQ(boxes.Seen().size(), 1u);
    EXPECT_EQ(boxes.Seen()[0].Buttons, std::vector<std::string>{"OK"});
    PickerAnswerer picker(std::nullopt);
    EXPECT_EQ(platform::SelectDirectory(kPickSource), std::nullopt);
    ASSERT_EQ(picker.Seen().size(), 1u);
    EXPECT_EQ(picker.Seen()[0].Title, "Find Directory");
    EXPECT_EQ(Sorted(picker.Seen()[0].Buttons), Sorted({"OK", "Cancel"}));
    return;
  }
  if (!IsRoot()) GTEST_SKIP() << "needs root to hide Qt's translations in a mount namespace";
  if (std::system("command -v unshare >/dev/null") != 0)
    GTEST_SKIP() << "needs unshare (util-linux)";
  const std::string translations = platform::testing::QtTranslationsFolder();
  if (!testsupport::IsDirectory(translations))
    GTEST_SKIP() << "Qt's translations are not installed at all: " << translations;
  const std::string mount = "mount -t tmpfs kvnone " + Quoted(translations);
  if (std::system(("unshare -m sh -c " + Quoted(mount) + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "cannot mount here (needs CAP_SYS_ADMIN)";
  // Qt's one remark about a missing runtime folder kept out of the way.
  TempDir output, runtime;
  fs::permissions(testsupport::ToPath(runtime.Path()), fs::perms::owner_all);
  const ChildRun run =
      RunChild(CurrentTest(), "english", "XDG_RUNTIME_DIR=" + Quoted(runtime.Path()),
               "unshare -m sh -c " + Quoted(mount + " && \"$@\"") + " -", output);
  EXPECT_TRUE(run.Passed()) << run.out << run.err;
  // Nothing but the offscreen platform's own remark on fixed-size windows.
  std::string said = run.err;
  const std::string remark = "This plugin does not support propagateSizeHints()\n";
  for (std::size_t at; (at = said.find(remark)) != std::string::npos;)
    said.erase(at, remark.size());
  EXPECT_EQ(said, "");
}

}  // namespace
