#include "app/cli/output.h"

#include <cstdio>

#include "maintenance/categories.h"

namespace cli {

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

std::string JoinedWithOr(const std::vector<std::string>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i)
    text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
  return text;
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

namespace {

std::string CategoryNumbers(const maintenance::CategorySet& set, const char* separator) {
  std::string numbers;
  for (const maintenance::Category& category : maintenance::Categories())
    if (set.test(static_cast<std::size_t>(category.Number - 1)))
      numbers += (numbers.empty() ? "" : separator) + std::to_string(category.Number);
  return numbers;
}

// The length of the UTF-8 sequence at text[at]; 0 where none starts (a byte
// that is not UTF-8, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return 1;
  std::size_t length;
  unsigned code, min;
  if ((first & 0xE0) == 0xC0) {
    length = 2, code = first & 0x1Fu, min = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, code = first & 0x0Fu, min = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, code = first & 0x07u, min = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3Fu);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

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
// not UTF-8, "key_bytes": its bytes in hexadecimal as well.
std::string JsonText(std::string_view key, std::string_view text) {
  std::string member = "\"" + std::string(key) + "\": " + JsonString(text);
  if (!IsUtf8(text)) member += ", \"" + std::string(key) + "_bytes\": \"" + Hex(text) + "\"";
  return member;
}

std::string JsonOptional(std::string_view key, bool known, std::string_view text) {
  if (!known) return "\"" + std::string(key) + "\": null";
  return JsonText(key, text);
}

}  // namespace

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string ListLine(const maintenance::BackupInfo& backup) {
  const std::string& s = backup.stamp;
  std::string line = backup.folder + "  " + s.substr(0, 4) + '-' + s.substr(4, 2) + '-' +
                     s.substr(6, 2) + ' ' + s.substr(8, 2) + ':' + s.substr(10, 2) + ':' +
                     s.substr(12, 2) + "  " + std::string(maintenance::StateWord(backup.state));
  if (backup.sizesKnown)
    line +=
        "  " + std::to_string(backup.files) + " files  " + std::to_string(backup.bytes) + " bytes";
  const std::string numbers = CategoryNumbers(backup.categories, ",");
  line += "  categories " + (numbers.empty() ? std::string("none") : numbers);
  if (backup.hasRecord) {
    line += "  " + std::string(maintenance::KindWord(backup.record.kind)) + " of \"" +
            backup.record.source + "\" on " + backup.record.host;
    if (backup.state == maintenance::BackupState::Failed && !backup.record.failure.empty())
      line += "  (" + backup.record.failure + ")";
  }
  if (!backup.problem.empty()) line += "  (" + backup.problem + ")";
  return line;
}

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) {
      json += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
      ++i;
      continue;
    }
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (u < 0x20 || u == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      json += escaped;
    } else {
      json.append(text.substr(i, length));
    }
    i += length;
  }
  return json + '"';
}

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
                                  ", \"bytes\": " + std::to_string(backup.bytes)
                            : std::string("\"files\": null, \"bytes\": null");
  json += ", " + JsonOptional("started", record, r.started) + ", " +
          JsonOptional("ended", record && !r.ended.empty(), r.ended) + ", " +
          JsonOptional("failure", record && !r.failure.empty(), r.failure) + ", " +
          JsonOptional("problem", !backup.problem.empty(), backup.problem) + "}";
  return json;
}

}  // namespace cli
