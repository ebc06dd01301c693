// restore: a backup copied back into a T0002 folder.

#include "app/cli/commands.h"

#include <string>

#include "app/cli/runner.h"
#include "maintenance/jobs.h"

namespace cli {

int RunRestore(const Call& call, std::ostream& out, std::ostream& err) {
  const std::string backup = *call.Value("--from");
  return RunJob(call, out, err, "copied", [&](Printer& printer, const auto& options) {
    maintenance::Restore(backup, *call.Value("--to"), call.chosen, printer, options);
    return 0;
  });
}

}  // namespace cli
