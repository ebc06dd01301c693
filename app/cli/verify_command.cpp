// verify: a backup compared with the folder it was made from.

#include "app/cli/commands.h"

#include <exception>
#include <ostream>
#include <string>

#include "app/cli/parse.h"
#include "app/cli/runner.h"
#include "maintenance/backups.h"
#include "platform/console.h"
#include "platform/failure.h"

namespace cli {

int RunVerify(const Call& call, std::ostream& out, std::ostream& err) {
  const platform::StopToken stop(&platform::ConsoleStop());
  try {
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
