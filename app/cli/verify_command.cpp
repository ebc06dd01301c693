// verify: a backup compared with the folder it was made from.

#include "app/cli/commands.h"

#include <exception>
#include <ostream>
#include <string>

#include "app/cli/parse.h"
#include "app/cli/runner.h"
#include "maintenance/backups.h"
#include "maintenance/jobs.h"
#include "maintenance/record.h"
#include "platform/console.h"
#include "platform/failure.h"

namespace cli {

namespace {

// Against the backup's own record: its findings, then a word on a record
// that does not say complete.
int VerifyByRecord(const Call& call, std::ostream& out, std::ostream& err,
                   const platform::StopToken& stop) {
  const std::string backup = *call.Value("--backup");
  const maintenance::RecordCheck check = maintenance::VerifyRecord(
      backup, call.chosen,
      [&](maintenance::RecordFinding finding, const std::string& path) {
        out << maintenance::FindingWord(finding) << ' ' << ShownName(path) << '\n';
      },
      &stop);
  if (!check.unlocked.empty()) {
    out << std::flush;
    std::string why = check.unlocked;
    if (!why.empty() && why.back() == '.') why.pop_back();
    err << Marked("warning: " + why + "; verified without the lock", {});
  }
  if (check.state != maintenance::BackupState::Complete) {
    out << std::flush;
    err << "The backup \"" << maintenance::TargetPrefix(backup)
        << "\" is not complete: its record says " << maintenance::StateWord(check.state);
    if (check.state == maintenance::BackupState::Failed && !check.record.failure.empty())
      err << " (" << check.record.failure << ")";
    err << ".\n";
    return 1;
  }
  return check.missing + check.damaged == 0 ? 0 : 1;
}

}  // namespace

int RunVerify(const Call& call, std::ostream& out, std::ostream& err) {
  const platform::StopToken stop(&platform::ConsoleStop());
  try {
    if (!call.Value("--against")) return VerifyByRecord(call, out, err, stop);
    const std::size_t differences = maintenance::Verify(
        *call.Value("--backup"), *call.Value("--against"), call.chosen,
        [&](platform::Difference difference, const std::string& path) {
          out << maintenance::DifferenceWord(difference) << ' ' << ShownName(path) << '\n';
        },
        &stop);
    return differences == 0 ? 0 : 1;
  } catch (const platform::Interrupted& stopped) {
    return StoppedStatus(stopped, out, err);
  } catch (const std::exception& e) {
    out << std::flush;
    err << Marked(platform::ErrorBoxText(e), {});
    return 1;
  }
}

}  // namespace cli
