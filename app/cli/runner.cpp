#include "app/cli/runner.h"

#include <exception>
#include <optional>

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

// The folder the job reads from: the source of a backup, the backup of a
// restore, the folder a cleanup cleans.
std::string ReadPrefix(const Call& call) {
  const std::optional<std::string> from = call.Value("--from");
  return from ? *from : call.Value("--dest").value_or("");
}

// The line after a failure whose text names no path (the system's own
// "The specified path was not found."): the category that was running and
// the folder or file it reads; when that is not there, how to go on without
// it.
std::string CategoryFailureLine(int number, const std::string& typed, bool cleanup) {
  const maintenance::Category& category =
      maintenance::Categories()[static_cast<std::size_t>(number - 1)];
  const std::string prefix = maintenance::SourcePrefix(typed);
  std::string where;
  if (!maintenance::CategoryPresent(category, prefix, cleanup, &where)) {
    const bool folder = category.Kind == maintenance::ItemKind::Folder;
    return CategoryName(number) + (folder ? ": no folder \"" : ": not present at \"") + where +
           "\"; --skip-missing passes over missing categories";
  }
  if (category.Kind == maintenance::ItemKind::Folder)
    where = prefix + std::string(category.Folder);
  else if (category.FileNames().size() == 1)
    where = prefix + std::string(category.Files[0]);
  else
    where = prefix;
  return CategoryName(number) + ": failed at \"" + where + "\"";
}

}  // namespace

std::string CategoryName(int number) {
  const maintenance::Category& category =
      maintenance::Categories()[static_cast<std::size_t>(number - 1)];
  return std::string("category ") + (number < 10 ? "0" : "") + std::to_string(number) + " (" +
         std::string(category.Caption) + ")";
}

std::string Marked(std::string_view text, std::string_view mark) {
  return std::string(mark) + ShownText(text) + '\n';
}

std::string AsRestoreText(std::string text) {
  static constexpr std::string_view kBackedUp = "备份完成";
  static constexpr std::string_view kRestored = "恢复完成";
  if (const std::size_t at = text.find(kBackedUp); at != std::string::npos)
    text.replace(at, kBackedUp.size(), kRestored);
  return text;
}

int StoppedStatus(const platform::Interrupted& stopped, std::ostream& out, std::ostream& err,
                  std::string_view mark) {
  if (stopped.Reason() == platform::StopReason::OutputClosed) {
    err << mark << "standard output closed\n";
    return platform::kOutputClosedExitStatus;
  }
  out << std::flush;
  err << mark << "interrupted\n";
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
  const std::string_view mark = dryRun ? kDryRunMark : std::string_view();
  const std::string typed = ReadPrefix(call);
  const auto started = std::chrono::steady_clock::now();
  try {
    const int code = work(printer, options);
    printer.EndLive();
    if (code != 0) return code;
  } catch (const platform::Interrupted& stopped) {
    printer.EndLive();
    if (!printer.LastLine().empty()) printer.Line(printer.LastLine());
    return StoppedStatus(stopped, out, err, mark);
  } catch (const std::exception& e) {
    printer.EndLive();
    if (!printer.LastLine().empty()) printer.Line(printer.LastLine());
    out << std::flush;
    // The first line stays the error box's text, for scripts that match it.
    const std::string text = platform::ErrorBoxText(e);
    err << Marked(text, mark);
    if (const int number = printer.Running(); number != 0 && text.find('"') == std::string::npos)
      err << Marked(CategoryFailureLine(number, typed, call.command->name == "cleanup"), mark);
    return 1;
  }
  // A restore's figures say what it did to the folder restored into first.
  const std::string changes =
      call.command->name == "restore" ? printer.ChangeFigures() + "; " : std::string();
  if (dryRun) {
    out << kDryRunMark << changes << Count(printer.Files(), "file") << ", "
        << Count(printer.Bytes(), "byte") << " would be " << done << "; nothing was changed\n";
  } else if (verbose) {
    const std::string seconds = Seconds(std::chrono::steady_clock::now() - started);
    out << changes << done << ' ' << Count(printer.Files(), "file");
    if (done != "deleted") out << " (" << Count(printer.Bytes(), "byte") << ")";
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
