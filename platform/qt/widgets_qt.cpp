// The window layer on Qt Widgets.
//
// Qt measures in device-independent pixels, which are the 96-DPI pixels of
// the layout; Qt itself scales them for the screen. The form is a plain
// top-level QWidget: the status bar is one of its children, aligned to the
// bottom edge, and the page control fills the rest.

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QFont>
#include <QGroupBox>
#include <QIcon>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTranslator>
#include <algorithm>

#include "platform/common/window_rules.h"
#include "platform/qt/native_qt.h"

namespace platform {

namespace {

using Kind = ControlKind;
using qt::ToQ;
using qt::ToStd;

QRect ToQRect(const Rect& r) { return QRect(r.Left, r.Top, r.Width, r.Height); }

QWidget* WidgetOf(const TControl* control) {
  return control != nullptr ? control->native()->widget.data() : nullptr;
}

// The application's own look (not the form's white and Tahoma), for the
// status bar. The explicit colours and the full resolve mask keep the form's
// settings from propagating into it.
void UseApplicationLook(QWidget* w) {
  const QPalette app = QApplication::palette(w);
  QPalette pal = w->palette();
  for (auto role : {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text,
                    QPalette::Button, QPalette::ButtonText}) {
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
      pal.setColor(group, role, app.color(group, role));
  }
  w->setPalette(pal);
  w->setAutoFillBackground(true);
  QFont font = QApplication::font(w);
  font.setResolveMask(QFont::AllPropertiesResolved);
  w->setFont(font);
}

void UseWhiteBackground(QWidget* w) {
  QPalette pal = w->palette();
  pal.setColor(QPalette::Window, Qt::white);
  w->setPalette(pal);
  w->setAutoFillBackground(true);
}

// Places the aligned children of `parent` (the status bar, the page control)
// as the docking rule says.
void Realign(const TWinControl* parent) {
  QWidget* pw = WidgetOf(parent);
  if (pw == nullptr) return;
  for (const auto& [control, bounds] :
       rules::Dock(*parent, qt::FromQRect(pw->rect()), rules::kStatusBarHeight))
    if (QWidget* w = WidgetOf(control)) w->setGeometry(ToQRect(bounds));
}

// A child made after its parent is on screen is shown at once, as one made
// before is shown together with the parent.
void ShowWithParent(QWidget* w) {
  if (w->parentWidget() != nullptr && w->parentWidget()->isVisible()) w->show();
}

// Makes `w` the native widget of a control laid out as `layout`: named and
// placed as the layout says, shown when its parent is.
template <typename W>
W* Adopt(TControl::Native& native, W* w, const ControlLayout& layout) {
  native.widget = w;
  w->setObjectName(ToQ(layout.Name));
  w->setGeometry(ToQRect(layout.Bounds));
  ShowWithParent(w);
  return w;
}

// Chains the widgets of the form's tab stops in the rule's order; the page
// control's stop is its tab bar.
void ApplyTabOrder(const TForm& form) {
  std::vector<QWidget*> chain;
  for (TControl* c : rules::TabChain(form)) {
    QWidget* w = WidgetOf(c);
    if (w == nullptr) continue;
    chain.push_back(c->Kind() == Kind::PageControl ? static_cast<QTabWidget*>(w)->tabBar() : w);
  }
  for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void CentreOnDesktop(QWidget* w) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QSize outer = w->frameGeometry().size();
  const Rect place = rules::CentreOnDesktop(qt::FromQRect(screen->virtualGeometry()), outer.width(),
                                            outer.height());
  w->move(place.Left, place.Top);
}

// Tabs sized to their captions in width, kTabHeight high.
class TabBar : public QTabBar {
 public:
  TabBar() { setShape(QTabBar::RoundedNorth); }

 protected:
  QSize tabSizeHint(int index) const override {
    QSize size = QTabBar::tabSizeHint(index);
    size.setHeight(rules::kTabHeight);
    return size;
  }
};

class PageControlWidget : public QTabWidget {
 public:
  explicit PageControlWidget(QWidget* parent) : QTabWidget(parent) {
    setTabBar(new TabBar);
    setTabPosition(QTabWidget::North);
    setTabShape(QTabWidget::Rounded);
  }
};

QTabWidget* TabsOf(const TRzPageControl* pages) {
  return static_cast<QTabWidget*>(WidgetOf(pages));
}

}  // namespace

// ---- FormWidget --------------------------------------------------------------

namespace qt {

FormWidget::FormWidget(TForm* form) : form_(form) {}

void FormWidget::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  if (shownOnce_ || form_ == nullptr) return;
  shownOnce_ = true;
  CentreOnDesktop(this);
  ApplyTabOrder(*form_);
  InvokeHandler(form_->OnShow);
}

void FormWidget::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  if (form_ != nullptr) Realign(form_);
}

std::vector<FormWidget*> VisibleForms() {
  std::vector<FormWidget*> forms;
  FormWidget* main = nullptr;
  if (TForm* f = Application().MainForm()) main = dynamic_cast<FormWidget*>(WidgetOf(f));
  if (main != nullptr && main->isVisible()) forms.push_back(main);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* form = dynamic_cast<FormWidget*>(w);
    if (form != nullptr && form != main && form->isVisible()) forms.push_back(form);
  }
  return forms;
}

}  // namespace qt

// ---- TControl ----------------------------------------------------------------

TControl::TControl(TWinControl* parent, ControlKind kind, std::string_view name, int tabOrder)
    : name_(name),
      kind_(kind),
      parent_(parent),
      tabOrder_(tabOrder),
      native_(std::make_unique<Native>()) {
  if (parent_ != nullptr) parent_->children_.push_back(this);
}

// A control goes before its parent (members are destroyed in reverse order of
// declaration, and a parent is declared before what it holds).
TControl::~TControl() {
  if (parent_ != nullptr) {
    auto& siblings = parent_->children_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
  delete native_->widget.data();
}

Rect TControl::BoundsRect() const {
  QWidget* w = WidgetOf(this);
  if (w == nullptr) return {};
  const QRect r = w->isWindow() ? w->frameGeometry() : w->geometry();
  return Rect{r.left(), r.top(), r.width(), r.height()};
}

std::string TControl::Caption() const {
  QWidget* w = WidgetOf(this);
  if (w == nullptr) return {};
  switch (kind_) {
    case Kind::Form:
      return ToStd(w->windowTitle());
    case Kind::TabSheet:
      return ToStd(native_->caption);
    case Kind::GroupBox:
      return ToStd(static_cast<QGroupBox*>(w)->title());
    case Kind::Button:
    case Kind::CheckBox:
      return ToStd(static_cast<QAbstractButton*>(w)->text());
    case Kind::Edit:
      return ToStd(static_cast<QLineEdit*>(w)->text());
    case Kind::PageControl:
    case Kind::StatusBar:
      return {};
  }
  return {};
}

void TControl::SetCaption(std::string_view caption) {
  QWidget* w = WidgetOf(this);
  if (w == nullptr) return;
  const QString text = ToQ(caption);
  switch (kind_) {
    case Kind::Form:
      w->setWindowTitle(text);
      break;
    case Kind::TabSheet: {
      native_->caption = text;
      auto* owner = static_cast<const TRzTabSheet*>(this)->PageControl();
      QTabWidget* tabs = TabsOf(owner);
      if (int index = tabs->indexOf(w); index >= 0) tabs->setTabText(index, text);
      break;
    }
    case Kind::GroupBox:
      static_cast<QGroupBox*>(w)->setTitle(text);
      break;
    case Kind::Button:
    case Kind::CheckBox:
      static_cast<QAbstractButton*>(w)->setText(text);
      break;
    case Kind::Edit:
      static_cast<TEdit*>(this)->SetText(caption);
      break;
    case Kind::PageControl:
    case Kind::StatusBar:
      break;
  }
}

bool TControl::Showing() const {
  QWidget* w = WidgetOf(this);
  return w != nullptr && w->isVisible();
}

// ---- TForm -------------------------------------------------------------------

TForm::TForm(std::string_view name, int clientWidth, int clientHeight, std::string_view caption)
    : TWinControl(nullptr, Kind::Form, name, 0) {
  auto* w = new qt::FormWidget(this);
  native_->widget = w;
  w->setObjectName(ToQ(name));
  // Fixed border: title, system menu, minimize and close; no maximize.
  w->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                    Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                    Qt::WindowCloseButtonHint);
  w->setFixedSize(clientWidth, clientHeight);
  UseWhiteBackground(w);
  // Tahoma, 11 pixels high (8 points at 96 DPI); where Tahoma is missing
  // Qt's font matching picks the nearest family.
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(11);
  w->setFont(font);
  w->setWindowTitle(ToQ(caption));
}

TForm::~TForm() {
  // The widget outlives this object by the time base destructors run; it must
  // not call back into a half-destroyed form.
  if (auto* w = static_cast<qt::FormWidget*>(native_->widget.data())) w->Detach();
}

int TForm::ClientWidth() const { return WidgetOf(this)->width(); }
int TForm::ClientHeight() const { return WidgetOf(this)->height(); }

void TForm::Show() {
  QWidget* w = WidgetOf(this);
  w->show();
  w->activateWindow();
}

void TForm::Close() { WidgetOf(this)->close(); }

// ---- TRzPageControl / TRzTabSheet ---------------------------------------------

TRzPageControl::TRzPageControl(TWinControl* parent, const ControlLayout& layout)
    : TWinControl(parent, Kind::PageControl, layout.Name, layout.TabOrder) {
  Adopt(*native_, new PageControlWidget(WidgetOf(parent)), layout);
  Realign(parent);
}

TRzPageControl::~TRzPageControl() = default;

TRzTabSheet* TRzPageControl::ActivePage() const {
  QWidget* current = TabsOf(this)->currentWidget();
  for (TRzTabSheet* page : pages_)
    if (current != nullptr && WidgetOf(page) == current) return page;
  return nullptr;
}

// Only a page with a tab can come to the front; a hidden page stays hidden.
void TRzPageControl::SetActivePage(TRzTabSheet* page) {
  if (page == nullptr || page->PageControl() != this || !page->TabVisible()) return;
  TabsOf(this)->setCurrentWidget(WidgetOf(page));
}

int TRzPageControl::FixedDimension() const {
  QTabBar* bar = TabsOf(this)->tabBar();
  return bar->isVisible() ? bar->height() : bar->sizeHint().height();
}

TRzTabSheet::TRzTabSheet(TRzPageControl* owner, std::string_view name, std::string_view caption,
                         bool tabVisible)
    : TWinControl(owner, Kind::TabSheet, name, 0), owner_(owner), tabVisible_(tabVisible) {
  native_->caption = ToQ(caption);
  QTabWidget* tabs = TabsOf(owner);
  auto* page = new QWidget(tabs);
  native_->widget = page;
  page->setObjectName(ToQ(name));
  UseWhiteBackground(page);
  owner_->pages_.push_back(this);
  // A page without a tab is never put on the bar, so nothing can bring it to
  // the front; it stays a hidden child of the page control.
  if (tabVisible_)
    tabs->addTab(page, native_->caption);
  else
    page->hide();
}

TRzTabSheet::~TRzTabSheet() {
  auto& pages = owner_->pages_;
  pages.erase(std::remove(pages.begin(), pages.end(), this), pages.end());
}

// ---- simple controls -----------------------------------------------------------

TGroupBox::TGroupBox(TWinControl* parent, const ControlLayout& layout)
    : TWinControl(parent, Kind::GroupBox, layout.Name, layout.TabOrder) {
  Adopt(*native_, new QGroupBox(ToQ(layout.Caption), WidgetOf(parent)), layout);
}

TGroupBox::~TGroupBox() = default;

TButton::TButton(TWinControl* parent, const ControlLayout& layout, Handler onClick)
    : TControl(parent, Kind::Button, layout.Name, layout.TabOrder), onClick_(std::move(onClick)) {
  auto* w = Adopt(*native_, new QPushButton(ToQ(layout.Caption), WidgetOf(parent)), layout);
  w->setAutoDefault(false);
  QObject::connect(w, &QAbstractButton::clicked, w, [this] { InvokeHandler(onClick_); });
}

TButton::~TButton() = default;

void TButton::Click() { static_cast<QAbstractButton*>(WidgetOf(this))->click(); }

TEdit::TEdit(TWinControl* parent, const ControlLayout& layout)
    : TControl(parent, Kind::Edit, layout.Name, layout.TabOrder) {
  Adopt(*native_, new QLineEdit(ToQ(layout.Caption), WidgetOf(parent)), layout);
}

TEdit::~TEdit() = default;

std::string TEdit::Text() const { return ToStd(static_cast<QLineEdit*>(WidgetOf(this))->text()); }

// Shows the text from its start, as an edit control does when its text is
// set; setText clears the modified flag.
void TEdit::SetText(std::string_view text) {
  auto* edit = static_cast<QLineEdit*>(WidgetOf(this));
  edit->setText(ToQ(text));
  edit->setCursorPosition(0);
}

bool TEdit::Modified() const { return static_cast<QLineEdit*>(WidgetOf(this))->isModified(); }

void TEdit::SetModified(bool modified) {
  static_cast<QLineEdit*>(WidgetOf(this))->setModified(modified);
}

TCheckBox::TCheckBox(TWinControl* parent, const ControlLayout& layout)
    : TControl(parent, Kind::CheckBox, layout.Name, layout.TabOrder) {
  Adopt(*native_, new QCheckBox(ToQ(layout.Caption), WidgetOf(parent)), layout);
}

TCheckBox::~TCheckBox() = default;

bool TCheckBox::Checked() const { return static_cast<QCheckBox*>(WidgetOf(this))->isChecked(); }

void TCheckBox::SetChecked(bool checked) {
  static_cast<QCheckBox*>(WidgetOf(this))->setChecked(checked);
}

// ---- TStatusBar ------------------------------------------------------------------

TStatusBar::TStatusBar(TWinControl* parent, std::string_view name)
    : TWinControl(parent, Kind::StatusBar, name, 0) {
  auto* bar = new QStatusBar(WidgetOf(parent));
  native_->widget = bar;
  bar->setObjectName(ToQ(name));
  bar->setSizeGripEnabled(false);
  UseApplicationLook(bar);
  bar->setFixedHeight(rules::kStatusBarHeight);
  bar->setContentsMargins(0, 0, 0, 0);

  auto* panel = new QLabel(bar);
  native_->panel = panel;
  panel->setObjectName(QStringLiteral("Panel0"));
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  panel->setTextFormat(Qt::PlainText);
  // Long texts are cut at the bar's edge; they never widen the bar.
  panel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  panel->setMinimumWidth(1);
  bar->addWidget(panel, 1);

  if (QWidget* pw = WidgetOf(parent)) bar->resize(pw->width(), rules::kStatusBarHeight);
  ShowWithParent(bar);
  Realign(parent);
}

TStatusBar::~TStatusBar() = default;

std::string TStatusBar::PanelText(int index) const {
  if (index != 0 || native_->panel == nullptr) return {};
  return ToStd(native_->panel->text());
}

void TStatusBar::SetPanelText(int index, std::string_view text) {
  if (index != 0 || native_->panel == nullptr) return;
  native_->panel->setText(ToQ(text));
}

void TStatusBar::Repaint() {
  if (native_->panel != nullptr) native_->panel->repaint();
  // Let the window system take the new picture while the handler runs on;
  // user input stays queued (a job drops it when it next handles its
  // messages).
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// ---- jobs ------------------------------------------------------------------------

namespace {

// What the user does, as Qt hands it to a window and then to its widgets:
// the mouse, keys (and input methods), touch and pen, the context menu, and
// close requests (the window system's and QWidget::close alike).
bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::ContextMenu:
    case QEvent::Close:
      return true;
    default:
      return false;
  }
}

// Drops the user's input to every window and widget of the application.
class InputDropper : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (!IsUserInput(e->type()) || (!watched->isWidgetType() && !watched->isWindowType()))
      return false;
    // Refused, not done: a close request that is ignored leaves the window
    // where it is.
    e->ignore();
    return true;
  }
};

bool g_jobRunning = false;

// Holds the application as a job's while alive (see TForm::RunAsJob).
class JobScope {
 public:
  JobScope() : focus_(QApplication::focusWidget()) {
    g_jobRunning = true;
    QCoreApplication::instance()->installEventFilter(&dropper_);
    QApplication::setOverrideCursor(Qt::WaitCursor);
  }

  ~JobScope() {
    // Input that came while the job ran and still waits (the status bar's
    // repaints leave it queued) goes now, through the filter, instead of
    // reaching the windows once the job is over.
    try {
      QCoreApplication::processEvents();
    } catch (...) {
      // Qt's handlers raise nothing; the state is given back anyway.
    }
    QCoreApplication::instance()->removeEventFilter(&dropper_);
    QApplication::restoreOverrideCursor();
    if (focus_ != nullptr && QApplication::focusWidget() != focus_) focus_->setFocus();
    g_jobRunning = false;
  }

  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;

 private:
  InputDropper dropper_;
  QPointer<QWidget> focus_;
};

}  // namespace

void TForm::RunAsJob(const std::function<void()>& job) {
  if (g_jobRunning) {
    job();  // inside a job already, which holds the windows
    return;
  }
  JobScope scope;
  job();
}

// ---- TApplication -------------------------------------------------------------------

namespace {
const QString kMainIcon = QStringLiteral(":/korvella.png");
}  // namespace

void TApplication::Initialize(int& argc, char** argv) {
  if (QApplication::instance() != nullptr) return;
  // Never deleted: it has to outlive every form, static ones of tests
  // included, and the process ends right after it is no longer needed.
  new QApplication(argc, argv);
  // The program's own texts are Chinese and fixed, whatever the system's
  // language, so Qt's own texts (the standard buttons 确定 and 取消, its
  // titles) are always Chinese too, from Qt's translations. Where those are
  // not installed they stay English, without a word.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(QStringLiteral("qtbase_zh_CN"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(translator);
  else
    delete translator;
  // The executable's main icon, for every window and the task bar; a program
  // built without it (a test) keeps the toolkit's default.
  if (QFile::exists(kMainIcon)) QApplication::setWindowIcon(QIcon(kMainIcon));
}

void TApplication::Run(TForm& mainForm) {
  mainForm_ = &mainForm;
  mainForm.Show();
  QApplication::exec();
}

void TApplication::ProcessMessages() { QCoreApplication::processEvents(); }

}  // namespace platform
