#include <iostream>

#include "app/cli.h"
#include "platform/console.h"

int main(int argc, char** argv) {
  platform::UseUtf8Console();
  return RunCommandLine(platform::Utf8Arguments(argc, argv), std::cout, std::cerr);
}
