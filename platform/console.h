#pragma once

#include <string>
#include <vector>

namespace platform {

// The program's arguments as UTF-8 text, without the program's own name.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Makes a console that shows the standard streams take UTF-8 bytes until the
// program exits; then the console gets back the code pages it had, also when
// the program exits with a failure or after an interrupt.
void UseUtf8Console();

// Whether the standard error stream is a terminal a person watches (a
// console on Windows), rather than a pipe or a file: only there does a job
// show a count that overwrites itself.
bool StandardErrorIsTerminal();

// From now on an interrupt asks the file operations to stop at the next file
// (RequestStop in files.h) instead of ending the program: SIGINT and SIGTERM
// on POSIX (SIGINT only when it was not ignored at start, as in a background
// job of a script); Ctrl-C, Ctrl-Break and the closing of the console, the
// user's logoff and the system's shutdown on Windows. The job then raises
// Interrupted and the program ends through its normal exit, so what atexit
// holds runs. A second Ctrl-C, SIGINT or SIGTERM ends the program at once, as
// where nothing handles it; a copy it cuts short leaves only a temporary
// file, which the next copy into that folder removes.
void StopOnInterrupt();

}  // namespace platform
