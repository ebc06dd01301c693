#pragma once

#include <string>
#include <vector>

namespace platform {

// The program's arguments as UTF-8 text, without the program's own name.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Makes a console that shows the standard streams take UTF-8 bytes.
void UseUtf8Console();

}  // namespace platform
