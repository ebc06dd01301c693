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

std::string ListLine(const maintenance::BackupInfo& backup) {
  const std::string& s = backup.stamp;
  std::string line = backup.folder + "  " + s.substr(0, 4) + '-' + s.substr(4, 2) + '-' +
                     s.substr(6, 2) + ' ' + s.substr(8, 2) + ':' + s.substr(10, 2) + ':' +
                     s.substr(12, 2) + "  " + std::to_string(backup.files) + " files  " +
                     std::to_string(backup.bytes) + " bytes  categories ";
  std::string numbers;
  for (const maintenance::Category& category : maintenance::Categories())
    if (backup.categories.test(static_cast<std::size_t>(category.Number - 1)))
      numbers += (numbers.empty() ? "" : ",") + std::to_string(category.Number);
  return line + (numbers.empty() ? "none" : numbers);
}

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      json += '\\';
      json += c;
    } else if (u < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      json += escaped;
    } else {
      json += c;
    }
  }
  return json + '"';
}

std::string JsonObject(const maintenance::BackupInfo& backup) {
  std::string categories;
  for (const maintenance::Category& category : maintenance::Categories())
    if (backup.categories.test(static_cast<std::size_t>(category.Number - 1)))
      categories += (categories.empty() ? "" : ", ") + std::to_string(category.Number);
  return "{\"folder\": " + JsonString(backup.folder) + ", \"categories\": [" + categories +
         "], \"files\": " + std::to_string(backup.files) +
         ", \"bytes\": " + std::to_string(backup.bytes) + "}";
}

}  // namespace cli
