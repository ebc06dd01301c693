#pragma once

#include <string>
#include <vector>

namespace platform {

// The program's arguments as UTF-8 text, without the program's own name.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Makes a console that shows the standard streams take UTF-8 bytes until the
// program exits; then the console gets back the code pages it had, also when
// the program exits with a failure.
void UseUtf8Console();

}  // namespace platform
