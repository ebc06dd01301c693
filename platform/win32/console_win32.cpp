#include "platform/win32/win32.h"

#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

#include "platform/common/console_output.h"
#include "platform/console.h"
#include "platform/files.h"

namespace platform {

std::vector<std::string> Utf8Arguments(int, char**) {
  // argv holds the arguments in the ANSI code page; the wide command line has
  // every character the caller typed.
  int count = 0;
  const win32::LocalBuffer<LPWSTR*> wide(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> result;
  for (int i = 1; wide.Valid() && i < count; ++i) result.push_back(win32::Narrow(wide.Get()[i]));
  return result;
}

namespace {

// A standard stream that is a console: UTF-8 text converted to UTF-16 at
// this edge and written with WriteConsoleW, so that the console shows every
// character whatever its code page (936, 850, 65001). Text is held until a
// line ends and then written up to the last line end in one call, so that a
// line written whole (as the command line writes each line, under its lock)
// reaches the console whole; a flush writes what is held, which is how the
// live count, a line without an end, is drawn. A character split across two
// writes is held until it is whole.
class ConsoleBuffer final : public std::streambuf {
 public:
  explicit ConsoleBuffer(HANDLE console) : console_(console) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    std::lock_guard lock(mutex_);
    held_.append(text, static_cast<std::size_t>(count));
    const std::size_t lineEnd = held_.rfind('\n');
    bool written = true;
    if (lineEnd != std::string::npos)
      written = WriteHeld(lineEnd + 1);
    else if (held_.size() >= kLongestHeld)
      written = WriteHeld(WholeCharacters());
    return written ? count : 0;
  }

  int sync() override {
    std::lock_guard lock(mutex_);
    return WriteHeld(WholeCharacters()) ? 0 : -1;
  }

 private:
  // A line longer than this is written in pieces.
  static constexpr std::size_t kLongestHeld = 64 * 1024;

  // How much of what is held ends on a whole UTF-8 character: all of it but
  // a lead byte and its continuation bytes that have not all come yet. (A
  // byte that is not UTF-8 at all is written, as U+FFFD.)
  std::size_t WholeCharacters() const {
    const std::size_t size = held_.size();
    for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
      const auto byte = static_cast<unsigned char>(held_[size - back]);
      if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      return length > back ? size - back : size;
    }
    return size;
  }

  // Writes the first `count` bytes held, a line end as the console's CR LF
  // (as the C library's text mode writes it to a file), and drops them.
  bool WriteHeld(std::size_t count) {
    if (count == 0) return true;
    std::wstring wide;
    for (const wchar_t c : win32::Widen(std::string_view(held_).substr(0, count))) {
      if (c == L'\n') wide += L'\r';
      wide += c;
    }
    held_.erase(0, count);
    for (std::size_t done = 0; done < wide.size();) {
      const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
      DWORD written = 0;
      if (!::WriteConsoleW(console_, wide.data() + done, piece, &written, nullptr) || written == 0)
        return false;
      done += written;
    }
    return true;
  }

  const HANDLE console_;
  std::mutex mutex_;  // streams written by several threads stay whole
  std::string held_;
};

bool IsConsole(HANDLE handle) {
  // A console answers for its mode; a pipe or a file does not.
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

}  // namespace

void UseUnicodeConsole() {
  static const bool done = [] {
    // Lives as long as the program: the streams write through it to the end.
    if (const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE); IsConsole(out)) {
      std::cout.flush();
      std::cout.rdbuf(new ConsoleBuffer(out));
    }
    if (const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE); IsConsole(err)) {
      std::cerr.flush();
      std::clog.flush();
      auto* const buffer = new ConsoleBuffer(err);
      std::cerr.rdbuf(buffer);
      std::clog.rdbuf(buffer);
    }
    return true;
  }();
  static_cast<void>(done);
}

bool StandardErrorIsTerminal() { return IsConsole(::GetStdHandle(STD_ERROR_HANDLE)); }

namespace {

// How long the handler of a closing console holds the process: the system
// ends it when the handler returns, and about five seconds after the event
// whatever the handler does.
constexpr DWORD kCloseGraceMs = 4500;

std::atomic<bool> interruptedOnce{false};

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      // The second one goes on to the system's own handling, which ends the
      // process at once.
      if (interruptedOnce.exchange(true)) return FALSE;
      detail::RequestConsoleStop(StopReason::Interrupt);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Returning would end the process in the middle of the job: the job
      // stops at the next file and the program exits through its normal
      // path, which ends this thread too, before the grace runs out.
      detail::RequestConsoleStop(StopReason::Interrupt);
      ::Sleep(kCloseGraceMs);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void StopOnInterrupt() {
  // A process started with Ctrl-C ignored (a new process group) keeps it
  // ignored; the handler still hears Ctrl-Break and the closing console.
  ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

// A closed pipe is ERROR_NO_DATA or ERROR_BROKEN_PIPE, which the C library
// does not always keep apart from other failures: any failed write to the
// standard output means that nobody reads what the job reports.
const int kOutputClosedExitStatus = 1;

namespace detail {

bool OutputReaderGone() { return true; }

void IgnoreBrokenPipeSignal() {}

}  // namespace detail

}  // namespace platform
