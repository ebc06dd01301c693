// --help and --version.

#include "app/cli/commands.h"

#include <ostream>
#include <string>

#include "app/cli/documents.h"
#include "app/cli/table.h"
#include "platform/files.h"
#include "ui/version_text.h"

namespace cli {

int PrintHelp(const Call&, std::ostream& out, std::ostream&) {
  out << HelpText();
  return 0;
}

int PrintVersion(const Call&, std::ostream& out, std::ostream& err) {
  // The same record the window's title shows, read from the program's own file.
  const std::string program = platform::ExecutablePath();
  const std::string version = GetFileVersionText(program);
  if (version.empty() || version == "-1") {
    err << "Unable to read the version of \"" << program << "\": "
        << (version.empty() ? "the file has no version record"
                            : "its version record cannot be read")
        << ".\n";
    return 1;
  }
  out << kProgram << ' ' << version << '\n';
  return 0;
}

}  // namespace cli
