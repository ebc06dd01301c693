#pragma once

// The forms in which the command line writes things: the columns a text
// takes on a terminal, lists of words, a backup as a line for people and as
// JSON.

#include <cstddef>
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

// One backup as a line for people: its folder, its time, files, bytes and
// categories.
std::string ListLine(const maintenance::BackupInfo& backup);

// A JSON string: quotes, backslashes and control characters escaped; the
// rest is UTF-8 as it stands.
std::string JsonString(std::string_view text);

// One backup as a JSON object: folder, categories (numbers), files, bytes.
std::string JsonObject(const maintenance::BackupInfo& backup);

}  // namespace cli
