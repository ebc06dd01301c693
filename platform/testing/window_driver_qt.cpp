// The test driver on Qt: watches for the message boxes and folder dialogs
// the program opens and answers them through their own buttons.

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>
#include <set>

#include "platform/qt/native_qt.h"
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

}  // namespace

struct BoxAnswerer::State {
  std::vector<BoxSeen> seen;
  std::unique_ptr<DialogWatcher> watcher;
};

BoxAnswerer::BoxAnswerer() : state_(new State) {
  InitializeForTests();
  State* state = state_;
  state->watcher = std::make_unique<DialogWatcher>(
      [](QWidget* w) { return qobject_cast<QMessageBox*>(w) != nullptr; },
      [state](QWidget* w) {
        auto* box = static_cast<QMessageBox*>(w);
        const QList<QAbstractButton*> buttons = box->buttons();
        BoxSeen seen;
        seen.Title = ToStd(box->windowTitle());
        seen.Text = ToStd(box->text());
        seen.ErrorIcon = box->icon() == QMessageBox::Critical;
        seen.OkButtonOnly =
            buttons.size() == 1 && box->standardButton(buttons.front()) == QMessageBox::Ok;
        seen.OwnerDisabled = FormsBlocked(box);
        seen.Cursor = CursorShown();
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

struct PickerAnswerer::State {
  std::optional<std::string> choose;
  std::vector<PickerSeen> seen;
  std::unique_ptr<DialogWatcher> watcher;
};

PickerAnswerer::PickerAnswerer(std::optional<std::string> choose) : state_(new State) {
  InitializeForTests();
  state_->choose = std::move(choose);
  State* state = state_;
  state->watcher = std::make_unique<DialogWatcher>(
      [](QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; },
      [state](QWidget* w) {
        auto* dialog = static_cast<QFileDialog*>(w);
        PickerSeen seen;
        seen.Instruction = ToStd(dialog->windowTitle());
        seen.Screen = ToDevicePixels(dialog->frameGeometry(), dialog);
        const auto forms = qt::VisibleForms();
        QScreen* screen = !forms.empty() ? forms.front()->screen() : dialog->screen();
        if (screen != nullptr) seen.Monitor = ToDevicePixels(screen->geometry(), dialog);
        seen.OwnerDisabled = FormsBlocked(dialog);
        state->seen.push_back(seen);

        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        // Choosing a folder that is not there would make the dialog stay
        // open with a warning; cancel instead, so the test fails rather than
        // waits.
        if (state->choose && QFileInfo(ToQ(*state->choose)).isDir()) {
          const QString path = ToQ(*state->choose);
          dialog->setDirectory(path);
          if (auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            name->setText(path);
          QPushButton* accept =
              buttons != nullptr ? buttons->button(QDialogButtonBox::Open) : nullptr;
          if (accept != nullptr && accept->isEnabled())
            accept->click();
          else
            static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept is protected
        } else {
          QPushButton* cancel =
              buttons != nullptr ? buttons->button(QDialogButtonBox::Cancel) : nullptr;
          if (cancel != nullptr)
            cancel->click();
          else
            dialog->reject();
        }
        if (dialog->isVisible()) dialog->reject();
      });
}

PickerAnswerer::~PickerAnswerer() { delete state_; }

const std::vector<PickerSeen>& PickerAnswerer::Seen() const { return state_->seen; }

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
