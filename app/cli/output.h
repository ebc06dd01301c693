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

// Whether `text` is UTF-8 throughout.
bool IsUtf8(std::string_view text);

// One backup as a line for people: its folder, its time, its state, files,
// bytes and categories, and what its record says it is.
std::string ListLine(const maintenance::BackupInfo& backup);

// A JSON string, valid JSON for any bytes: quotes, backslashes and control
// characters escaped (\u00XX), UTF-8 as it stands, and each byte that is not
// part of UTF-8 written as U+FFFD. A path or name that is not UTF-8 gets a
// second member beside it holding its exact bytes in hexadecimal
// ("folder_bytes"), from which the name is known exactly.
std::string JsonString(std::string_view text);

// One backup as a JSON object: folder (and folder_bytes), stamp, state,
// kind, host, source (and source_bytes), categories (numbers), files,
// bytes, started, ended, failure, problem; null where not known.
std::string JsonObject(const maintenance::BackupInfo& backup);

}  // namespace cli
