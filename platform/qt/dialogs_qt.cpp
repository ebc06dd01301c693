// Message boxes and the folder picker on Qt.

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>

#include "platform/common/window_rules.h"
#include "platform/dialogs.h"
#include "platform/qt/native_qt.h"

namespace platform {

namespace {

using qt::ToQ;
using qt::ToStd;

// The window that owns a box: the active one, else the open modal one, else
// the main form.
QWidget* OwnerWindow() {
  if (QWidget* w = QApplication::activeWindow()) return w;
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  const auto forms = qt::VisibleForms();
  return forms.empty() ? nullptr : forms.front();
}

// The folder dialog, centred on the full bounds of the screen the main
// window is on when it opens.
class FolderDialog : public QFileDialog {
 public:
  FolderDialog(QWidget* parent, const QString& caption) : QFileDialog(parent, caption) {}

 protected:
  void showEvent(QShowEvent* e) override {
    QFileDialog::showEvent(e);
    if (centred_) return;
    centred_ = true;
    const auto forms = qt::VisibleForms();
    QScreen* screen = !forms.empty() ? forms.front()->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QSize outer = frameGeometry().size();
    const Rect place =
        rules::CentreOnMonitor(qt::FromQRect(screen->geometry()), outer.width(), outer.height());
    move(place.Left, place.Top);
  }

 private:
  bool centred_ = false;
};

}  // namespace

void ShowErrorMessage(std::string_view text, std::string_view title) {
  QMessageBox box(QMessageBox::Critical, ToQ(title), ToQ(text), QMessageBox::Ok, OwnerWindow());
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.exec();
}

std::optional<std::string> SelectDirectory(std::string_view caption) {
  // Qt's own dialog, not the desktop's: the same on every desktop, and it
  // follows the application's modality.
  FolderDialog dialog(OwnerWindow(), ToQ(caption));
  dialog.setFileMode(QFileDialog::Directory);
  // Read-only: the picker chooses; it makes, renames and deletes nothing.
  dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog |
                    QFileDialog::ReadOnly);
  dialog.setWindowModality(Qt::ApplicationModal);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty() || chosen.first().isEmpty()) return std::nullopt;
  // cleanPath drops a trailing separator and keeps the root as "/".
  return ToStd(QDir::toNativeSeparators(QDir::cleanPath(chosen.first())));
}

}  // namespace platform
