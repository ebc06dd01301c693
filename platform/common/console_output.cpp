// The console's standard output as the command line writes it: a write that
// fails because the reader went away stops the running job instead of ending
// the program.

#include <streambuf>

#include "platform/common/console_output.h"
#include "platform/console.h"
#include "platform/files.h"

namespace platform {

namespace {

std::atomic<StopReason> g_consoleStop{StopReason::None};

// Passes everything on to the stream's own buffer; once a write fails
// because the reader is gone, asks for the stop and fails every write after.
class ReaderWatch final : public std::streambuf {
 public:
  explicit ReaderWatch(std::streambuf* next) : next_(next) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (gone_) return traits_type::eof();
    const int_type result = next_->sputc(traits_type::to_char_type(c));
    if (traits_type::eq_int_type(result, traits_type::eof())) Failed();
    return result;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    if (gone_) return 0;
    const std::streamsize written = next_->sputn(text, count);
    if (written < count) Failed();
    return written;
  }
  int sync() override {
    if (gone_) return -1;
    const int result = next_->pubsync();
    if (result != 0) Failed();
    return result;
  }

 private:
  void Failed() {
    if (!detail::OutputReaderGone()) return;
    gone_ = true;
    detail::RequestConsoleStop(StopReason::OutputClosed);
  }

  std::streambuf* const next_;
  bool gone_ = false;
};

}  // namespace

namespace detail {

void RequestConsoleStop(StopReason reason) {
  StopReason none = StopReason::None;
  g_consoleStop.compare_exchange_strong(none, reason);
}

}  // namespace detail

const std::atomic<StopReason>& ConsoleStop() { return g_consoleStop; }

void StopOnClosedOutput(std::ostream& out) {
  detail::IgnoreBrokenPipeSignal();
  // Lives as long as the program: the stream writes through it to the end.
  static ReaderWatch* const watch = new ReaderWatch(out.rdbuf());
  out.rdbuf(watch);
}

}  // namespace platform
