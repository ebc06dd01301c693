#pragma once

// The few entry points through which the portable half of the window layer
// (common/widgets.cpp) reaches the back end's toolkit. Each back end
// implements them in its own sources; no toolkit or OS type appears here.
//
// The portable half keeps the controls' bookkeeping (parents and children,
// the pages of a page control and their order), the caption rules and the
// running of jobs; a back end makes, changes and destroys the native
// controls.

#include <string>
#include <string_view>

#include "platform/widgets.h"

namespace platform::backend {

// The native part of a control that is being made: its bookkeeping only, the
// native control itself is made by the control's constructor. Prepares the
// toolkit the first time.
TControl::Native* NewNative(TControl& control);

// The text of the native control that its caption is (the title of a form,
// the text of a button, of a box), and replacing it.
std::string NativeText(const TControl& control);
void SetNativeText(TControl& control, std::string_view text);

// Makes the native page of a page control (its page list already holds
// it), with its tab when it has one; and takes it off the page control
// when it goes (no longer in the list), before its native part goes.
void MakePage(TRzTabSheet& page, std::string_view caption);
void PageGone(TRzTabSheet& page);

// The captions or the pages of a page control changed: its tabs show them
// now.
void PagesChanged(TRzPageControl& pages);

// While a job runs (TForm::RunAsJob), the back end holds the application's
// windows: the user's input to them is dropped, close requests refused, the
// wait cursor shown. BeginJob takes the hold and notes what EndJob gives back
// afterwards (the focus, the cursor).
struct JobHold;
JobHold* BeginJob();
void EndJob(JobHold* hold);

// Whether a job runs now, for the back end's handling of messages.
bool JobRunning();

}  // namespace platform::backend
