// Any bytes as the arguments of the command line (split at each zero byte,
// as a program's arguments are), through its parser only: ParseCommandLine
// runs nothing, so no job can copy or delete anything here. It gives a
// valid call or its reason, the same each time, and never raises, crashes
// or draws a sanitizer report.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.h"

namespace {

std::string Shown(const std::vector<std::string>& args) {
  std::string shown;
  for (const std::string& arg : args) shown += "[" + arg + "]";
  return shown;
}

[[noreturn]] void Broken(const char* what, const std::vector<std::string>& args) {
  std::fprintf(stderr, "command line: %s: %s\n", what, Shown(args).c_str());
  std::abort();
}

std::optional<std::string> Parsed(const std::vector<std::string>& args) {
  try {
    return ParseCommandLine(args);
  } catch (const std::exception& e) {
    Broken(e.what(), args);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  if (size > 0) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = bytes.find('\0', start);
      args.emplace_back(bytes.substr(start, end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
  }
  const std::optional<std::string> reason = Parsed(args);
  if (reason && reason->empty()) Broken("wrong usage without a reason", args);
  if (Parsed(args) != reason) Broken("two parses differ", args);
  return 0;
}
