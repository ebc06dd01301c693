#include "ui/Main.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "maintenance/jobs.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "ui/MainLayout.h"
#include "ui/version_text.h"

namespace {

using namespace layout;

using BoxName = std::string_view CategoryBox::*;

// The check boxes of one page, from the layout's table. std::array of a
// control (which can be neither copied nor made empty) is built in one
// aggregate initialisation, element by element, hence the index sequence.
template <std::size_t... I>
std::array<platform::TCheckBox, sizeof...(I)> MakeCategoryBoxes(platform::TWinControl* groupBox,
                                                                BoxName name,
                                                                std::index_sequence<I...>) {
  return {platform::TCheckBox(
      groupBox,
      ControlLayout{kCategoryBoxes[I].*name, kCategoryBoxes[I].Bounds,
                    maintenance::Categories()[I].Caption, kCategoryBoxes[I].TabOrder})...};
}

std::array<platform::TCheckBox, maintenance::kCategoryCount> MakeCategoryBoxes(
    platform::TWinControl* groupBox, BoxName name) {
  return MakeCategoryBoxes(groupBox, name, std::make_index_sequence<maintenance::kCategoryCount>());
}

// Megabytes (of 10^6 bytes) with one decimal, whatever the locale: "812.4 MB".
std::string Megabytes(std::uint64_t bytes) {
  const std::uint64_t tenths = (bytes + 50'000) / 100'000;
  return std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10) + " MB";
}

// What the window hears from a job: each status text replaces the status
// line; while a category takes a while, the line counts the files it has
// done and their megabytes, under the category's check-box caption; in between the window
// handles its messages, as a job's.
//
// A job that fails puts back the last status text its own steps wrote (or
// what the line showed before the job) before the error box shows: a count
// of files must not read as a job still going, nor as work that finished.
class StatusLine final : public maintenance::JobListener {
 public:
  StatusLine(platform::TStatusBar& bar, const ProgressWords& words)
      : bar_(bar), words_(words), lastStatus_(bar.PanelText(0)) {}

  void Status(const std::string& text) override {
    lastStatus_ = text;
    Show(text);
  }

  void JobFailed() { Show(lastStatus_); }

  void Progress(int number, std::uint64_t files, std::uint64_t bytes) override {
    const std::string_view caption =
        maintenance::Categories()[static_cast<std::size_t>(number - 1)].Caption;
    std::string text(words_.Doing);
    text += caption;
    text += "（";
    text += words_.Done;
    text += " " + std::to_string(files) + " ";
    text += kProgressFiles;
    text += "，" + Megabytes(bytes) + "）";
    Show(text);
  }

  bool WantsIdle() const override { return true; }
  void Idle() override { platform::Application().ProcessMessages(); }

 private:
  void Show(const std::string& text) {
    bar_.SetPanelText(0, text);
    bar_.Repaint();
  }

  platform::TStatusBar& bar_;
  const ProgressWords& words_;
  std::string lastStatus_;
};

// Runs a job of the window; when it fails, the status line is put back
// before the failure goes on to the error box.
void RunWindowJob(platform::TForm& form, StatusLine& status, const std::function<void()>& job) {
  try {
    form.RunAsJob(job);
  } catch (...) {
    status.JobFailed();
    throw;
  }
}

// A folder typed without its final separator is used as the folder: the box
// shows the prefix the job uses, and still counts as typed.
void ShowPrefix(platform::TEdit& edit, const std::string& prefix) {
  if (edit.Text() == prefix) return;
  const bool typed = edit.Modified();
  edit.SetText(prefix);
  edit.SetModified(typed);
}

}  // namespace

TFormMain::TFormMain()
    : TForm(kFormName, kClientWidth, kClientHeight, kFormCaption),
      RzPage(this, kRzPage),
      TabSheet3(&RzPage, kTabSheet3.Name, kTabSheet3.Caption, kTabSheet3.TabVisible),
      TabSheet4(&RzPage, kTabSheet4.Name, kTabSheet4.Caption, kTabSheet4.TabVisible),
      TabSheet5(&RzPage, kTabSheet5.Name, kTabSheet5.Caption, kTabSheet5.TabVisible),
      TabSheet1(&RzPage, kTabSheet1.Name, kTabSheet1.Caption, kTabSheet1.TabVisible),
      GBox11(&TabSheet4, kGBox11),
      Btn1From(&GBox11, kBtn1From, [this] { Btn1FromClick(); }),
      Btn1To(&GBox11, kBtn1To, [this] { Btn1ToClick(); }),
      Ed1From(&GBox11, kEd1From),
      Ed1To(&GBox11, kEd1To),
      GBox12(&TabSheet4, kGBox12),
      CBox1(MakeCategoryBoxes(&GBox12, &CategoryBox::BackupName)),
      Btn1SelectAll(&TabSheet4, kBtn1SelectAll, [this] { Btn1SelectAllClick(); }),
      Btn1SelectNone(&TabSheet4, kBtn1SelectNone, [this] { Btn1SelectNoneClick(); }),
      Btn1Action(&TabSheet4, kBtn1Action, [this] { Btn1ActionClick(); }),
      GBox31(&TabSheet1, kGBox31),
      Btn3Dest(&GBox31, kBtn3Dest, [this] { Btn3DestClick(); }),
      Ed3Dest(&GBox31, kEd3Dest),
      GBox32(&TabSheet1, kGBox32),
      CBox3(MakeCategoryBoxes(&GBox32, &CategoryBox::CleanupName)),
      Btn3Action(&TabSheet1, kBtn3Action, [this] { Btn3ActionClick(); }),
      Btn3SelectAll(&TabSheet1, kBtn3SelectAll, [this] { Btn3SelectAllClick(); }),
      Btn3SelectNone(&TabSheet1, kBtn3SelectNone, [this] { Btn3SelectNoneClick(); }),
      StatusBar(this, kStatusBarName) {
  // The layout leaves the cleanup page in front; showing the window brings
  // the backup page forward.
  RzPage.SetActivePage(&TabSheet1);
  OnShow = [this] { FormShow(); };
}

void TFormMain::FormShow() {
  const std::string exe = platform::ExecutablePath();
  SetCaption(std::string(kTitlePrefix) + GetFileVersionText(exe));
  // The folder is made by the first backup into it, not here.
  Ed1To.SetText(maintenance::NewBackupTarget(maintenance::DefaultBackupFolder()));
  StatusBar.SetPanelText(0, kStartHint);
  RzPage.SetActivePage(&TabSheet4);
}

void TFormMain::Btn1SelectAllClick() {
  for (auto& box : CBox1) box.SetChecked(true);
}

void TFormMain::Btn1SelectNoneClick() {
  for (auto& box : CBox1) box.SetChecked(false);
}

void TFormMain::Btn3SelectAllClick() {
  for (auto& box : CBox3) box.SetChecked(true);
}

void TFormMain::Btn3SelectNoneClick() {
  for (auto& box : CBox3) box.SetChecked(false);
}

void TFormMain::Btn1ActionClick() {
  maintenance::CategorySet chosen;
  for (std::size_t i = 0; i < CBox1.size(); ++i) chosen.set(i, CBox1[i].Checked());
  StatusLine status(StatusBar, kBackupProgress);
  RunWindowJob(*this, status, [&] {
    ShowPrefix(Ed1From, maintenance::SourcePrefix(Ed1From.Text()));
    // Every backup into the target the program made gets a folder of its
    // own, claimed with an exclusive create (which can mean waiting for the
    // next second); a source that would fail the backup (a folder that is
    // not there, one that holds none of the chosen files) fails before it
    // is made, and a claimed folder that the backup then wrote nothing into
    // (a later check failed, or it was stopped) is removed again. A target
    // the user typed is used as typed and merged into.
    maintenance::JobOptions options = JobOptions;
    if (const auto folder = maintenance::BackupTargetFolder(Ed1To.Text());
        folder && !Ed1To.Modified()) {
      maintenance::CheckBackupSource(Ed1From.Text(), chosen, JobOptions);
      Ed1To.SetText(maintenance::ClaimBackupTarget(*folder, true, &status));
      options.claimedTarget = true;
    } else {
      ShowPrefix(Ed1To, maintenance::TargetPrefix(Ed1To.Text()));
    }
    maintenance::Backup(Ed1From.Text(), Ed1To.Text(), chosen, status, options);
  });
}

void TFormMain::Btn3ActionClick() {
  maintenance::CategorySet chosen;
  for (std::size_t i = 0; i < CBox3.size(); ++i) chosen.set(i, CBox3[i].Checked());
  StatusLine status(StatusBar, kCleanupProgress);
  auto result = maintenance::CleanupResult::Done;
  RunWindowJob(*this, status, [&] {
    ShowPrefix(Ed3Dest, maintenance::SourcePrefix(Ed3Dest.Text()));
    result = maintenance::Cleanup(Ed3Dest.Text(), chosen, status, JobOptions);
  });
  // Its message box comes once the job is over and the window takes input again.
  if (result == maintenance::CleanupResult::Refused)
    platform::ShowErrorMessage(maintenance::kNoPathChosen, kMessageTitle);
}

void TFormMain::Btn1FromClick() {
  if (const auto directory = platform::SelectDirectory(kPickSource))
    Ed1From.SetText(*directory + platform::kPathSeparator);
  else
    platform::ShowErrorMessage(maintenance::kNoPathChosen, kMessageTitle);
}

void TFormMain::Btn1ToClick() {
  if (const auto directory = platform::SelectDirectory(kPickTarget))
    Ed1To.SetText(maintenance::NewBackupTarget(*directory + platform::kPathSeparator));
  else
    platform::ShowErrorMessage(maintenance::kNoPathChosen, kMessageTitle);
}

void TFormMain::Btn3DestClick() {
  if (const auto directory = platform::SelectDirectory(kPickTarget))
    Ed3Dest.SetText(*directory + platform::kPathSeparator);
  else
    platform::ShowErrorMessage(maintenance::kNoPathChosen, kMessageTitle);
}
