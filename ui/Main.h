#pragma once

// The main window: two job pages (backup and cleanup) with their folder
// boxes, one check box per data category, and the status line.

#include <array>

#include "maintenance/categories.h"
#include "maintenance/jobs.h"
#include "platform/widgets.h"

class TFormMain : public platform::TForm {
 public:
  TFormMain();

  // Members are declared parents first: they are built in this order and
  // destroyed in the reverse one.
  platform::TRzPageControl RzPage;
  platform::TRzTabSheet TabSheet3;  // hidden
  platform::TRzTabSheet TabSheet4;  // backup page
  platform::TRzTabSheet TabSheet5;  // hidden
  platform::TRzTabSheet TabSheet1;  // cleanup page

  platform::TGroupBox GBox11;
  platform::TButton Btn1From;
  platform::TButton Btn1To;
  platform::TEdit Ed1From;
  platform::TEdit Ed1To;
  platform::TGroupBox GBox12;
  // CBox101 to CBox113: index 0 is category 1.
  std::array<platform::TCheckBox, maintenance::kCategoryCount> CBox1;
  platform::TButton Btn1SelectAll;
  platform::TButton Btn1SelectNone;
  platform::TButton Btn1Action;

  platform::TGroupBox GBox31;
  platform::TButton Btn3Dest;
  platform::TEdit Ed3Dest;
  platform::TGroupBox GBox32;
  // CBox301 to CBox313: index 0 is category 1.
  std::array<platform::TCheckBox, maintenance::kCategoryCount> CBox3;
  platform::TButton Btn3Action;
  platform::TButton Btn3SelectAll;
  platform::TButton Btn3SelectNone;

  platform::TStatusBar StatusBar;

  // How the window's jobs run: the default copy threads and no stop of their
  // own (a test may set the threads).
  maintenance::JobOptions JobOptions;

  // Event handlers.
  void FormShow();
  void Btn1FromClick();
  void Btn1ToClick();
  void Btn1SelectAllClick();
  void Btn1SelectNoneClick();
  void Btn1ActionClick();
  void Btn3DestClick();
  void Btn3SelectAllClick();
  void Btn3SelectNoneClick();
  void Btn3ActionClick();
};
