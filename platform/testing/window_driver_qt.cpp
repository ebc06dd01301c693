// The test driver on Qt: watches for the message boxes and the folder
// picker the program opens, reads what they show and answers them through
// their own buttons and tree.

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <memory>
#include <set>

#include "platform/qt/native_qt.h"
#include "platform/testing/qt_driver.h"
#include "platform/testing/window_driver.h"

namespace platform::testing {

namespace {

using qt::ToQ;
using qt::ToStd;

// Sees every window of a kind appear and answers it once it is up, from the
// event loop the modal window runs (the show event comes before Qt has made
// the window modal, so the answer is queued).
class DialogWatcher : public QObject {
 public:
  DialogWatcher(std::function<bool(QWidget*)> wants, std::function<void(QWidget*)> answer)
      : wants_(std::move(wants)), answer_(std::move(answer)) {
    QApplication::instance()->installEventFilter(this);
  }
  ~DialogWatcher() override { QApplication::instance()->removeEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::Show || !watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    if (!w->isWindow() || !wants_(w)) return false;
    QPointer<QWidget> window(w);
    QTimer::singleShot(0, this, [this, window] {
      if (window != nullptr && window->isVisible()) answer_(window);
    });
    return false;
  }

 private:
  std::function<bool(QWidget*)> wants_;
  std::function<void(QWidget*)> answer_;
};

// Which windows a modal window blocks now: Qt's way of disabling the other
// windows of the application while a modal box is open. Watched from the
// start, so that a box opened later is seen blocking them.
class BlockWatcher : public QObject {
 public:
  BlockWatcher() { QApplication::instance()->installEventFilter(this); }
  bool Blocked(const QWidget* w) const { return blocked_.count(w) != 0; }

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::WindowBlocked) blocked_.insert(watched);
    if (e->type() == QEvent::WindowUnblocked || e->type() == QEvent::Destroy)
      blocked_.erase(watched);
    return false;
  }

 private:
  std::set<const QObject*> blocked_;
};

BlockWatcher* g_blockWatcher = nullptr;

// Whether every form of the application other than `dialog` is blocked by it.
bool FormsBlocked(const QWidget* dialog) {
  bool any = false;
  for (qt::FormWidget* form : qt::VisibleForms()) {
    if (form == dialog) continue;
    if (g_blockWatcher == nullptr || !g_blockWatcher->Blocked(form)) return false;
    any = true;
  }
  return any && QApplication::activeModalWidget() == dialog;
}

// A rectangle in Qt's device-independent pixels in the device pixels of the
// widget's screen.
Rect ToDevicePixels(const QRect& logical, const QWidget* onScreenOf) {
  const qreal ratio = onScreenOf != nullptr ? onScreenOf->devicePixelRatioF() : 1.0;
  return Rect{qRound(logical.left() * ratio), qRound(logical.top() * ratio),
              qRound(logical.width() * ratio), qRound(logical.height() * ratio)};
}

// The texts of the visible buttons among a window's children, left to right
// as they are shown.
std::vector<std::string> ButtonTexts(const QWidget* window) {
  QList<QAbstractButton*> buttons = window->findChildren<QAbstractButton*>();
  buttons.erase(std::remove_if(buttons.begin(), buttons.end(),
                               [](const QAbstractButton* b) { return !b->isVisible(); }),
                buttons.end());
  const auto x = [window](const QAbstractButton* b) { return b->mapTo(window, QPoint(0, 0)).x(); };
  std::stable_sort(
      buttons.begin(), buttons.end(),
      [&x](const QAbstractButton* a, const QAbstractButton* b) { return x(a) < x(b); });
  std::vector<std::string> texts;
  for (const QAbstractButton* b : buttons) texts.push_back(ToStd(b->text()));
  return texts;
}

// How wide a window's title is in the title bar's font (bold, as window
// managers often draw it), in device pixels.
int TitleWidthOf(const QWidget* window) {
  QFont font = QApplication::font("QMdiSubWindowTitleBar");
  font.setBold(true);
  return qRound(QFontMetrics(font).horizontalAdvance(window->windowTitle()) *
                window->devicePixelRatioF());
}

}  // namespace

struct BoxAnswerer::State {
  std::vector<BoxSeen> seen;
  std::unique_ptr<DialogWatcher> watcher;
  std::function<std::string()> look;
};

BoxAnswerer::BoxAnswerer(std::function<std::string()> look) : state_(new State) {
  InitializeForTests();
  State* state = state_;
  state->look = std::move(look);
  state->watcher = std::make_unique<DialogWatcher>(
      [](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
      [state](QWidget* w) {
        auto* box = static_cast<QMessageBox*>(w);
        const QList<QAbstractButton*> buttons = box->buttons();
        BoxSeen seen;
        seen.Title = ToStd(box->windowTitle());
        seen.Text = ToStd(box->text());
        seen.Buttons = ButtonTexts(box);
        seen.ErrorIcon = box->icon() == QMessageBox::Critical;
        seen.OkButtonOnly =
            buttons.size() == 1 && box->standardButton(buttons.front()) == QMessageBox::Ok;
        seen.OwnerDisabled = FormsBlocked(box);
        seen.Screen = ToDevicePixels(box->frameGeometry(), box);
        seen.TitleWidth = TitleWidthOf(box);
        seen.Cursor = CursorShown();
        if (state->look) seen.WhileOpen = state->look();
        state->seen.push_back(seen);
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        if (ok == nullptr) ok = box->escapeButton();
        if (ok != nullptr)
          ok->click();
        else
          box->reject();
      });
}

BoxAnswerer::~BoxAnswerer() { delete state_; }

const std::vector<BoxSeen>& BoxAnswerer::Seen() const { return state_->seen; }

// ---- folder picker --------------------------------------------------------------

namespace {

// The program's folder picker and its parts, found by their object names.
class QtPicker : public OpenPicker {
 public:
  static bool Is(const QWidget* w) {
    return w->objectName() == QLatin1String(qt::kPickerName) && qobject_cast<const QDialog*>(w) &&
           Tree(w) != nullptr;
  }

  explicit QtPicker(QWidget* dialog)
      : dialog_(static_cast<QDialog*>(dialog)),
        tree_(Tree(dialog)),
        buttons_(dialog->findChild<QDialogButtonBox*>(QLatin1String(qt::kPickerButtonsName))) {}

  PickerSeen Look() const {
    PickerSeen seen;
    if (auto* label = dialog_->findChild<QLabel*>(QLatin1String(qt::kPickerInstructionName)))
      seen.Instruction = ToStd(label->text());
    seen.Title = ToStd(dialog_->windowTitle());
    seen.Buttons = ButtonTexts(dialog_);
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
      seen.TopItems.push_back(ToStd(tree_->topLevelItem(i)->text(0)));
    // No item current either: the current item is drawn marked, as if chosen.
    seen.NothingSelected = tree_->selectedItems().isEmpty() && !tree_->currentIndex().isValid();
    seen.NothingExpanded = true;
    for (QTreeWidgetItemIterator it(tree_); *it != nullptr; ++it)
      if ((*it)->isExpanded()) seen.NothingExpanded = false;
    seen.Screen = ToDevicePixels(dialog_->frameGeometry(), dialog_);
    const auto forms = qt::VisibleForms();
    QScreen* screen = !forms.empty() ? forms.front()->screen() : dialog_->screen();
    if (screen != nullptr) seen.Monitor = ToDevicePixels(screen->geometry(), dialog_);
    seen.OwnerDisabled = FormsBlocked(dialog_);
    return seen;
  }

  FolderShown Expand(const std::string& path) override {
    FolderShown shown;
    const QModelIndex index = Reach(path);
    if (!index.isValid()) return shown;
    shown.Found = true;
    shown.Expandable = tree_->model()->hasChildren(index);
    if (shown.Expandable) ClickArrow(index);
    QAbstractItemModel* model = tree_->model();
    for (int row = 0; row < model->rowCount(index); ++row)
      shown.Children.push_back(ToStd(model->index(row, 0, index).data().toString()));
    return shown;
  }

  bool Select(const std::string& path) override {
    const QModelIndex index = Reach(path);
    if (!index.isValid()) return false;
    // As a click on the item: it becomes the current and only selected one.
    tree_->scrollTo(index);
    tree_->setCurrentIndex(index);
    return tree_->selectionModel()->isSelected(index);
  }

  void PressOk() override { Press(QDialogButtonBox::Ok); }
  void PressCancel() override { Press(QDialogButtonBox::Cancel); }
  bool IsOpen() const override { return dialog_ != nullptr && dialog_->isVisible(); }

 private:
  static QTreeWidget* Tree(const QWidget* dialog) {
    return dialog->findChild<QTreeWidget*>(QLatin1String(qt::kPickerTreeName));
  }

  void ClickArrow(const QModelIndex& index) {
    if (!tree_->isExpanded(index)) tree_->expand(index);
    QCoreApplication::processEvents();
  }

  // The item of `path`, reached from the top item whose text is the longest
  // leading part of it, then folder by folder by the names the tree shows,
  // opening each on the way. Invalid when a folder on the way is not shown.
  QModelIndex Reach(const std::string& path) {
    const QString target = QDir::cleanPath(ToQ(path));
    QAbstractItemModel* model = tree_->model();
    QModelIndex top;
    QString topPath;
    for (int row = 0; row < model->rowCount(); ++row) {
      const QModelIndex item = model->index(row, 0);
      const QString text = item.data().toString();
      const QString prefix = text.endsWith(QLatin1Char('/')) ? text : text + QLatin1Char('/');
      if ((target == text || target.startsWith(prefix)) && text.size() > topPath.size()) {
        top = item;
        topPath = text;
      }
    }
    if (!top.isValid()) return {};
    QModelIndex at = top;
    for (const QString& name :
         target.mid(topPath.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
      if (model->hasChildren(at)) ClickArrow(at);
      QModelIndex next;
      for (int row = 0; row < model->rowCount(at) && !next.isValid(); ++row)
        if (model->index(row, 0, at).data().toString() == name) next = model->index(row, 0, at);
      if (!next.isValid()) return {};
      at = next;
    }
    return at;
  }

  void Press(QDialogButtonBox::StandardButton which) {
    if (!IsOpen()) return;
    QPushButton* button = buttons_ != nullptr ? buttons_->button(which) : nullptr;
    if (button != nullptr)
      button->click();
    else if (which == QDialogButtonBox::Cancel)
      dialog_->reject();
  }

  QPointer<QDialog> dialog_;
  QTreeWidget* tree_;
  QDialogButtonBox* buttons_;
};

// Watches for pickers and hands each to `work`. Stays where it was made:
// the watcher refers to it.
struct PickerWatch {
  std::vector<PickerSeen> seen;
  std::function<void(OpenPicker&)> work;
  std::unique_ptr<DialogWatcher> watcher;

  explicit PickerWatch(std::function<void(OpenPicker&)> w) : work(std::move(w)) {
    InitializeForTests();
    watcher = std::make_unique<DialogWatcher>(&QtPicker::Is, [this](QWidget* dialog) {
      // A user sees the picker once it is active and its tree has the focus
      // (which may change what the tree shows marked).
      QPointer<QWidget> alive(dialog);
      for (QDeadlineTimer until(2000);
           alive != nullptr && !until.hasExpired() && QApplication::activeWindow() != dialog;)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      if (alive == nullptr || !alive->isVisible()) return;
      QtPicker picker(dialog);
      seen.push_back(picker.Look());
      work(picker);
      picker.PressCancel();
    });
  }
  PickerWatch(const PickerWatch&) = delete;
  PickerWatch& operator=(const PickerWatch&) = delete;
};

}  // namespace

struct PickerAnswerer::State {
  PickerWatch watch;
};

// Chooses a folder as a user would: down the tree to it, select, OK. One
// that is not shown is cancelled.
PickerAnswerer::PickerAnswerer(std::optional<std::string> choose)
    : state_(new State{PickerWatch([choose = std::move(choose)](OpenPicker& picker) {
        if (choose && picker.Select(*choose))
          picker.PressOk();
        else
          picker.PressCancel();
      })}) {}

PickerAnswerer::~PickerAnswerer() { delete state_; }

const std::vector<PickerSeen>& PickerAnswerer::Seen() const { return state_->watch.seen; }

struct PickerWorker::State {
  PickerWatch watch;
};

PickerWorker::PickerWorker(std::function<void(OpenPicker&)> work)
    : state_(new State{PickerWatch(std::move(work))}) {}

PickerWorker::~PickerWorker() { delete state_; }

const std::vector<PickerSeen>& PickerWorker::Seen() const { return state_->watch.seen; }

std::string QtTranslationsFolder() {
  return ToStd(QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

void InitializeForTests() {
  if (QApplication::instance() == nullptr) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "kv-tests";
    static char* argv[] = {name, nullptr};
    Application().Initialize(argc, argv);
  }
  if (g_blockWatcher == nullptr) g_blockWatcher = new BlockWatcher;  // lives as long as the program
}

void TypeText(TEdit& edit, std::string_view text) {
  auto* line = static_cast<QLineEdit*>(edit.native()->widget.data());
  line->setFocus();
  line->selectAll();
  for (const QChar c : ToQ(text)) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(line, &press);
    QApplication::sendEvent(line, &release);
  }
}

std::vector<std::string> VisibleTabCaptions(const TRzPageControl& pages) {
  std::vector<std::string> captions;
  auto* tabs = static_cast<QTabWidget*>(pages.native()->widget.data());
  if (tabs == nullptr) return captions;
  QTabBar* bar = tabs->tabBar();
  for (int i = 0; i < bar->count(); ++i)
    if (bar->isTabVisible(i)) captions.push_back(ToStd(bar->tabText(i)));
  return captions;
}

// ---- timers, queued input, focus and cursor --------------------------------------

struct RepeatingTimer::State {
  QTimer timer;
};

RepeatingTimer::RepeatingTimer(std::chrono::milliseconds interval, std::function<void()> tick)
    : state_(new State) {
  InitializeForTests();
  QObject::connect(&state_->timer, &QTimer::timeout, &state_->timer, std::move(tick));
  state_->timer.start(interval);
}

RepeatingTimer::~RepeatingTimer() { delete state_; }

namespace {

// An event that counts itself among those not yet delivered: Qt deletes a
// posted event once it has been delivered, or dropped by a filter.
template <typename Event>
class Counted : public Event {
 public:
  template <typename... Args>
  explicit Counted(std::shared_ptr<int> count, Args&&... args)
      : Event(std::forward<Args>(args)...), count_(std::move(count)) {
    ++*count_;
  }
  ~Counted() override { --*count_; }

 private:
  std::shared_ptr<int> count_;
};

// The window the window system hands the input of a control's form to.
QWindow* WindowOf(const TControl& control) {
  QWidget* w = control.native()->widget.data();
  return w != nullptr ? w->window()->windowHandle() : nullptr;
}

}  // namespace

struct QueuedInput::State {
  std::shared_ptr<int> pending = std::make_shared<int>(0);
};

QueuedInput::QueuedInput() : state_(new State) {}

QueuedInput::~QueuedInput() { delete state_; }

void QueuedInput::Click(const TButton& button) {
  QWidget* w = button.native()->widget.data();
  QWindow* window = WindowOf(button);
  if (w == nullptr || window == nullptr) return;
  const QPointF inWindow = w->mapTo(w->window(), w->rect().center());
  const QPointF global = w->mapToGlobal(w->rect().center());
  QCoreApplication::postEvent(
      window, new Counted<QMouseEvent>(state_->pending, QEvent::MouseButtonPress, inWindow, global,
                                       Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(
      window, new Counted<QMouseEvent>(state_->pending, QEvent::MouseButtonRelease, inWindow,
                                       global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
}

void QueuedInput::PressSpace(const TForm& form) {
  QWindow* window = WindowOf(form);
  if (window == nullptr) return;
  for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
    QCoreApplication::postEvent(
        window, new Counted<QKeyEvent>(state_->pending, type, Qt::Key_Space, Qt::NoModifier,
                                       QStringLiteral(" ")));
}

void QueuedInput::CloseRequest(const TForm& form) {
  if (QWindow* window = WindowOf(form))
    QCoreApplication::postEvent(window, new Counted<QCloseEvent>(state_->pending));
}

bool QueuedInput::Pending() const { return *state_->pending > 0; }

void Focus(const TControl& control) {
  QWidget* w = control.native()->widget.data();
  if (w == nullptr) return;
  w->window()->activateWindow();
  w->setFocus(Qt::TabFocusReason);
}

std::string FocusedControl(const TForm& form) {
  QWidget* window = form.native()->widget.data();
  if (window == nullptr) return {};
  // The window's focus widget stays while the window is inactive.
  for (QWidget* w = window->focusWidget(); w != nullptr && w != window; w = w->parentWidget())
    if (!w->objectName().isEmpty()) return ToStd(w->objectName());
  return {};
}

std::string CursorShown() {
  const QCursor* cursor = QGuiApplication::overrideCursor();
  if (cursor == nullptr) return {};
  switch (cursor->shape()) {
    case Qt::WaitCursor:
      return "wait";
    case Qt::ArrowCursor:
      return "arrow";
    default:
      return "other";
  }
}

}  // namespace platform::testing
