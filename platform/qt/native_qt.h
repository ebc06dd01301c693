#pragma once

// What the Qt back end keeps for each control, shared by widgets_qt.cpp and
// testing_qt.cpp. Never included outside platform/qt/.

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <string>
#include <string_view>
#include <vector>

#include "platform/widgets.h"

namespace platform::qt {

// How a control is placed inside its parent: at its own bounds, or aligned
// to the parent's bottom edge (status bar) or to what is left of its client
// area (page control).
enum class Align { None, Bottom, Client };

// UTF-8 text of the program to and from Qt's strings.
inline QString ToQ(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string ToStd(const QString& s) { return s.toUtf8().toStdString(); }

enum class Kind { Form, PageControl, TabSheet, GroupBox, Button, Edit, CheckBox, StatusBar };

// The top-level widget of a TForm. Runs the form's first-show work and keeps
// track of whether a modal window blocks it (Qt's way of disabling the other
// windows of the application while a modal box is open).
class FormWidget : public QWidget {
 public:
  explicit FormWidget(TForm* form);
  TForm* Form() const { return form_; }
  bool Blocked() const { return blocked_; }
  // The form is going away: no more calls into it.
  void Detach() { form_ = nullptr; }

 protected:
  bool event(QEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  TForm* form_;
  bool blocked_ = false;
  bool shownOnce_ = false;
};

// The visible forms of the application; the main form first when it is set.
std::vector<FormWidget*> VisibleForms();

// A rectangle in Qt's device-independent pixels converted to the device
// pixels of the widget's screen.
Rect ToDevicePixels(const QRect& logical, const QWidget* onScreenOf);

}  // namespace platform::qt

struct platform::TControl::Native {
  // The control's widget. Deleted with the control; QPointer because Qt may
  // already have deleted it together with its parent widget.
  QPointer<QWidget> widget;
  platform::qt::Kind kind;
  platform::qt::Align align = platform::qt::Align::None;
  // The status bar's one panel.
  QPointer<QLabel> panel;
  // Caption of a tab sheet whose tab is not on the bar.
  QString caption;
};
