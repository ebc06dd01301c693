// restore: a backup copied back into a T0002 folder, checked first, only what
// differs written, what it replaces kept in a safety copy.

#include "app/cli/commands.h"

#include <exception>
#include <ostream>
#include <string>

#include "app/cli/runner.h"
#include "maintenance/restore.h"

namespace cli {

int RunRestore(const Call& call, std::ostream& out, std::ostream& err) {
  const std::string backup = *call.Value("--from");
  maintenance::RestoreOptions restore;
  restore.all = call.all;
  restore.safetyCopy = !call.Has("--no-safety-copy");
  restore.safetyInto = call.Value("--safety-into").value_or("");
  restore.force = call.Has("--force");
  std::string safetyCopy;
  const int code = RunJob(call, out, err, "copied", [&](Printer& printer, const auto& options) {
    try {
      maintenance::Restore(backup, *call.Value("--to"), call.chosen, printer, options, restore);
    } catch (const std::exception&) {
      safetyCopy = printer.SafetyCopy();
      throw;
    }
    return 0;
  });
  // A restore that stopped part way has replaced some files: the safety copy
  // holds them as they were.
  if (code != 0 && !safetyCopy.empty())
    err << Marked("the files this restore replaced are in the safety copy \"" + safetyCopy +
                      "\", as they were before it",
                  {});
  return code;
}

}  // namespace cli
