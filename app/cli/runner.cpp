#include "app/cli/runner.h"

#include <exception>

#include "platform/console.h"
#include "platform/failure.h"

namespace cli {

namespace {

// Seconds with one decimal, rounded, whatever the locale: "0.4".
std::string Seconds(std::chrono::steady_clock::duration elapsed) {
  const auto tenths =
      (std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() + 50) / 100;
  return std::to_string(tenths / 10) + '.' + std::to_string(tenths % 10);
}

}  // namespace

std::string AsRestoreText(std::string text) {
  static constexpr std::string_view kBackedUp = "备份完成";
  static constexpr std::string_view kRestored = "恢复完成";
  if (const std::size_t at = text.find(kBackedUp); at != std::string::npos)
    text.replace(at, kBackedUp.size(), kRestored);
  return text;
}

void WarnOfGluedPrefix(const std::string& typed, std::ostream& err) {
  if (typed.empty() || maintenance::EndsInSeparator(typed) ||
      maintenance::SourcePrefix(typed) != typed)
    return;
  err << "warning: \"" << typed << "\" does not end in \"" << platform::kPathSeparator
      << "\", so names are appended to it as typed\n";
}

int StoppedStatus(const platform::Interrupted& stopped, std::ostream& out, std::ostream& err) {
  if (stopped.Reason() == platform::StopReason::OutputClosed) {
    err << "standard output closed\n";
    return platform::kOutputClosedExitStatus;
  }
  out << std::flush;
  err << "interrupted\n";
  return 130;
}

int RunJob(const Call& call, std::ostream& out, std::ostream& err, std::string_view done,
           const Work& work) {
  const bool dryRun = call.Has("--dry-run");
  const bool verbose = call.Has("--verbose");
  // Ctrl-C and a closed output reach the job through its stop.
  const platform::StopToken stop(&platform::ConsoleStop());
  const maintenance::JobOptions options{
      .dryRun = dryRun, .skipMissing = call.Has("--skip-missing"), .stop = &stop};
  Printer printer(out, err,
                  {.listFiles = dryRun || verbose,
                   .dryRun = dryRun,
                   .restore = call.command->name == "restore",
                   .live = call.liveProgress});
  const auto started = std::chrono::steady_clock::now();
  try {
    const int code = work(printer, options);
    printer.EndLive();
    if (code != 0) return code;
  } catch (const platform::Interrupted& stopped) {
    printer.EndLive();
    if (!printer.LastLine().empty()) printer.Line(printer.LastLine());
    return StoppedStatus(stopped, out, err);
  } catch (const std::exception& e) {
    printer.EndLive();
    if (!printer.LastLine().empty()) printer.Line(printer.LastLine());
    out << std::flush;
    err << platform::ErrorBoxText(e) << '\n';
    return 1;
  }
  // A restore's figures say what it did to the folder restored into first.
  const std::string changes =
      call.command->name == "restore" ? printer.ChangeFigures() + "; " : std::string();
  if (dryRun) {
    out << kDryRunMark << changes << printer.Files() << " files, " << printer.Bytes()
        << " bytes would be " << done << "; nothing was changed\n";
  } else if (verbose) {
    const std::string seconds = Seconds(std::chrono::steady_clock::now() - started);
    out << changes << done << ' ' << printer.Files() << " files";
    if (done != "deleted") out << " (" << printer.Bytes() << " bytes)";
    out << " in " << seconds << " s\n";
  }
  if (!printer.LastLine().empty()) printer.Line(printer.LastLine());
  // The reader went away after the job's last file: it ran to its end, but
  // nobody read that it did.
  if (!(out << std::flush) && stop.Reason() == platform::StopReason::OutputClosed)
    return platform::kOutputClosedExitStatus;
  return 0;
}

}  // namespace cli
