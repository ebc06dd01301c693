// cleanup: the chosen categories deleted from a T0002 folder.

#include "app/cli/commands.h"

#include <string>

#include "app/cli/runner.h"
#include "maintenance/jobs.h"

namespace cli {

int RunCleanup(const Call& call, std::ostream& out, std::ostream& err) {
  // Dereferenced without a test, so parsing must already have refused a call that lacks --dest.
  const std::string dest = *call.Value("--dest");
  return RunJob(call, out, err, "deleted", [&](Printer& printer, const auto& options) {
    if (maintenance::Cleanup(dest, call.chosen, printer, options) ==
        maintenance::CleanupResult::Refused) {
      // A refusal comes back as a result, so its message and exit code 1 are produced here.
      printer.ErrorLine(maintenance::kNoPathChosen);
      return 1;
    }
    return 0;
  });
}

}  // namespace cli
