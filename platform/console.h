#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

namespace platform {

enum class StopReason : int;

// The program's arguments as UTF-8 text, without the program's own name.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Makes the standard output and the standard error (std::cout, std::cerr and
// std::clog) show every character where they are a console, whatever the
// console's code page: on Windows the UTF-8 text is converted to UTF-16 and
// written with WriteConsoleW, a line at a time (the text up to the last line
// end on each line end, the rest on a flush); the console's code pages are
// left as they are. A stream that is a pipe or a file gets the UTF-8 bytes
// as before, and so does every stream on Linux, whose terminals take UTF-8.
// Call it before StopOnClosedOutput, which then watches the console's writes.
void UseUnicodeConsole();

// Whether the standard error stream is a terminal a person watches (a
// console on Windows), rather than a pipe or a file: only there does a job
// show a count that overwrites itself.
bool StandardErrorIsTerminal();

// The stop that the console asks of the running job: StopReason::Interrupt
// from the handlers StopOnInterrupt installs, StopReason::OutputClosed from a
// standard output whose reader went away (StopOnClosedOutput). The handlers
// only store into it; the command line hands it to its job, whose StopToken
// follows it.
const std::atomic<StopReason>& ConsoleStop();

// From now on an interrupt asks the running job to stop at the next file
// (ConsoleStop) instead of ending the program: SIGINT and SIGTERM on POSIX
// (SIGINT only when it was not ignored at start, as in a background job of a
// script); Ctrl-C, Ctrl-Break and the closing of the console, the user's
// logoff and the system's shutdown on Windows. The job then raises
// Interrupted and the program ends through its normal exit, so what atexit
// holds runs. A second Ctrl-C, SIGINT or SIGTERM ends the program at once, as
// where nothing handles it; a copy it cuts short leaves only a temporary
// file, which the next copy into that folder removes.
void StopOnInterrupt();

// From now on a write to `out` (the standard output) that fails because its
// reader went away (`| head`: EPIPE on Linux, where SIGPIPE is ignored for
// it; a pipe that is closed, or any write that fails, on Windows) asks the
// running job to stop (ConsoleStop, StopReason::OutputClosed) rather than
// ending the program in the middle of a copy. The stream fails from then on.
void StopOnClosedOutput(std::ostream& out);

// The exit status of a job stopped because its output was closed: 141 on
// Linux, as a shell reports a process that a broken pipe ended; 1 on Windows.
extern const int kOutputClosedExitStatus;

}  // namespace platform
