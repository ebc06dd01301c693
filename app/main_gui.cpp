// The window program. It takes no options: the command line is not handed
// on, so not even the toolkit reads it.

#include "platform/widgets.h"
#include "ui/Main.h"

int main(int argc, char** argv) {
  int toolkitArgc = argc > 0 ? 1 : 0;
  char* toolkitArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};

  platform::TApplication& application = platform::Application();
  application.Initialize(toolkitArgc, toolkitArgv);
  // The main window owns the taskbar button; the back ends make every form so.
  TFormMain FormMain;
  application.Run(FormMain);
  return 0;
}
