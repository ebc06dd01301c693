#pragma once

// The handlers of the commands and of the options that stand in place of
// one, as the table names them: each runs its call and returns the exit
// code, with its lines on `out` and warnings and failures on `err`.

#include <iosfwd>

namespace cli {

struct Call;

int RunBackup(const Call& call, std::ostream& out, std::ostream& err);
int RunRestore(const Call& call, std::ostream& out, std::ostream& err);
int RunCleanup(const Call& call, std::ostream& out, std::ostream& err);
int RunList(const Call& call, std::ostream& out, std::ostream& err);
int RunVerify(const Call& call, std::ostream& out, std::ostream& err);
int PrintHelp(const Call& call, std::ostream& out, std::ostream& err);
int PrintVersion(const Call& call, std::ostream& out, std::ostream& err);

}  // namespace cli
