/*
 * Holds the grammar of the command line as two constant tables, one row for a command and one for
 * an option, with the lookups that read them. Parse first finds the command's row, then asks for
 * option rows with that command as context, and once all arguments are read walks the command's
 * options for a required one left out. The lookups hand out pointers into the tables, which a Call
 * keeps without owning, and a row's handler becomes the call's `run`. Nothing here is changed at
 * run time, so the lookups may be called in any order.
 */
#include "app/cli/table.h"

#include "app/cli/commands.h"
#include "maintenance/categories.h"

namespace cli {

namespace {

// The values are positional, so they must stay in the member order of CommandRow. The operand kind
// steers TakeOperand and CheckComplete: Categories needs at least one, OptionalCategories takes
// all when none is named, Folder takes exactly one. A command's name is also matched as text
// elsewhere: in the `commands` lists of kOptions, and in RunJob, which tests for "restore" and
// "cleanup". Renaming a row means changing those too.
constexpr CommandRow kCommands[] = {
    {"backup", Operands::Categories, "CATEGORY",
     "copies the chosen categories of the T0002 folder SOURCE to TARGET; 'all' takes those "
     "present in SOURCE.",
     RunBackup},
    {"restore", Operands::Categories, "CATEGORY",
     "copies the chosen categories of the backup BACKUP back into the T0002 folder FOLDER, "
     "which must exist, writing only the files that differ. It checks the backup against "
     "its record first, and backs up the files it replaces into a safety copy, printed "
     "with the command that puts them back. Close the client first.",
     RunRestore},
    {"cleanup", Operands::Categories, "CATEGORY",
     "deletes the chosen categories in the T0002 folder FOLDER.", RunCleanup},
    {"list", Operands::Folder, "ROOT",
     "lists the backups in folder ROOT (those named by a time stamp), newest first: folder, "
     "time, state, files, bytes, the categories they hold and what their record says they "
     "are; a ROOT without backups is said so on standard error (exit status 0).",
     RunList},
    {"verify", Operands::OptionalCategories, "CATEGORY",
     "checks the chosen categories (every one when none is named) of the backup BACKUP against "
     "its own record, reading every file it lists (size and SHA-256), and prints one line per "
     "finding: missing, damaged, or "
     "extra (not in the record; no failure), then the path; with --against, compares them with "
     "the T0002 folder SOURCE instead, by content (not by time): missing (in SOURCE only), "
     "differs or extra (in BACKUP only). Its last line gives the files checked and what was "
     "found: verified 2031 files of \"B\": none missing, none damaged, 0 extra. Exit status 1 "
     "for any missing, damaged or differing "
     "file, for a backup whose record does not say complete, and for one without a record.",
     RunVerify},
};

// A name may have several rows, as --from has for backup and for restore, but two rows of one name
// must not share a command: FindOption would only ever return the first. `commands` separates
// names by single blanks. `excludes` and `needs` hold one long name each; CheckComplete tests them
// for each option given, so a pair that excludes each other needs the entry on one side only. For
// example, backup with --keep 3 but no --into is refused. `emptyToJob` exempts --dest from
// CheckValue's refusal of an empty folder.
constexpr OptionRow kOptions[] = {
    {.name = "--from",
     .takes = Takes::Folder,
     .valueName = "SOURCE",
     .commands = "backup",
     .required = true,
     .help = "the T0002 folder to back up"},
    {.name = "--to",
     .takes = Takes::Folder,
     .valueName = "TARGET",
     .commands = "backup",
     .help = "where the copies go; by default a new folder named by the time "
             "(yyyyMMddHHmmss) in the program's folder, or in Korvella数据备份 in the "
             "documents folder for an installed program; its path follows the closing line"},
    {.name = "--into",
     .takes = Takes::Folder,
     .valueName = "ROOT",
     .commands = "backup",
     .excludes = "--to",
     .help = "back up into a new folder named by the time inside ROOT, which must exist (it "
             "is never created); its path is printed after the closing text. Files that did "
             "not change since the newest complete backup of the same source in ROOT are "
             "shared with it (a clone where the file system makes them, else a hard link): "
             "one file on disk, so never edit a file inside a backup"},
    {.name = "--keep",
     .takes = Takes::Number,
     .valueName = "N",
     .commands = "backup",
     .needs = "--into",
     .help = "after a backup that ended complete, remove the complete backups in ROOT of the "
             "same host, source and categories as given (all, or the numbers: a backup of 12 "
             "never counts against backups of all) beyond the newest N, the new one counted "
             "first and each counted one still holding every file its record lists, and failed "
             "or incomplete ones older than the oldest kept; never one newer than the new one, "
             "in progress or in use by another job, of another group, a safety copy, a folder "
             "without a record, one whose time lies more than a day in the future, or one that "
             "holds a mount; one prune of ROOT at a time; each removal is printed with its "
             "reason"},
    {.name = "--full-copy",
     .commands = "backup",
     .needs = "--into",
     .help = "copy every file, sharing none with the backups already in ROOT"},
    {.name = "--checksum",
     .commands = "backup",
     .excludes = "--full-copy",
     .needs = "--into",
     .help = "tell unchanged files by their content rather than by their size, times and "
             "identity: the source file and the last backup's copy are both read, and a file "
             "is shared only where both hold the bytes that backup's record gives"},
    {.name = "--from",
     .takes = Takes::Folder,
     .valueName = "BACKUP",
     .commands = "restore",
     .required = true,
     .help = "the backup to restore"},
    {.name = "--to",
     .takes = Takes::Folder,
     .valueName = "FOLDER",
     .commands = "restore",
     .required = true,
     .help = "the T0002 folder to restore into"},
    {.name = "--safety-into",
     .takes = Takes::Folder,
     .valueName = "ROOT",
     .commands = "restore",
     .help = "put the safety copy (the files the restore replaces, as they were) into a new "
             "folder named by the time inside ROOT, which must exist; by default it goes where "
             "a backup without --to goes"},
    {.name = "--no-safety-copy",
     .commands = "restore",
     .excludes = "--safety-into",
     .help = "make no safety copy of the files the restore replaces"},
    {.name = "--force",
     .commands = "restore",
     .help = "restore from a backup whose record says it is not complete (failed, stopped, "
             "in progress, incomplete or unknown), saying on standard error what it lacks"},
    {.name = "--dest",
     .takes = Takes::Folder,
     .valueName = "FOLDER",
     .commands = "cleanup",
     .required = true,
     .help = "the T0002 folder to clean",
     .emptyToJob = true},
    {.name = "--json",
     .commands = "list",
     .help = "print the list as a JSON array, one object a backup, newest first, with the "
             "keys folder, stamp, state, kind (backup or safety copy), host, source, "
             "categories (numbers), files, bytes, copied (the bytes not shared with an "
             "earlier backup), started, ended, failure and problem, null "
             "where not known; beside a name that is not UTF-8 (folder, host, source, ...), "
             "NAME_bytes holds its bytes in hexadecimal"},
    {.name = "--backup",
     .takes = Takes::Folder,
     .valueName = "BACKUP",
     .commands = "verify",
     .required = true,
     .help = "the backup folder to check"},
    {.name = "--against",
     .takes = Takes::Folder,
     .valueName = "SOURCE",
     .commands = "verify",
     .help = "the T0002 folder the backup was made from, to compare with instead of the "
             "backup's record"},
    {.name = "--dry-run",
     .letter = 'n',
     .commands = "backup restore cleanup",
     .help = "change nothing: list each file the job would copy (its source) or delete, "
             "then the number of files and bytes; every line starts with 'dry run:'"},
    {.name = "--verbose",
     .letter = 'v',
     .commands = "backup restore cleanup",
     .help = "list each file as it is copied or deleted, then the number of files and "
             "the time taken"},
    {.name = "--skip-missing",
     .commands = "backup restore cleanup",
     .help = "go on past a category that is not there, naming it and its path on "
             "standard error"},
    {.name = "--help",
     .letter = 'h',
     .help = "print this text",
     .where = Where::Anywhere,
     .run = PrintHelp},
    {.name = "--version",
     .help = "print the program's version",
     .where = Where::Alone,
     .run = PrintVersion},
};

}  // namespace

// The span takes its length from the array, so a new row is seen without a count to update. The
// array has static storage: spans and row pointers stay valid while the program runs.
std::span<const CommandRow> Commands() { return kCommands; }
std::span<const OptionRow> Options() { return kOptions; }

namespace {

// Whether the blank-separated `list` holds `word`.
bool Names(std::string_view list, std::string_view word) {
  // Compares whole words, so a name that is only part of a listed one does not match. Looking for
  // "restore" in "backup restore cleanup": "backup" differs, seven characters are dropped, and the
  // next word matches. An empty list holds nothing.
  while (!list.empty()) {
    const std::size_t blank = list.find(' ');
    if (list.substr(0, blank) == word) return true;
    // On the last word `blank` is npos, and substr above has already taken the whole rest. The
    // loop must end here: npos + 1 wraps to 0, which would remove nothing and repeat forever.
    if (blank == std::string_view::npos) break;
    list.remove_prefix(blank + 1);
  }
  return false;
}

}  // namespace

// An Anywhere option belongs to every command whatever its `commands` says; an Alone option
// belongs to none, even if it listed some.
bool IsOptionOf(const OptionRow& option, const CommandRow& command) {
  return option.where == Where::Anywhere ||
         (option.where == Where::Commands && Names(option.commands, command.name));
}

// Keeps the order of the table, which decides what CheckComplete reports first: a restore with
// neither --from nor --to is told about --from.
std::vector<const OptionRow*> OptionsOf(const CommandRow& command) {
  std::vector<const OptionRow*> rows;
  for (const OptionRow& option : kOptions)
    if (IsOptionOf(option, command)) rows.push_back(&option);
  return rows;
}

// Matches the exact name only, with no abbreviations or change of case. Null lets Parse tell a
// misplaced option from an unknown word.
const CommandRow* FindCommand(std::string_view name) {
  for (const CommandRow& command : kCommands)
    if (command.name == name) return &command;
  return nullptr;
}

// Prefers the row that belongs to `command`, else falls back to the first row of that name, so a
// result is no proof that the option is allowed. For restore, "--from" passes over backup's row
// and returns its own; for cleanup it returns backup's row, and TakeOption then says that the
// option does not belong. Without a command the first match wins, so its value name and `required`
// may be those of another command.
const OptionRow* FindOption(std::string_view typed, const CommandRow* command) {
  const OptionRow* found = nullptr;
  for (const OptionRow& option : kOptions) {
    // A letter of 0 marks a row without a short form. Groups such as -nv never arrive whole: Parse
    // splits them and passes "-n", then "-v". The size is tested before the characters are read.
    const bool named = option.name == typed || (option.letter != 0 && typed.size() == 2 &&
                                                typed[0] == '-' && typed[1] == option.letter);
    if (!named) continue;
    if (command == nullptr || IsOptionOf(option, *command)) return &option;
    // Remembers the first row only and goes on, since a later row of the same name may still
    // belong to the command.
    if (found == nullptr) found = &option;
  }
  // Null only when no row has the name or letter at all, which TakeOption reports as an unknown
  // option.
  return found;
}

// In table order, which is the order Parse shows them in when an option comes before the command.
std::vector<std::string> CommandNames() {
  std::vector<std::string> names;
  for (const CommandRow& command : kCommands) names.emplace_back(command.name);
  return names;
}

// Reads the ends of the category table, so it needs at least one category there, with the lowest
// number first and the highest last. The text is for messages only: ParseCategory looks each
// number up in the table itself.
std::string CategoryRange() {
  return std::to_string(maintenance::Categories().front().Number) + " to " +
         std::to_string(maintenance::Categories().back().Number);
}

// Counts for this one row, not for its name: 3 for --dry-run, 1 for either --from row, 0 for
// --version, and the number of all commands for --help.
std::size_t CommandsOf(const OptionRow& option) {
  std::size_t count = 0;
  for (const CommandRow& command : kCommands) count += IsOptionOf(option, command) ? 1 : 0;
  return count;
}

}  // namespace cli
