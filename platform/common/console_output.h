#pragma once

// What the portable half of the console needs from its back end
// (linux/console_linux.cpp, win32/console_win32.cpp). Never included outside
// platform/.

namespace platform {

enum class StopReason : int;

namespace detail {

// Stores the console's stop (ConsoleStop); the first reason stays. Only a
// lock-free store: a signal or console handler may call it.
void RequestConsoleStop(StopReason reason);

// Whether the write to the standard output that just failed failed because
// its reader went away (EPIPE on Linux; on Windows any failure).
bool OutputReaderGone();

// Makes a write to a pipe without a reader fail with EPIPE instead of ending
// the process (SIGPIPE ignored on Linux; nothing on Windows).
void IgnoreBrokenPipeSignal();

}  // namespace detail

}  // namespace platform
