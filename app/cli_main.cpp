#include <iostream>

#include "app/cli.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  platform::UseUtf8Console();
  // Ctrl-C stops the job at the next file; RunCommandLine then returns 130
  // and main returns, so the console gets its code pages back.
  platform::StopOnInterrupt();
  return RunCommandLine(platform::Utf8Arguments(argc, argv), std::cout, std::cerr,
                        platform::StandardErrorIsTerminal());
}
