#include <iostream>

#include "app/cli.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  // A console shows Chinese names and texts whatever its code page.
  platform::UseUnicodeConsole();
  // Ctrl-C stops the job at the next file; RunCommandLine then returns 130
  // and main returns through the normal exit.
  platform::StopOnInterrupt();
  // A reader of the output that goes away (| head) stops the job the same way.
  platform::StopOnClosedOutput(std::cout);
  return RunCommandLine(platform::Utf8Arguments(argc, argv), std::cout, std::cerr,
                        platform::StandardErrorIsTerminal());
}
