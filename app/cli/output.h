#pragma once

// The forms in which the command line writes things: the columns a text
// takes on a terminal, lists of words, a backup as a line for people and as
// JSON.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "maintenance/backups.h"

namespace cli {

// Columns a text takes in a terminal: the Chinese captions take two a character.
std::size_t Columns(std::string_view text);

// "a, b or c"
std::string JoinedWithOr(const std::vector<std::string>& words);

// 'text', for a word quoted in a message.
std::string Quoted(std::string_view text);

// A name (a path, a folder) as the command line shows it to people, so that
// no name can forge a line or reach the terminal as a control: a name that
// holds a control character (U+0000 to U+001F, U+007F to U+009F) or bytes
// that are not UTF-8 is shown in double quotes with C escapes, as git shows
// such paths: \" and \\ for a quote and a backslash, \a \b \t \n \v \f \r,
// and \ooo (three octal digits) for every other byte of a control character
// and every byte that is not UTF-8: "evil\nmissing user.ini". Every other name
// is shown as it is, Chinese, blanks, quotes and backslashes included.
std::string ShownName(std::string_view name);

// A line of text that may hold names in double quotes, as our failure texts
// do (Unable to copy "<path>": <reason>): the control characters and the
// bytes that are not UTF-8 escaped as ShownName escapes them; quotes and
// backslashes stay, so that a text without such characters is unchanged.
std::string ShownText(std::string_view text);

// Whether `text` is UTF-8 throughout.
bool IsUtf8(std::string_view text);

// "1 file", "2 files": `count` and `word`, with an s where it is not one.
std::string Count(std::uint64_t count, std::string_view word);

// ---- a command for the user to paste -------------------------------------------
// A folder in a printed command is quoted for the shell the line is meant
// for, so that pasting the line runs that command and nothing else.

// For a POSIX shell: in single quotes, each ' as '\''.
std::string PosixQuoted(std::string_view path);
// For PowerShell: in single quotes, inside which nothing is expanded ($ and `
// are legal in a Windows name), each of PowerShell's single quotes (' and
// the typographic U+2018 to U+201B, which it takes for ') doubled.
std::string PowerShellQuoted(std::string_view path);
// For cmd.exe: in double quotes; nothing where cmd.exe cannot quote it safely
// (%, ^ or !, which it expands or takes as an escape inside quotes too, or a
// double quote).
std::optional<std::string> CmdQuoted(std::string_view path);

// The lines that say how to undo a restore into `restoredInto` with its
// safety copy `safetyCopy` (both folder prefixes): on Linux one line for a
// POSIX shell; on Windows (`windows`) one for PowerShell and one for cmd.exe,
// which says to type the command by hand where cmd.exe cannot quote a path.
// A folder whose name no line can show (ShownName quotes it) is named by
// the line above it, and the command says to type it.
std::vector<std::string> UndoLines(std::string_view safetyCopy, std::string_view restoredInto,
                                   bool windows);

// One backup as a line for people: its folder, its time, its state, files,
// bytes and categories, and what its record says it is; names as ShownName
// shows them.
std::string ListLine(const maintenance::BackupInfo& backup);

// A JSON string, valid for any bytes: quotes, backslashes and control
// characters (U+0000 to U+001F, U+007F) escaped (\", \\, \n, \u001b); each
// byte that is not UTF-8 as the lone surrogate \udcXX of its value XX, as
// Python's "surrogateescape" reads and writes names (os.fsencode gets the
// bytes back); the rest is UTF-8 as it stands.
std::string JsonString(std::string_view text);

// One backup as a JSON object: folder, stamp, state, kind, host, source,
// categories (numbers), files, bytes, started, ended, failure, problem;
// null where not known. Beside a name that is not UTF-8 (folder, host,
// source, ...) a member "<name>_bytes" holds its bytes in hexadecimal, for a
// reader that refuses lone surrogates.
std::string JsonObject(const maintenance::BackupInfo& backup);

}  // namespace cli
