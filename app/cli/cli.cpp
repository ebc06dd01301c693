// The command line's door: parse, then run what the call names.

#include "app/cli.h"

#include <ostream>

#include "app/cli/commands.h"
#include "app/cli/documents.h"
#include "app/cli/output.h"
#include "app/cli/parse.h"
#include "app/cli/runner.h"
#include "app/cli/table.h"

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   bool liveProgress) {
  cli::Call call;
  if (auto problem = cli::Parse(args, call)) {
    err << cli::kProgram << ": " << cli::ShownText(*problem) << "\n\n"
        << cli::UsageText() << cli::MoreHelp();
    return 2;
  }
  call.liveProgress = liveProgress;
  const int code = call.run(call, out, err);
  // A line that could not be written (a full disk behind a redirect) must not
  // pass for a job reported done.
  if (code == 0 && !(out << std::flush)) {
    err << (call.Has("--dry-run") ? cli::kDryRunMark : "")
        << (call.run == cli::PrintVersion
                ? "Unable to write the version to the standard output.\n"
                : "Unable to write the status lines to the standard output.\n");
    return 1;
  }
  return code;
}

std::optional<std::string> ParseCommandLine(const std::vector<std::string>& args) {
  cli::Call call;
  return cli::Parse(args, call);
}
