// Message boxes and the folder picker on Qt.
//
// The picker is a dialog of our own, not QFileDialog: Qt's dialog keeps the
// last folder, its history and its view in a settings file under the user's
// configuration folder and opens where it was last time, and this program
// reads and writes no settings. Ours shows the caption above a tree of
// folders, starts with nothing selected and nothing expanded, and lists a
// folder only when the user opens it.

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QSpacerItem>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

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

// Moves a dialog, keeping its size, so that it is centred on the full bounds
// of the screen the main window is on.
void CentreOnMainScreen(QWidget* dialog) {
  const auto forms = qt::VisibleForms();
  QScreen* screen = !forms.empty() ? forms.front()->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QSize outer = dialog->frameGeometry().size();
  const Rect place =
      rules::CentreOnMonitor(qt::FromQRect(screen->geometry()), outer.width(), outer.height());
  dialog->move(place.Left, place.Top);
}

// The width a window needs for its whole title: the text in the title bar's
// font, made bold as many window managers draw it, and room for the window's
// icon and up to three window buttons, each about as wide as the bar is high
// (some two lines of its text), with padding. Window managers cut a title
// that does not fit; Qt's own allowance (50 pixels) leaves "系统提示" cut.
int WidthForTitle(const QString& title) {
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  const QFontMetrics metrics(font);
  return metrics.horizontalAdvance(title) + 8 * metrics.height();
}

// ---- the folder picker ----------------------------------------------------------

// What each item of the tree holds besides its text.
constexpr int kPathRole = Qt::UserRole;        // the folder's path
constexpr int kListedRole = Qt::UserRole + 1;  // its sub-folders are in the tree

// Whether the picker can list a folder: readable and searchable for this
// process (access(2), which knows about root and ACLs). One that is not is
// shown closed and without an expand arrow; it is never opened, so it never
// causes an error box.
bool CanList(const QString& path) {
  const QFileInfo info(path);
  return info.isReadable() && info.isExecutable();
}

class FolderPicker : public QDialog {
 public:
  FolderPicker(QWidget* parent, const QString& caption) : QDialog(parent) {
    setObjectName(QString::fromLatin1(qt::kPickerName));
    // The program sets no title of its own, as the Windows browser keeps the
    // system's: this is Qt's own title for a folder chooser, from Qt's
    // translations (查找目录), or "Find Directory" where they are missing.
    setWindowTitle(QCoreApplication::translate("QFileDialog", "Find Directory"));
    setWindowModality(Qt::ApplicationModal);

    auto* instruction = new QLabel(caption, this);
    instruction->setObjectName(QString::fromLatin1(qt::kPickerInstructionName));
    instruction->setTextFormat(Qt::PlainText);
    instruction->setWordWrap(true);

    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QString::fromLatin1(qt::kPickerTreeName));
    tree_->setColumnCount(1);
    tree_->setHeaderHidden(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setUniformRowHeights(true);
    instruction->setBuddy(tree_);

    // OK and Cancel only: the picker chooses; it makes, renames and deletes
    // nothing, so there is no new-folder button.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QString::fromLatin1(qt::kPickerButtonsName));
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] { Choose(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(instruction);
    layout->addWidget(tree_, 1);
    layout->addWidget(buttons);
    resize(360, 420);

    // The top items: the user's home folder (on Linux the client and its
    // T0002 usually live in the hidden ~/.wine under it) and the root.
    const QString home = QDir::cleanPath(QDir::homePath());
    if (home != QDir::rootPath() && QFileInfo(home).isDir())
      AddFolder(nullptr, home, home, style()->standardIcon(QStyle::SP_DirHomeIcon));
    AddFolder(nullptr, QDir::rootPath(), QDir::rootPath(),
              style()->standardIcon(QStyle::SP_DriveHDIcon));
    QObject::connect(tree_, &QTreeWidget::itemExpanded, this,
                     [this](QTreeWidgetItem* item) { List(item); });
    // No current item either: a tree that gets the focus without one makes
    // its first item current, which looks chosen while OK does nothing.
    tree_->setCurrentIndex(QModelIndex());
  }

  // The folder chosen with OK: an existing folder, its path without a
  // trailing separator except for the root.
  const QString& Chosen() const { return chosen_; }

 protected:
  void showEvent(QShowEvent* e) override {
    QDialog::showEvent(e);
    if (centred_) return;
    centred_ = true;
    CentreOnMainScreen(this);
  }

 private:
  QTreeWidgetItem* AddFolder(QTreeWidgetItem* parent, const QString& text, const QString& path,
                             const QIcon& icon) {
    auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    item->setText(0, text);
    item->setIcon(0, icon);
    item->setData(0, kPathRole, path);
    // Whether a folder has sub-folders is known only once it is listed; until
    // then a folder that can be listed shows an arrow.
    const bool listable = CanList(path);
    item->setData(0, kListedRole, !listable);
    item->setChildIndicatorPolicy(listable ? QTreeWidgetItem::ShowIndicator
                                           : QTreeWidgetItem::DontShowIndicator);
    return item;
  }

  // Fills an item with its folder's sub-folders, hidden ones included, once,
  // when it is first opened. A folder whose listing fails or holds no folder
  // loses its arrow and stays closed; nothing is reported.
  void List(QTreeWidgetItem* item) {
    if (item->data(0, kListedRole).toBool()) return;
    item->setData(0, kListedRole, true);
    const QString path = item->data(0, kPathRole).toString();
    const QFileInfoList folders =
        QDir(path).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                                 QDir::Name | QDir::IgnoreCase | QDir::LocaleAware);
    const QIcon icon = style()->standardIcon(QStyle::SP_DirIcon);
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    for (const QFileInfo& folder : folders)
      AddFolder(item, folder.fileName(), prefix + folder.fileName(), icon);
    if (item->childCount() == 0) {
      item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
      item->setExpanded(false);
    }
  }

  // OK: without a selected folder it does nothing, as on Windows. A folder
  // that has gone since it was listed (or one whose name is not valid UTF-8
  // and so cannot be named) is not returned: its item is taken out of the
  // tree, nothing is selected, and the picker stays open.
  void Choose() {
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    if (selected.isEmpty()) return;
    QTreeWidgetItem* item = selected.front();
    const QString path = item->data(0, kPathRole).toString();
    if (!QFileInfo(path).isDir()) {
      delete item;
      tree_->clearSelection();
      tree_->setCurrentIndex(QModelIndex());
      return;
    }
    chosen_ = path;
    accept();
  }

  QTreeWidget* tree_ = nullptr;
  QString chosen_;
  bool centred_ = false;
};

}  // namespace

void ShowErrorMessage(std::string_view text, std::string_view title) {
  const QString caption = ToQ(title);
  QMessageBox box(QMessageBox::Critical, caption, ToQ(text), QMessageBox::Ok, OwnerWindow());
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  // A box sizes itself to its content when shown; a row across its layout as
  // wide as the title needs keeps the title whole. Never wider than the
  // screen.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    const QScreen* screen = box.screen();
    int width = WidthForTitle(caption);
    if (screen != nullptr) width = std::min(width, screen->availableGeometry().width());
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.exec();
}

std::optional<std::string> SelectDirectory(std::string_view caption) {
  FolderPicker picker(OwnerWindow(), ToQ(caption));
  if (picker.exec() != QDialog::Accepted || picker.Chosen().isEmpty()) return std::nullopt;
  return ToStd(QDir::toNativeSeparators(picker.Chosen()));
}

}  // namespace platform
