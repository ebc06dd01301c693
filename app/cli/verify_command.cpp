// verify: a backup compared with the folder it was made from.

#include "app/cli/commands.h"

#include <exception>
#include <ostream>
#include <string>

#include "app/cli/output.h"
#include "app/cli/parse.h"
#include "app/cli/runner.h"
#include "maintenance/backups.h"
#include "maintenance/jobs.h"
#include "maintenance/record.h"
#include "platform/console.h"
#include "platform/failure.h"

namespace cli {

namespace {

// "none missing", "2 missing": a count of findings.
std::string Found(std::size_t count, std::string_view word) {
  // Zero is spelled out as a word: 0 with "missing" gives "none missing", 2 gives "2 missing".
  return (count == 0 ? std::string("none") : std::to_string(count)) + ' ' + std::string(word);
}

// The closing line: what was checked, and what was found.
std::string Summary(std::size_t files, const std::string& backup, const std::string& against,
                    const std::string& findings) {
  // An empty `against` drops its whole clause; VerifyByRecord passes {} for that, having no second
  // folder to name.
  return "verified " + Count(files, "file") + " of \"" + ShownText(backup) + "\"" +
         (against.empty() ? "" : " against \"" + ShownText(against) + "\"") + ": " + findings;
}

// Against the backup's own record: its findings, the closing line, then a
// word on a record that does not say complete.
int VerifyByRecord(const Call& call, std::ostream& out, std::ostream& err,
                   const platform::StopToken& stop) {
  // Dereferenced without a test, so this relies on --backup having been given before the handler
  // runs.
  const std::string backup = *call.Value("--backup");
  const maintenance::RecordCheck check = maintenance::VerifyRecord(
      backup, call.chosen,
      [&](maintenance::RecordFinding finding, const std::string& path) {
        out << maintenance::FindingWord(finding) << ' ' << ShownName(path) << '\n';
      },
      &stop);
  // The extra count stays a number even at zero, and unmatched appears only when there are some: 0
  // missing, 2 damaged, 1 extra and 0 unmatched read "none missing, 2 damaged, 1 extra".
  out << Summary(check.checked, backup, {},
                 Found(check.missing, "missing") + ", " + Found(check.damaged, "damaged") + ", " +
                     std::to_string(check.extra) + " extra" +
                     (check.unmatched == 0 ? "" : ", " + Found(check.unmatched, "unmatched")))
      << '\n';
  if (!check.unlocked.empty()) {
    // Flushed first so that the findings and the closing line come out before the warning when
    // both streams go to one terminal.
    out << std::flush;
    std::string why = check.unlocked;
    // The reason is continued with "; verified without the lock", so its own full stop has to go.
    // This warning alone does not change the exit status.
    if (!why.empty() && why.back() == '.') why.pop_back();
    err << Marked("warning: " + why + "; verified without the lock", {});
  }
  // A record in any other state gives status 1 even when no file was found at fault.
  if (check.state != maintenance::BackupState::Complete) {
    out << std::flush;
    std::string text = "The backup \"" + backup + "\" is not complete: its record says " +
                       std::string(maintenance::StateWord(check.state));
    if (check.state == maintenance::BackupState::Failed && !check.record.failure.empty())
      text += " (" + check.record.failure + ")";
    err << Marked(text + ".", {});
    return 1;
  }
  return check.Faulty() ? 1 : 0;
}

// Against the folder it was made from, by content.
int VerifyAgainst(const Call& call, std::ostream& out, const platform::StopToken& stop) {
  const std::string backup = *call.Value("--backup");
  const std::string source = *call.Value("--against");
  std::size_t found[3] = {0, 0, 0};  // by platform::Difference
  // Filled by Verify through the pointer, so it is read only after that call returns.
  std::size_t files = 0;
  maintenance::Verify(
      backup, source, call.chosen,
      [&](platform::Difference difference, const std::string& path) {
        // The enumerator's value is the index, so each must lie within the array's three slots; a
        // fourth kind of difference needs a larger array.
        ++found[static_cast<std::size_t>(difference)];
        out << maintenance::DifferenceWord(difference) << ' ' << ShownName(path) << '\n';
      },
      &stop, &files);
  using platform::Difference;
  const std::size_t missing = found[static_cast<std::size_t>(Difference::Missing)];
  const std::size_t differs = found[static_cast<std::size_t>(Difference::Differs)];
  const std::size_t extra = found[static_cast<std::size_t>(Difference::Extra)];
  out << Summary(files, backup, source,
                 Found(missing, "missing") + ", " + Found(differs, "differing") + ", " +
                     std::to_string(extra) + " extra")
      << '\n';
  // Extra files count too: 0 missing, 0 differing and 1 extra return 1.
  return missing + differs + extra == 0 ? 0 : 1;
}

}  // namespace

int RunVerify(const Call& call, std::ostream& out, std::ostream& err) {
  const platform::StopToken stop(&platform::ConsoleStop());
  try {
    // VerifyAgainst dereferences --against untested and depends on this check.
    if (!call.Value("--against")) return VerifyByRecord(call, out, err, stop);
    return VerifyAgainst(call, out, stop);
  } catch (const platform::Interrupted& stopped) {
    // Caught ahead of std::exception, so a stopped run takes its status from StoppedStatus instead
    // of being reported as an error with 1.
    return StoppedStatus(stopped, out, err);
  } catch (const std::exception& e) {
    out << std::flush;
    err << Marked(platform::ErrorBoxText(e), {});
    return 1;
  }
}

}  // namespace cli
