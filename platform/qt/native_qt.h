#pragma once

// What the Qt back end keeps for each control, shared by widgets_qt.cpp,
// dialogs_qt.cpp and the Qt test driver. Never included elsewhere.

#include <QLabel>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/widgets.h"

namespace platform::qt {

// UTF-8 text of the program to and from Qt's strings.
inline QString ToQ(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string ToStd(const QString& s) { return s.toUtf8().toStdString(); }

// The top-level widget of a TForm. Runs the form's first-show work.
class FormWidget : public QWidget {
 public:
  explicit FormWidget(TForm* form);
  TForm* Form() const { return form_; }
  // The form is going away: no more calls into it.
  void Detach() { form_ = nullptr; }

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  TForm* form_;
  bool shownOnce_ = false;
};

// The visible forms of the application; the main form first when it is set.
std::vector<FormWidget*> VisibleForms();

inline Rect FromQRect(const QRect& r) { return Rect{r.left(), r.top(), r.width(), r.height()}; }

// The object names of the folder picker and its parts, by which the test
// driver finds them.
inline constexpr char kPickerName[] = "FolderPicker";
inline constexpr char kPickerInstructionName[] = "Instruction";
inline constexpr char kPickerTreeName[] = "Folders";
inline constexpr char kPickerButtonsName[] = "Buttons";

}  // namespace platform::qt

struct platform::TControl::Native {
  // The control's widget. Deleted with the control; QPointer because Qt may
  // already have deleted it together with its parent widget.
  QPointer<QWidget> widget;
  // The control's caption: what reads and replaces it on the widget (set
  // where the widget is made; a control without one has an empty caption).
  std::function<QString()> text;
  std::function<void(const QString&)> setText;
  // The status bar's one panel.
  QPointer<QLabel> panel;
  // Caption of a tab sheet, which its tab shows when it has one.
  QString caption;
};
