// The portable half of the window layer: the controls' bookkeeping, their
// captions and the running of jobs, the same on every back end. What needs
// the toolkit goes through common/widgets_backend.h.

#include <algorithm>

#include "platform/common/widgets_backend.h"
#include "platform/widgets.h"

namespace platform {

// ---- TControl ----------------------------------------------------------------

TControl::TControl(TWinControl* parent, ControlKind kind, std::string_view name, int tabOrder)
    : name_(name), kind_(kind), parent_(parent), tabOrder_(tabOrder) {
  native_.reset(backend::NewNative(*this));
  if (parent_ != nullptr) parent_->children_.push_back(this);
}

// Normally a control goes before its parent (members are destroyed in
// reverse order of declaration, and a parent is declared before what it
// holds). It leaves its parent's list before its native control goes, so
// that nothing laid out meanwhile finds it.
TControl::~TControl() {
  if (parent_ != nullptr) std::erase(parent_->children_, this);
  native_.reset();
}

TWinControl::~TWinControl() {
  for (TControl* child : children_) child->parent_ = nullptr;
}

std::string TControl::Caption() const { return backend::NativeText(*this); }

void TControl::SetCaption(std::string_view caption) {
  backend::SetNativeText(*this, caption);
  // A page's caption is its tab's.
  if (kind_ == ControlKind::TabSheet && parent_ != nullptr)
    backend::PagesChanged(*static_cast<TRzPageControl*>(parent_));
}

// ---- TRzTabSheet ----------------------------------------------------------------

TRzTabSheet::TRzTabSheet(TRzPageControl* owner, std::string_view name, std::string_view caption,
                         bool tabVisible)
    : TWinControl(owner, ControlKind::TabSheet, name, static_cast<int>(owner->pages_.size())),
      owner_(owner),
      tabVisible_(tabVisible) {
  owner_->pages_.push_back(this);
  backend::MakePage(*this, caption);
}

TRzTabSheet::~TRzTabSheet() {
  // parent_ is cleared when the page control goes first.
  if (parent_ == nullptr) return;
  std::erase(owner_->pages_, this);
  backend::PageGone(*this);
}

// ---- jobs ----------------------------------------------------------------------

namespace {

bool g_jobRunning = false;

// Holds the application's windows as a job's while alive (see
// TForm::RunAsJob).
class JobScope {
 public:
  JobScope() : hold_(backend::BeginJob()) { g_jobRunning = true; }

  ~JobScope() {
    // Input that came while the job ran and still waits in the queue goes
    // now, dropped as the job's input is, instead of reaching the windows
    // once the job is over.
    try {
      Application().ProcessMessages();
    } catch (...) {
      // Nothing the windows do raises; the state is given back anyway.
    }
    g_jobRunning = false;
    backend::EndJob(hold_);
  }

  JobScope(const JobScope&) = delete;
  JobScope& operator=(const JobScope&) = delete;

 private:
  backend::JobHold* hold_;
};

}  // namespace

bool backend::JobRunning() { return g_jobRunning; }

void TForm::RunAsJob(const std::function<void()>& job) {
  if (g_jobRunning) {
    job();  // inside a job already, which holds the windows
    return;
  }
  JobScope scope;
  job();
}

}  // namespace platform
