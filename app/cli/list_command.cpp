// list: the backups in a ROOT, for people or as JSON.

#include "app/cli/commands.h"

#include <exception>
#include <ostream>
#include <vector>

#include "app/cli/output.h"
#include "app/cli/parse.h"
#include "app/cli/runner.h"
#include "maintenance/backups.h"
#include "platform/failure.h"

namespace cli {

int RunList(const Call& call, std::ostream& out, std::ostream& err) {
  std::vector<maintenance::BackupInfo> backups;
  try {
    backups = maintenance::ListBackups(call.operands.front());
  } catch (const std::exception& e) {
    err << Marked(platform::ErrorBoxText(e), {});
    return 1;
  }
  // Nothing listed is no failure (a stick's first night), but it is said.
  if (backups.empty()) err << Marked("no backups in \"" + call.operands.front() + "\"", {});
  if (!call.Has("--json")) {
    for (const maintenance::BackupInfo& backup : backups) out << ListLine(backup) << '\n';
    return 0;
  }
  out << '[';
  for (std::size_t i = 0; i < backups.size(); ++i)
    out << (i == 0 ? "\n  " : ",\n  ") << JsonObject(backups[i]);
  out << (backups.empty() ? "]\n" : "\n]\n");
  return 0;
}

}  // namespace cli
