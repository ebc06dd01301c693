/*
 * Turns names, paths and backup records into text for a terminal, a pasted shell command or JSON.
 * Escaping of names and JSON strings rests on one UTF-8 scanner that gives the length of the next
 * character or 0 for a bad byte; callers then step over one byte, so a broken name still comes out
 * whole. The same check that decides whether a name needs escapes also decides whether an undo
 * command can be printed at all. The list line and the JSON object read the same backup, and take
 * record fields only where a record exists. Nothing here keeps state or writes to a stream.
 */
#include "app/cli/output.h"

#include <algorithm>
#include <cstdio>

#include "app/cli/table.h"
#include "maintenance/categories.h"
#include "maintenance/jobs.h"

namespace cli {

// Takes the length from the lead byte alone and does not check the bytes after it, so the text has
// to be well-formed UTF-8. Characters of three or four bytes count as two columns, shorter ones as
// one: "é" is two bytes and one column, "备份" is six bytes and four columns.
std::size_t Columns(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    columns += length >= 3 ? 2 : 1;
    i += length;
  }
  return columns;
}

// The test for the first word comes before the one for the last, so a single word gets no " or "
// in front. Two words give "a or b", an empty list an empty string.
std::string JoinedWithOr(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  return text;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

namespace {

// The length of the well-formed UTF-8 character at the start of `text`
// (no overlong form, no surrogate, nothing past U+10FFFF); 0 when the first
// byte starts none.
std::size_t Utf8Length(std::string_view text) {
  // Through unsigned char, because a plain char may be signed and bytes from 0x80 up would then
  // compare as negative.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xBF;  // the range of the second byte
  // 0xC0 and 0xC1 are left out as leads since they could only start overlong forms of ASCII; they
  // end in the 0 below, as continuation bytes do.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // Only the second byte's range depends on the lead. After 0xE0 anything below 0xA0 would be
    // overlong, and after 0xED anything above 0x9F would be a surrogate; 0xF0 and 0xF4 below bound
    // the four-byte range in the same way.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size is tested first, so a character cut off at the end of the text returns 0 before
  // byte(1) could read past it.
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  return length;
}

// Whether the character of `length` bytes at the start of `text` is a
// control character: C0, DEL or C1.
bool IsControl(std::string_view text, std::size_t length) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (length == 1) return lead < 0x20 || lead == 0x7F;
  return length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
}

// Plain quotes and backslashes do not count here; they are escaped only once something else in the
// name forces the quoted form.
bool NeedsQuoting(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t length = Utf8Length(name.substr(i));
    if (length == 0 || IsControl(name.substr(i), length)) return true;
    i += length;
  }
  return false;
}

// Writes three digits even for small values, so that a digit following in the name cannot be read
// as part of the escape: byte 27 becomes \033.
void AppendOctal(std::string& shown, unsigned char byte) {
  shown += '\\';
  shown += static_cast<char>('0' + (byte >> 6));
  shown += static_cast<char>('0' + ((byte >> 3) & 7));
  shown += static_cast<char>('0' + (byte & 7));
}

// `text` with its control characters and bytes that are not UTF-8 escaped;
// quotes and backslashes too when `quotes`.
std::string Escaped(std::string_view text, bool quotes) {
  std::string shown;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8Length(text.substr(i));
    // A whole printable character is copied in one piece. Looking at its first byte is enough for
    // the quote test, as no byte of a longer character can equal an ASCII one.
    if (length != 0 && !IsControl(text.substr(i), length)) {
      const char c = text[i];
      if (quotes && (c == '"' || c == '\\')) shown += '\\';
      shown.append(text.substr(i, length));
      i += length;
      continue;
    }
    static constexpr std::string_view kLetters = "abtnvfr";  // \a is 7, \r is 13
    const auto byte = static_cast<unsigned char>(text[i]);
    // Byte 10 picks kLetters[3], which is 'n'. No multi-byte character gets in here, since its
    // lead is at least 0xC2.
    if (byte >= 7 && byte <= 13) {
      shown += '\\';
      shown += kLetters[byte - 7];
    } else {
      // A C1 control is valid UTF-8 of two bytes and both are written: U+0085 gives \302\205. A
      // bad byte has length 0, and the max makes it one byte, without which the outer loop would
      // never advance.
      for (std::size_t k = 0; k < std::max<std::size_t>(length, 1); ++k)
        AppendOctal(shown, static_cast<unsigned char>(text[i + k]));
    }
    i += std::max<std::size_t>(length, 1);
  }
  return shown;
}

// Category numbers start at 1 and bits at 0, hence the minus one. The numbers come in the order of
// the category table.
std::string CategoryNumbers(const maintenance::CategorySet& set, const char* separator) {
  std::string numbers;
  for (const maintenance::Category& category : maintenance::Categories())
    if (set.test(static_cast<std::size_t>(category.Number - 1)))
      numbers += (numbers.empty() ? "" : separator) + std::to_string(category.Number);
  return numbers;
}

// The cast keeps the index within 0 to 15; a negative char shifted right would index before the
// table.
std::string Hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    hex += kHex[static_cast<unsigned char>(c) >> 4];
    hex += kHex[static_cast<unsigned char>(c) & 15];
  }
  return hex;
}

// A JSON member for a path or a name: "key": string, and where the text is
// not UTF-8, "key_bytes": its bytes in hexadecimal as well, for a reader
// that takes no lone surrogate.
std::string JsonText(std::string_view key, std::string_view text) {
  std::string member = "\"" + std::string(key) + "\": " + JsonString(text);
  if (!IsUtf8(text)) member += ", \"" + std::string(key) + "_bytes\": \"" + Hex(text) + "\"";
  return member;
}

// `text` is read only when `known` is true, so callers may pass a field of a record that is
// absent. An unknown value gets no "_bytes" member either.
std::string JsonOptional(std::string_view key, bool known, std::string_view text) {
  if (!known) return "\"" + std::string(key) + "\": null";
  return JsonText(key, text);
}

}  // namespace

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8Length(text.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// The result differs from `name` exactly when it was quoted. UndoLines and ListLine rely on this
// and compare the two to find out.
std::string ShownName(std::string_view name) {
  if (!NeedsQuoting(name)) return std::string(name);
  return '"' + Escaped(name, true) + '"';
}

std::string ShownText(std::string_view text) { return Escaped(text, false); }

std::string Count(std::uint64_t count, std::string_view word) {
  return std::to_string(count) + ' ' + std::string(word) + (count == 1 ? "" : "s");
}

// A single quote cannot be escaped inside single quotes, so the string is closed, an escaped quote
// added and the string reopened: it's becomes 'it'\''s'.
std::string PosixQuoted(std::string_view path) {
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string PowerShellQuoted(std::string_view path) {
  // ' and the four typographic single quotes, which PowerShell takes for it.
  static constexpr std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201a", "\u201b"};
  std::string quoted = "'";
  for (std::size_t i = 0; i < path.size();) {
    std::size_t length = 1;
    for (std::string_view quote : kQuotes)
      if (path.substr(i, quote.size()) == quote) {
        // The second of the two comes from the append after the loop, which copies `length` bytes.
        // Setting `length` to the quote's size keeps a typographic quote of several bytes in one
        // piece.
        quoted.append(quote);  // doubled: the first of the two
        length = quote.size();
        break;
      }
    quoted.append(path.substr(i, length));
    i += length;
  }
  return quoted + "'";
}

std::optional<std::string> CmdQuoted(std::string_view path) {
  if (path.find_first_of("%^!\"") != std::string_view::npos) return std::nullopt;
  std::string quoted = "\"" + std::string(path);
  // A backslash before the closing quote would escape it for the program
  // that reads the line: doubled, it stays one backslash.
  for (std::size_t i = path.size(); i > 0 && path[i - 1] == '\\'; --i) quoted += '\\';
  return quoted + "\"";
}

namespace {

// A folder prefix as a user types the folder, without its final separator
// (a drive's root keeps it: "E:" alone is the drive's current folder).
std::string AsTyped(std::string_view folder) {
  std::string typed(folder);
  while (typed.size() > 1 && maintenance::EndsInSeparator(typed) && typed.back() != ':' &&
         typed[typed.size() - 2] != ':')
    typed.pop_back();
  return typed;
}

}  // namespace

std::vector<std::string> UndoLines(std::string_view safetyCopy, std::string_view restoredInto,
                                   bool windows) {
  const std::string from = AsTyped(safetyCopy), to = AsTyped(restoredInto);
  const std::string command = std::string(kProgram) + " restore --from ";
  // Tested before any shell quoting, because the quoting functions pass control characters and
  // broken bytes through unchanged. The folders are compared as typed, without their final
  // separator.
  if (ShownName(from) != from || ShownName(to) != to)
    return {"to undo the restore: type " + command +
            "SAFETY --to FOLDER all, with SAFETY the "
            "safety copy above and FOLDER " +
            ShownName(to) + ": a name holds characters that no line can show"};
  if (!windows)
    return {"to undo the restore: " + command + PosixQuoted(from) + " --to " + PosixQuoted(to) +
            " all"};
  std::vector<std::string> lines = {"to undo the restore in PowerShell: " + command +
                                    PowerShellQuoted(from) + " --to " + PowerShellQuoted(to) +
                                    " all"};
  const std::optional<std::string> cmdFrom = CmdQuoted(from), cmdTo = CmdQuoted(to);
  // Both folders must be quotable; if one is not, the cmd.exe line falls back to the text while
  // the PowerShell line above still holds the full command.
  if (cmdFrom && cmdTo)
    lines.push_back("to undo the restore in cmd.exe: " + command + *cmdFrom + " --to " + *cmdTo +
                    " all");
  else
    lines.push_back(
        "to undo the restore in cmd.exe: type the command by hand: cmd.exe cannot quote a "
        "folder name that holds %, ^ or !");
  return lines;
}

// The stamp is cut by position, as in 20240131235959 to 2024-01-31 23:59:59. It must have at least
// 12 characters, as substr throws std::out_of_range when it starts past the end.
std::string ListLine(const maintenance::BackupInfo& backup) {
  const std::string& s = backup.stamp;
  std::string line = ShownName(backup.folder) + "  " + s.substr(0, 4) + '-' + s.substr(4, 2) + '-' +
                     s.substr(6, 2) + ' ' + s.substr(8, 2) + ':' + s.substr(10, 2) + ':' +
                     s.substr(12, 2) + "  " + std::string(maintenance::StateWord(backup.state));
  if (backup.sizesKnown)
    line += "  " + Count(backup.files, "file") + "  " + Count(backup.bytes, "byte");
  // What the backup added to the disk, beside its total: less where it
  // shares files with an earlier backup.
  if (backup.sizesKnown && backup.hasRecord)
    line += " (" + std::to_string(backup.copiedBytes) + " copied)";
  const std::string numbers = CategoryNumbers(backup.categories, ",");
  line += "  categories " + (numbers.empty() ? std::string("none") : numbers);
  if (backup.hasRecord) {
    // The source in quotes; one that ShownName quotes is already.
    const std::string source = ShownName(backup.record.source);
    line += "  " + std::string(maintenance::KindWord(backup.record.kind)) + " of " +
            (source == backup.record.source ? "\"" + source + "\"" : source) + " on " +
            ShownName(backup.record.host);
    // The record's failure is shown only in the Failed state, whereas JsonObject gives it whenever
    // it is not empty.
    if (backup.state == maintenance::BackupState::Failed && !backup.record.failure.empty())
      line += "  (" + ShownText(backup.record.failure) + ")";
  }
  if (!backup.problem.empty()) line += "  (" + ShownText(backup.problem) + ")";
  return line;
}

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8Length(text.substr(i));
    const auto u = static_cast<unsigned char>(text[i]);
    char escaped[8];
    if (length == 0) {
      std::snprintf(escaped, sizeof escaped, "\\udc%02x", u);
      json += escaped;
    } else if (u == '"' || u == '\\') {
      json += '\\';
      json += text[i];
    } else if (u == '\n') {
      json += "\\n";
    } else if (u < 0x20 || u == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      json += escaped;
    } else {
      json.append(text.substr(i, length));
    }
    i += std::max<std::size_t>(length, 1);
  }
  return json + '"';
}

// The stamp and the state and kind words go in without escaping, so they must hold no quote,
// backslash or control character. Names and messages go through JsonText.
std::string JsonObject(const maintenance::BackupInfo& backup) {
  const bool record = backup.hasRecord;
  const maintenance::BackupRecord& r = backup.record;
  std::string json = "{" + JsonText("folder", backup.folder) + ", \"stamp\": \"" + backup.stamp +
                     "\", \"state\": \"" + std::string(maintenance::StateWord(backup.state)) +
                     "\", ";
  json += record ? "\"kind\": \"" + std::string(maintenance::KindWord(r.kind)) + "\", "
                 : std::string("\"kind\": null, ");
  json +=
      JsonOptional("host", record, r.host) + ", " + JsonOptional("source", record, r.source) + ", ";
  json += "\"categories\": [" + CategoryNumbers(backup.categories, ", ") + "], ";
  json += backup.sizesKnown ? "\"files\": " + std::to_string(backup.files) +
                                  ", \"bytes\": " + std::to_string(backup.bytes) +
                                  ", \"copied\": " + std::to_string(backup.copiedBytes)
                            : std::string("\"files\": null, \"bytes\": null, \"copied\": null");
  // An empty end time, failure or problem is written as null, not as an empty string, even where a
  // record exists.
  json += ", " + JsonOptional("started", record, r.started) + ", " +
          JsonOptional("ended", record && !r.ended.empty(), r.ended) + ", " +
          JsonOptional("failure", record && !r.failure.empty(), r.failure) + ", " +
          JsonOptional("problem", !backup.problem.empty(), backup.problem) + "}";
  return json;
}

}  // namespace cli
