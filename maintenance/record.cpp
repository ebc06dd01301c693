#include "maintenance/record.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "maintenance/jobs.h"
#include "platform/failure.h"
#include "platform/files.h"

#ifndef KV_FILE_VERSION_TEXT
#error "KV_FILE_VERSION_TEXT comes from the build"
#endif

namespace maintenance {

namespace {

constexpr std::string_view kFirstLine = "korvella-datatool backup record";
// A failure's text is kept to this much (escaped) in the record: one that
// names every file that changed while it was copied can be long, and the
// record's lines are bounded.
constexpr std::size_t kLongestFailure = std::size_t{16} << 10;

// ---- values as one line of UTF-8 ------------------------------------------------

// The length of the UTF-8 sequence at text[at], or 0 when none starts there
// (a byte that is not UTF-8, an overlong form, a surrogate).
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  // Bytes go through unsigned char since plain char may be signed: 0xC3 would then be negative,
  // compare below 0x80 and pass for ASCII.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return 1;
  std::size_t length;
  unsigned min;
  unsigned code;
  // The leading bits give the length and the first payload bits; min is the smallest code that
  // needs this length. C3 A9 gives length 2 and code 3, then (3 << 6) | 0x29 = 0xE9, which is not
  // below 0x80 and so stands. A continuation byte in first place matches no branch and gives 0.
  if ((first & 0xE0) == 0xC0) {
    length = 2, min = 0x80, code = first & 0x1F;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, min = 0x800, code = first & 0x0F;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, code = first & 0x07;
  } else {
    return 0;
  }
  // Tested before the loop reads on, so a sequence cut off by the end of the text is refused
  // without reading past it.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // An overlong form falls below min: C0 80 decodes to 0 where 0x80 is the least. The upper limit
  // is the end of Unicode.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Backslash, tab, line breaks and the other control characters escaped, and
// each byte that is not part of UTF-8 as \xHH: any name becomes one line of
// UTF-8, and Unescape gives its bytes back.
std::string Escape(std::string_view text, std::size_t limit = std::string::npos) {
  std::string out;
  out.reserve(std::min(text.size(), limit));
  for (std::size_t i = 0; i < text.size();) {
    if (out.size() >= limit) {
      out += "...";  // cut between two characters, so it reads back
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = Utf8Length(text, i);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F || length == 0) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    ++i;
  }
  return out;
}

// Escape's text appended to `out`; a name of printable ASCII without a
// backslash (nearly every one) as it is.
void AppendEscaped(std::string& out, std::string_view text) {
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F && c != '\\';
  });
  if (plain)
    out.append(text);
  else
    out.append(Escape(text));
}

template <typename T>
void AppendNumber(std::string& out, T value) {
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, static_cast<std::size_t>(end - digits));
}

void AppendHex(std::string& out, const std::array<unsigned char, 32>& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  char hex[64];
  for (std::size_t i = 0; i < digest.size(); ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 15];
  }
  out.append(hex, sizeof hex);
}

constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view text) {
  if (text.find('\\') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return std::nullopt;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x': {
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = HexValue(text[i + 1]), low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// ---- times ----------------------------------------------------------------------

}  // namespace

std::string UtcText(std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  const auto now = floor<seconds>(when);
  const auto day = floor<days>(now);
  const year_month_day date(day);
  const hh_mm_ss time(now - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

namespace {

std::string UtcNow() { return UtcText(std::chrono::system_clock::now()); }

// The executable's file name less a final .exe in any letter case: Tool.EXE gives Tool. A name
// that is just .exe is not longer than four characters and stays as it is.
std::string ProgramName() {
  std::string name;
  try {
    name = platform::ExtractFileName(platform::ExecutablePath());
  } catch (const std::exception&) {
    return {};  // a system that will not say (Linux without /proc): the record names none
  }
  if (name.size() > 4) {
    std::string end = name.substr(name.size() - 4);
    std::transform(end.begin(), end.end(), end.begin(),
                   [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (end == ".exe") name.resize(name.size() - 4);
  }
  return name;
}

// Numbers joined by commas in the order of Categories(), so bits 0 and 5 give "1,6". An empty set
// gives an empty value, which ParseCategories reads back as an empty set.
std::string CategoriesValue(const CategorySet& set) {
  std::string text;
  for (const Category& category : Categories())
    if (set.test(static_cast<std::size_t>(category.Number - 1)))
      text += (text.empty() ? "" : ",") + std::to_string(category.Number);
  return text;
}

// One bad number refuses the whole list: from_chars must use up the piece between two commas, so
// "6x" fails, and so does an empty piece before a comma.
std::optional<CategorySet> ParseCategories(std::string_view text) {
  CategorySet set;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view number = text.substr(0, comma);
    int value = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
    // A category of a newer version is passed over.
    if (value >= 1 && value <= kCategoryCount) set.set(static_cast<std::size_t>(value - 1));
    // The last number has no comma after it. Without this break, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would not end.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return set;
}

// The number must fill the text, so "12 " and "+12" fail. One too large for T fails as well, and
// *value then keeps what it held.
template <typename T>
bool ParseNumber(std::string_view text, T* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::optional<std::array<unsigned char, 32>> ParseDigest(std::string_view hex) {
  // By a table: every file line and every line of the hashes file has one.
  static constexpr auto kValues = [] {
    std::array<signed char, 256> values{};
    for (int c = 0; c < 256; ++c)
      values[static_cast<std::size_t>(c)] =
          static_cast<signed char>(HexValue(static_cast<char>(c)));
    return values;
  }();
  if (hex.size() != 64) return std::nullopt;
  std::array<unsigned char, 32> digest{};
  int wrong = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = kValues[static_cast<unsigned char>(hex[2 * i])];
    const int low = kValues[static_cast<unsigned char>(hex[2 * i + 1])];
    wrong |= high | low;
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  if (wrong < 0) return std::nullopt;
  return digest;
}

// Folds A to Z alone, whatever the locale; other bytes must match exactly. The sizes are compared
// first because std::equal reads b for the length of a.
bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
           return lower(x) == lower(y);
         });
}

std::string_view StoredWord(StoredHow how) {
  switch (how) {
    case StoredHow::Copied:
      return "copied";
    case StoredHow::Cloned:
      return "cloned";
    case StoredHow::Linked:
      return "linked";
  }
  return "copied";
}

std::string_view StateValue(RecordState state) {
  switch (state) {
    case RecordState::InProgress:
      return "in progress";
    case RecordState::Complete:
      return "complete";
    case RecordState::Failed:
      return "failed";
    case RecordState::Stopped:
      return "stopped";
    case RecordState::BeingRemoved:
      return "being removed";
  }
  return "in progress";
}

// TargetPrefix supplies a missing final separator, so the folder may come with or without one.
std::string Joined(const std::string& folder, std::string_view name) {
  return TargetPrefix(folder) + std::string(name);
}

// Orders by the bytes of the path. The merge in WriteHashes needs both of its lists in this same
// order.
void SortByPath(std::vector<RecordedFile>& files) {
  std::sort(files.begin(), files.end(),
            [](const RecordedFile& a, const RecordedFile& b) { return a.path < b.path; });
}

}  // namespace

// Names the writer's own files, so that its constructor does not take them for content of an
// earlier backup. The comparison is exact, letter case included.
bool IsRecordFileName(std::string_view name) {
  return name == kRecordName || name == kRecordHashesName || name == platform::kFolderLockName;
}

// Writes the high half of a byte first, the order ParseDigest reads: 0xA7 gives "a7". The record
// and the checksum list both use this form.
std::string HexDigest(const std::array<unsigned char, 32>& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 15];
  }
  return hex;
}

// Gives SameSource a form of the source that does not depend on the current folder. An empty
// prefix stands for that folder and is made absolute as ".".
std::string SourceIdentity(std::string_view typedSource) {
  const std::string prefix = SourcePrefix(typedSource);
  std::string absolute = platform::MakeAbsolute(prefix.empty() ? "." : prefix);
  // A final separator carries meaning: with it the names lie inside a folder, without it they are
  // glued to the last part. It is put back where the absolute path comes without it.
  if ((prefix.empty() || EndsInSeparator(prefix)) && !EndsInSeparator(absolute))
    absolute += platform::kPathSeparator;
  return absolute;
}

std::string SelectionText(const CategorySet& chosen, bool all) {
  return all ? "all" : CategoriesValue(chosen);
}

bool SameSource(const BackupRecord& record, std::string_view host,
                std::string_view sourceIdentity) {
  // The final separator is tested apart from the path text, so a folder and a prefix glued to the
  // names count as two sources even where SamePathText takes them as equal.
  return AsciiEqualNoCase(record.host, host) &&
         platform::SamePathText(record.sourceIdentity, sourceIdentity) &&
         EndsInSeparator(record.sourceIdentity) == EndsInSeparator(sourceIdentity);
}

// Also the value of the record's kind line, so a changed word has to change in ParseRecord too.
std::string_view KindWord(RecordKind kind) {
  return kind == RecordKind::SafetyCopy ? "safety copy" : "backup";
}

std::string_view StateWord(BackupState state) {
  switch (state) {
    case BackupState::Complete:
      return "complete";
    case BackupState::Failed:
      return "failed";
    case BackupState::Stopped:
      return "stopped";
    case BackupState::Incomplete:
      return "incomplete";
    case BackupState::InProgress:
      return "in progress";
    case BackupState::BeingRemoved:
      return "being removed";
    case BackupState::NoRecord:
      return "no record";
    case BackupState::Unreadable:
      return "unreadable";
    case BackupState::Unknown:
      return "unknown";
  }
  return "unknown";
}

// ---- the text ---------------------------------------------------------------------

namespace {

// The file lines of `files` ("file:" and, where there is one, "stored:").
void AppendFileLines(const RecordedFile* file, const RecordedFile* end, std::string& text) {
  const auto token = [&text](const std::string& value) {
    text.append(value.empty() ? std::string_view("-") : std::string_view(value));
  };
  for (; file != end; ++file) {
    text.append("file: ");
    AppendHex(text, file->sha256);
    text += ' ';
    AppendNumber(text, file->size);
    text += ' ';
    AppendNumber(text, file->modified);
    text += ' ';
    AppendEscaped(text, file->path);
    text += '\n';
    if (file->how != StoredHow::Copied || !file->copyIdentity.empty() || file->source.known) {
      text.append("stored: ").append(StoredWord(file->how));
      text += ' ';
      token(file->copyIdentity);
      text += ' ';
      if (file->source.known)
        AppendNumber(text, file->source.size);
      else
        text += '-';
      text += ' ';
      if (file->source.known)
        AppendNumber(text, file->source.modified);
      else
        text += '-';
      text += ' ';
      if (file->source.changed)
        AppendNumber(text, *file->source.changed);
      else
        text += '-';
      text += ' ';
      token(file->source.identity);
      text += '\n';
    }
  }
}

// The lines of the hashes file, as sha256sum writes them: a name holding a
// backslash or a line break is written with those escaped, and its line
// starts with a backslash.
void AppendHashLines(const RecordedFile* file, const RecordedFile* end, std::string& text) {
  for (; file != end; ++file) {
    const bool escaped = file->path.find_first_of("\\\n\r") != std::string::npos;
    if (escaped) text += '\\';
    AppendHex(text, file->sha256);
    text.append("  ");
    if (!escaped) {
      text.append(file->path);
    } else {
      for (char c : file->path) {
        if (c == '\\')
          text += "\\\\";
        else if (c == '\n')
          text += "\\n";
        else if (c == '\r')
          text += "\\r";
        else
          text += c;
      }
    }
    text += '\n';
  }
}

// The text `lines` makes of `files`, handed to `sink` in order a piece at a
// time. A list of many files is made into text on as many threads as the
// copies use (the cores this process may run on, at most 8), a round of
// pieces at a time, so that no more than a round's text is held.
template <typename Lines, typename Sink>
void InPieces(const std::vector<RecordedFile>& files, Lines&& lines, Sink&& sink) {
  constexpr std::size_t kPieceFiles = 4096;
  const RecordedFile* const begin = files.data();
  const std::size_t count = files.size();
  const unsigned threads =
      count < 4 * kPieceFiles ? 1 : std::max(platform::DefaultCopyThreads(), 1u);
  std::vector<std::string> pieces(threads);
  for (std::size_t at = 0; at < count;) {
    const auto make = [&](unsigned k) {
      const std::size_t from = std::min(count, at + k * kPieceFiles);
      const std::size_t to = std::min(count, from + kPieceFiles);
      pieces[k].clear();
      lines(begin + from, begin + to, pieces[k]);
    };
    std::vector<std::thread> helpers;
    try {
      for (unsigned k = 1; k < threads && at + k * kPieceFiles < count; ++k)
        helpers.emplace_back(make, k);
    } catch (const std::system_error&) {
      // No more threads: the pieces not started are made below.
    }
    make(0);
    for (std::thread& helper : helpers) helper.join();
    for (unsigned k = static_cast<unsigned>(helpers.size()) + 1; k < threads; ++k) make(k);
    for (unsigned k = 0; k < threads; ++k) sink(std::string_view(pieces[k]));
    at = std::min(count, at + threads * kPieceFiles);
  }
}

// The record's text, handed to `sink` a piece at a time: a record of many
// files is never held whole.
template <typename Sink>
void WriteRecordText(const BackupRecord& r, Sink&& sink) {
  std::string text;
  const auto line = [&text](std::string_view key, std::string_view value) {
    text.append(key).append(": ").append(value).append("\n");
  };
  text.append(kFirstLine).append("\n");
  line("format", std::to_string(r.format));
  line("kind", KindWord(r.kind));
  line("state", StateValue(r.state));
  if (r.state == RecordState::Failed) line("failure", Escape(r.failure, kLongestFailure));
  line("program", Escape(r.program));
  line("version", Escape(r.version));
  line("host", Escape(r.host));
  line("source", Escape(r.source));
  line("source identity", Escape(r.sourceIdentity));
  if (!r.selection.empty()) line("selection", Escape(r.selection));
  line("categories", CategoriesValue(r.categories));
  line("started", r.started);
  if (!r.ended.empty()) line("ended", r.ended);
  line("earlier files", r.earlierFiles ? "yes" : "no");
  if (r.kind == RecordKind::SafetyCopy) {
    line("restored from", Escape(r.restoredFrom));
    for (const std::string& added : r.added) line("added", Escape(added));
  }
  std::uint64_t bytes = 0;
  for (const RecordedFile& file : r.files) bytes += file.size;
  line("files", std::to_string(r.files.size()));
  line("bytes", std::to_string(bytes));
  line("copied bytes", std::to_string(r.copiedBytes));
  if (!r.base.empty()) line("base", Escape(r.base));
  sink(std::string_view(text));
  text.clear();
  InPieces(r.files, AppendFileLines, sink);
  text.append("end\n");
  sink(std::string_view(text));
}

template <typename Sink>
void WriteHashesText(const std::vector<RecordedFile>& files, Sink&& sink) {
  InPieces(files, AppendHashLines, sink);
}

}  // namespace

// The same text that WriteRecord puts into the file, but gathered whole in memory.
std::string RecordText(const BackupRecord& record) {
  std::string text;
  WriteRecordText(record, [&text](std::string_view piece) { text += piece; });
  return text;
}

std::string HashesText(const std::vector<RecordedFile>& files) {
  std::string text;
  WriteHashesText(files, [&text](std::string_view piece) { text += piece; });
  return text;
}

namespace {

// ---- the streaming reader ---------------------------------------------------------

// What the reader keeps while it goes: the record being filled, what it has
// seen, and where it is.
struct Parsing {
  BackupRecord& r;
  bool knownState = true;
};

// A header key's parser: takes the value (unescaped) into the record;
// returns what is wrong with it, or null.
using ParseValue = const char* (*)(std::string&& value, Parsing& p);

struct HeaderKey {
  std::string_view name;
  bool repeats;  // may come more than once
  bool required;
  ParseValue parse;
};

template <typename T>
const char* Number(const std::string& value, T* into) {
  return ParseNumber(std::string_view(value), into) ? nullptr : "a number that cannot be read";
}

bool IsSelection(std::string_view text) {
  if (text == "all") return true;
  int last = 0;
  while (true) {
    const std::size_t comma = text.find(',');
    int value = 0;
    if (!ParseNumber(text.substr(0, comma), &value) || value <= last) return false;
    last = value;
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// The header's keys, each with its parser. "format" is the second line and
// no key of this table.
constexpr HeaderKey kHeaderKeys[] = {
    {"kind", false, false,
     [](std::string&& v, Parsing& p) -> const char* {
       if (v == "backup")
         p.r.kind = RecordKind::Backup;
       else if (v == "safety copy")
         p.r.kind = RecordKind::SafetyCopy;
       else
         return "an unknown kind";
       return nullptr;
     }},
    {"state", false, true,
     [](std::string&& v, Parsing& p) -> const char* {
       if (v == "in progress")
         p.r.state = RecordState::InProgress;
       else if (v == "complete")
         p.r.state = RecordState::Complete;
       else if (v == "failed")
         p.r.state = RecordState::Failed;
       else if (v == "stopped")
         p.r.state = RecordState::Stopped;
       else if (v == "being removed")
         p.r.state = RecordState::BeingRemoved;
       else if (p.r.format > kRecordFormat)
         p.knownState = false;
       else
         return "an unknown state";
       return nullptr;
     }},
    {"failure", false, false,
     [](std::string&& v, Parsing& p) -> const char* {
       return p.r.failure = std::move(v), nullptr;
     }},
    {"program", false, false,
     [](std::string&& v, Parsing& p) -> const char* {
       return p.r.program = std::move(v), nullptr;
     }},
    {"version", false, false,
     [](std::string&& v, Parsing& p) -> const char* {
       return p.r.version = std::move(v), nullptr;
     }},
    {"host", false, false,
     [](std::string&& v, Parsing& p) -> const char* { return p.r.host = std::move(v), nullptr; }},
    {"source", false, false,
     [](std::string&& v, Parsing& p) -> const char* { return p.r.source = std::move(v), nullptr; }},
    {"source identity", false, false,
     [](std::string&& v, Parsing& p) -> const char* {
       return p.r.sourceIdentity = std::move(v), nullptr;
     }},
    {"selection", false, false,
     [](std::string&& v, Parsing& p) -> const char* {
       if (!IsSelection(v)) return "a selection that cannot be read";
       return p.r.selection = std::move(v), nullptr;
     }},
    {"categories", false, false,
     [](std::string&& v, Parsing& p) -> const char* {
       const std::optional<CategorySet> set = ParseCategories(v);
       if (!set) return "categories that cannot be read";
       return p.r.categories = *set, nullptr;
     }},
    {"started", false, false,
     [](std::string&& v, Parsing& p) -> const char* {
       return p.r.started = std::move(v), nullptr;
     }},
    {"ended", false, false,
     [](std::string&& v, Parsing& p) -> const char* { return p.r.ended = std::move(v), nullptr; }},
    {"earlier files", false, false,
     [](std::string&& v, Parsing& p) -> const char* {
       if (v != "yes" && v != "no") return "\"earlier files\" is neither yes nor no";
       return p.r.earlierFiles = v == "yes", nullptr;
     }},
    {"restored from", false, false,
     [](std::string&& v, Parsing& p) -> const char* {
       return p.r.restoredFrom = std::move(v), nullptr;
     }},
    {"added", true, false,
     [](std::string&& v, Parsing& p) -> const char* {
       if (!platform::IsPathInside(v)) return "an added path outside the backup";
       return p.r.added.push_back(std::move(v)), nullptr;
     }},
    {"base", false, false,
     [](std::string&& v, Parsing& p) -> const char* { return p.r.base = std::move(v), nullptr; }},
    {"files", false, false,
     [](std::string&& v, Parsing& p) -> const char* { return Number(v, &p.r.fileCount); }},
    {"bytes", false, false,
     [](std::string&& v, Parsing& p) -> const char* { return Number(v, &p.r.totalBytes); }},
    {"copied bytes", false, false,
     [](std::string&& v, Parsing& p) -> const char* { return Number(v, &p.r.copiedBytes); }},
};
constexpr std::size_t kHeaderKeyCount = std::size(kHeaderKeys);
constexpr std::size_t kFilesKey = kHeaderKeyCount - 3, kBytesKey = kHeaderKeyCount - 2;

// Splits "a b c" at single spaces: the next field, or nullopt at the end.
std::optional<std::string_view> NextField(std::string_view& rest, bool last = false) {
  if (rest.empty()) return std::nullopt;
  if (last) return std::exchange(rest, std::string_view());
  const std::size_t space = rest.find(' ');
  const std::string_view field = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  return field;
}

// file: <sha256> <size> <modified> <path>
const char* ParseFileLine(std::string_view rest, RecordedFile& file) {
  const auto digest = ParseDigest(NextField(rest).value_or(""));
  if (!digest || !ParseNumber(NextField(rest).value_or(""), &file.size) ||
      !ParseNumber(NextField(rest).value_or(""), &file.modified))
    return "a file line that cannot be read";
  std::optional<std::string> path = Unescape(rest);
  if (!path || path->empty()) return "a file line without a path";
  if (!platform::IsPathInside(*path)) return "a file line whose path lies outside the backup";
  file.sha256 = *digest;
  file.path = std::move(*path);
  return nullptr;
}

// A token of a stored line: "-" for none.
bool Token(std::optional<std::string_view> field, std::string& into) {
  if (!field || field->empty()) return false;
  if (*field != "-") into.assign(*field);
  return true;
}

// stored: <copied|cloned|linked> <copy-id> <src-size> <src-mtime> <src-ctime> <src-id>
const char* ParseStoredLine(std::string_view rest, RecordedFile& file) {
  constexpr const char* kBad = "a stored line that cannot be read";
  const std::optional<std::string_view> how = NextField(rest);
  if (how == "copied")
    file.how = StoredHow::Copied;
  else if (how == "cloned")
    file.how = StoredHow::Cloned;
  else if (how == "linked")
    file.how = StoredHow::Linked;
  else
    return kBad;
  if (!Token(NextField(rest), file.copyIdentity)) return kBad;
  const std::string_view size = NextField(rest).value_or(""),
                         modified = NextField(rest).value_or("");
  if (size == "-" && modified == "-") {
    file.source.known = false;
  } else if (ParseNumber(size, &file.source.size) && ParseNumber(modified, &file.source.modified)) {
    file.source.known = true;
  } else {
    return kBad;
  }
  const std::string_view changed = NextField(rest).value_or("");
  std::int64_t value = 0;
  if (changed != "-") {
    if (!ParseNumber(changed, &value)) return kBad;
    file.source.changed = value;
  }
  if (!Token(NextField(rest), file.source.identity) || !rest.empty()) return kBad;
  return nullptr;
}

// Whether `text` holds a byte below 0x20 or 0x7F: eight bytes at a time,
// as every line of a record of many files is looked at.
bool HasControlCharacter(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  std::uint64_t found = 0;
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    const std::uint64_t del = word ^ (kOnes * 0x7F);
    // A byte below 0x20, or one equal to 0x7F (a zero byte of `del`).
    found |= ((word - kOnes * 0x20) & ~word & kHighs) | ((del - kOnes) & ~del & kHighs);
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return found != 0;
}

// Cuts bytes into lines (without their '\n'), none longer than
// kLongestRecordLine: it holds one line at most.
class LineSplitter {
 public:
  // Hands each line that `bytes` completes to `line` (a function of the
  // line returning whether to go on); false once `line` said stop, or a
  // line is too long (then tooLong).
  template <typename OnLine>
  bool Feed(std::string_view bytes, OnLine&& line) {
    for (;;) {
      const std::size_t newline = bytes.find('\n');
      if (carry_.size() + std::min(newline, bytes.size()) > kLongestRecordLine) {
        tooLong = true;
        return false;
      }
      if (newline == std::string_view::npos) {
        carry_.append(bytes);
        return true;
      }
      bool more;
      if (carry_.empty()) {
        more = line(bytes.substr(0, newline));
      } else {
        carry_.append(bytes.substr(0, newline));
        more = line(std::string_view(carry_));
        carry_.clear();
      }
      if (!more) return false;
      bytes.remove_prefix(newline + 1);
    }
  }
  // Bytes after the last line break: a last line without its end.
  bool Pending() const { return !carry_.empty(); }

  bool tooLong = false;
  static std::string TooLongText() {
    return "a line longer than " + std::to_string(kLongestRecordLine >> 10) + " KiB";
  }

 private:
  std::string carry_;
};

// The reader: bytes in, lines out, each line to its parser. Holds one line
// at most (kLongestRecordLine), one file, and the record's header.
class RecordParser {
 public:
  enum class Until { FirstFile, End };

  RecordParser(RecordReading& reading, Until until,
               const std::function<void(RecordedFile&&)>* eachFile)
      : reading_(reading), parsing_{reading.record}, until_(until), eachFile_(eachFile) {
    reading_ = {};
    reading_.status = RecordStatus::Unknown;
  }

  // Takes the next bytes of the file; false once no more are wanted (the
  // reading failed, or the header is all that was asked for).
  bool Feed(std::string_view bytes) {
    if (done_) return false;
    const bool more = lines_.Feed(bytes, [this](std::string_view line) {
      ++lineNumber_;
      Line(line);
      return !done_;
    });
    if (lines_.tooLong) Fail(lineNumber_ + 1, LineSplitter::TooLongText());
    return more;
  }

  // The file has ended.
  void Finish() {
    if (done_) return;
    if (lines_.Pending()) return Fail(lineNumber_ + 1, "the record ends inside a line");
    if (lineNumber_ == 0) return Fail(1, "the record is empty");
    if (lineNumber_ == 1) return Fail(2, "no format number");
    if (!sawEnd_) return Fail(0, "the record has no end");
    Whole();
  }

 private:
  // The reading fails at line `at` (0: of the record as a whole).
  void Fail(std::size_t at, std::string why) {
    reading_.status = RecordStatus::Unknown;
    reading_.problem = at == 0 ? std::move(why) : "line " + std::to_string(at) + ": " + why;
    done_ = true;
  }
  void Fail(std::string why) { Fail(lineNumber_, std::move(why)); }

  bool Newer() const { return reading_.record.format > kRecordFormat; }

  void Line(std::string_view line) {
    // Every value is escaped: a raw control character (a hole of zeros, a
    // line break of another system) is no text of ours.
    if (HasControlCharacter(line)) return Fail("a control character");
    if (sawEnd_) return Fail("text after its end");
    if (lineNumber_ == 1) {
      if (line != kFirstLine) Fail("not a backup record");
      return;
    }
    if (line == "end") return End();
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) {
      if (Newer()) return;  // a newer line of another form
      return Fail(lineNumber_ == 2 ? "no format number" : "no \"key: value\"");
    }
    const std::string_view key = line.substr(0, colon), raw = line.substr(colon + 2);
    if (lineNumber_ == 2) {
      if (key != "format" || !ParseNumber(raw, &reading_.record.format) ||
          reading_.record.format < 1)
        Fail("no format number");
      return;
    }
    if (key == "file") return FileLine(raw);
    if (key == "stored") return StoredLine(raw);
    const auto known = std::find_if(std::begin(kHeaderKeys), std::end(kHeaderKeys),
                                    [key](const HeaderKey& entry) { return entry.name == key; });
    if (known == std::end(kHeaderKeys)) {
      if (Newer()) return;
      return Fail("an unknown key \"" + Escape(key) + "\"");
    }
    const std::string name(key);
    if (inFiles_) return Fail("\"" + name + "\" after the file lines");
    const auto index = static_cast<std::size_t>(known - std::begin(kHeaderKeys));
    if (seen_[index] && !known->repeats) return Fail("\"" + name + "\" given twice");
    seen_[index] = true;
    std::optional<std::string> value = Unescape(raw);
    if (!value) return Fail("a value that cannot be read");
    if (const char* wrong = known->parse(std::move(*value), parsing_)) Fail(wrong);
  }

  void FileLine(std::string_view raw) {
    if (!inFiles_) {
      inFiles_ = true;
      if (!HeaderWhole()) return;
      // The header has the totals: it is all that `list` needs.
      if (until_ == Until::FirstFile && seen_[kFilesKey] && seen_[kBytesKey]) {
        headerOnly_ = true;
        return Whole();
      }
    }
    HandOn();
    RecordedFile file;
    if (const char* wrong = ParseFileLine(raw, file)) return Fail(wrong);
    if (counted_ > 0 && !(lastPath_ < file.path))
      return Fail("a file line out of path order (\"" + Escape(file.path) + "\")");
    lastPath_ = file.path;
    ++counted_;
    bytes_ += file.size;
    pending_ = std::move(file);
    havePending_ = true;
    storedSeen_ = false;
  }

  void StoredLine(std::string_view raw) {
    if (!havePending_ || storedSeen_) return Fail("a stored line without its file line");
    storedSeen_ = true;
    if (const char* wrong = ParseStoredLine(raw, pending_)) Fail(wrong);
  }

  void End() {
    sawEnd_ = true;
    if (!inFiles_ && !HeaderWhole()) return;
    HandOn();
  }

  // The file line before is complete: handed on.
  void HandOn() {
    if (!havePending_) return;
    havePending_ = false;
    if (eachFile_ != nullptr && *eachFile_) (*eachFile_)(std::move(pending_));
    pending_ = {};
  }

  // Every key the header must have is there.
  bool HeaderWhole() {
    for (std::size_t i = 0; i < kHeaderKeyCount; ++i)
      if (kHeaderKeys[i].required && !seen_[i]) {
        Fail("no " + std::string(kHeaderKeys[i].name) + " before line " +
             std::to_string(lineNumber_));
        return false;
      }
    return true;
  }

  // The record was read as far as asked and holds together.
  void Whole() {
    done_ = true;
    BackupRecord& r = reading_.record;
    if (!headerOnly_) {
      if ((seen_[kFilesKey] && r.fileCount != counted_) ||
          (seen_[kBytesKey] && r.totalBytes != bytes_))
        return Fail(0, "the totals of its header are not those of its file lines");
      r.fileCount = counted_;
      r.totalBytes = bytes_;
    }
    if (!parsing_.knownState) return Fail(0, "a state of a newer format");
    reading_.status = RecordStatus::Read;
  }

  RecordReading& reading_;
  Parsing parsing_;
  const Until until_;
  const std::function<void(RecordedFile&&)>* const eachFile_;
  LineSplitter lines_;
  std::size_t lineNumber_ = 0;
  bool done_ = false, sawEnd_ = false, inFiles_ = false, headerOnly_ = false;
  std::bitset<kHeaderKeyCount> seen_;
  RecordedFile pending_;  // the last file line, until the line after it
  bool havePending_ = false, storedSeen_ = false;
  std::string lastPath_;
  std::uint64_t counted_ = 0, bytes_ = 0;
};

RecordReading ReadWith(std::string_view folder, RecordParser::Until until,
                       const std::function<void(RecordedFile&&)>* eachFile) {
  const std::string path = Joined(std::string(folder), kRecordName);
  RecordReading reading;
  if (!platform::FileExists(path)) {
    // Nothing there, or a folder of that name (then it is no record of ours).
    if (platform::DirectoryExists(path)) {
      reading.status = RecordStatus::Unknown;
      reading.problem = "\"" + path + "\" is a folder";
    }
    return reading;
  }
  RecordParser parser(reading, until, eachFile);
  // What the caller's `eachFile` raises is its own, never the file's.
  std::exception_ptr theirs;
  try {
    platform::ReadFilePieces(path, [&](std::string_view piece) {
      try {
        return parser.Feed(piece);
      } catch (...) {
        theirs = std::current_exception();
        return false;
      }
    });
  } catch (const std::exception& e) {
    reading = {};
    reading.status = RecordStatus::Unreadable;
    reading.problem = e.what();
    return reading;
  }
  if (theirs) std::rethrow_exception(theirs);
  parser.Finish();
  if (reading.status == RecordStatus::Unknown)
    reading.problem = "\"" + path + "\", " + reading.problem;
  return reading;
}

}  // namespace

RecordReading ParseRecord(std::string_view text) {
  RecordReading reading;
  std::vector<RecordedFile> files;
  const std::function<void(RecordedFile &&)> collect = [&files](RecordedFile&& file) {
    files.push_back(std::move(file));
  };
  RecordParser parser(reading, RecordParser::Until::End, &collect);
  parser.Feed(text);
  parser.Finish();
  reading.record.files = std::move(files);
  return reading;
}

RecordReading ReadHashes(std::string_view folder, const std::function<void(HashedFile&&)>& each) {
  const std::string path = Joined(std::string(folder), kRecordHashesName);
  RecordReading reading;
  if (!platform::FileExists(path)) return reading;
  reading.status = RecordStatus::Read;
  LineSplitter lines;
  std::size_t lineNumber = 0;
  const auto fail = [&](std::string why) {
    reading.status = RecordStatus::Unknown;
    reading.problem = "\"" + path + "\", line " + std::to_string(lineNumber) + ": " + why;
    return false;
  };
  // <sha256>  <path>, or \<sha256>  <path with \\, \n and \r escaped>; a
  // '*' in place of the second space (sha256sum -b) reads the same.
  const auto line = [&](std::string_view text) {
    ++lineNumber;
    const bool escaped = text.starts_with('\\');
    if (escaped) text.remove_prefix(1);
    const auto digest = ParseDigest(text.substr(0, 64));
    if (!digest || text.size() < 67 || text[64] != ' ' || (text[65] != ' ' && text[65] != '*'))
      return fail("a line that cannot be read");
    HashedFile file{std::string(text.substr(66)), *digest};
    if (escaped) {
      std::string unescaped;
      for (std::size_t i = 0; i < file.path.size(); ++i) {
        if (file.path[i] != '\\') {
          unescaped += file.path[i];
          continue;
        }
        const char next = ++i < file.path.size() ? file.path[i] : '\0';
        if (next == '\\')
          unescaped += '\\';
        else if (next == 'n')
          unescaped += '\n';
        else if (next == 'r')
          unescaped += '\r';
        else
          return fail("a line that cannot be read");
      }
      file.path = std::move(unescaped);
    }
    each(std::move(file));
    return true;
  };
  try {
    platform::ReadFilePieces(path, [&](std::string_view piece) {
      const bool more = lines.Feed(piece, line);
      if (lines.tooLong) {
        ++lineNumber;
        fail(LineSplitter::TooLongText());
      }
      return more;
    });
  } catch (const platform::Failure& e) {
    if (reading.status == RecordStatus::Read) {
      reading.status = RecordStatus::Unreadable;
      reading.problem = e.what();
    }
  }
  if (reading.status == RecordStatus::Read && lines.Pending()) {
    ++lineNumber;
    fail("the file ends inside a line");
  }
  return reading;
}

RecordReading ReadRecordHeader(std::string_view folder) {
  return ReadWith(folder, RecordParser::Until::FirstFile, nullptr);
}

RecordReading ReadRecord(std::string_view folder,
                         const std::function<void(RecordedFile&&)>& eachFile) {
  return ReadWith(folder, RecordParser::Until::End, &eachFile);
}

RecordReading ReadRecord(std::string_view folder) {
  std::vector<RecordedFile> files;
  RecordReading reading =
      ReadRecord(folder, [&files](RecordedFile&& file) { files.push_back(std::move(file)); });
  if (reading.status == RecordStatus::Read) reading.record.files = std::move(files);
  return reading;
}

BackupState StateOf(const RecordReading& reading, std::string_view folder) {
  switch (reading.status) {
    case RecordStatus::Missing:
      return BackupState::NoRecord;
    case RecordStatus::Unreadable:
      return BackupState::Unreadable;
    case RecordStatus::Unknown:
      return BackupState::Unknown;
    case RecordStatus::Read:
      break;
  }
  switch (reading.record.state) {
    case RecordState::Complete:
      return BackupState::Complete;
    case RecordState::Failed:
      return BackupState::Failed;
    case RecordState::Stopped:
      return BackupState::Stopped;
    case RecordState::BeingRemoved:
      return BackupState::BeingRemoved;
    case RecordState::InProgress:
      return platform::FolderLock::Held(folder) ? BackupState::InProgress : BackupState::Incomplete;
  }
  return BackupState::Unknown;
}

// ---- the writer -------------------------------------------------------------------

RecordWriter::RecordWriter(std::string folder, const Start& start, const SafetyCopyOf& of)
    : folder_(TargetPrefix(folder)), lock_(platform::FolderLock::Take(folder_)) {
  BackupRecord& r = record_;
  r.kind = start.kind;
  r.state = RecordState::InProgress;
  r.program = ProgramName();
  r.version = KV_FILE_VERSION_TEXT;
  r.host = platform::HostName();
  r.source = start.source;
  r.sourceIdentity = SourceIdentity(start.source);
  r.selection = start.selection.empty() ? SelectionText(start.categories, false) : start.selection;
  planned_ = start.categories;
  r.restoredFrom = of.restoredFrom;
  r.added = of.added;
  r.started = UtcNow();

  // A merge: what an earlier record lists stays listed; files that no record
  // lists are noted.
  RecordReading before = ReadRecord(folder_);
  // A folder a pruning was removing lists files that may be gone: none of
  // them is kept.
  if (before.status == RecordStatus::Read && before.record.format <= kRecordFormat &&
      before.record.state != RecordState::BeingRemoved) {
    r.files = std::move(before.record.files);
    r.earlierFiles = before.record.earlierFiles;
    r.categories |= before.record.categories;
  } else if (before.status != RecordStatus::Missing) {
    r.earlierFiles = true;
  } else {
    for (const platform::DirectoryEntry& entry : platform::ReadDirectory(folder_))
      if (!IsRecordFileName(entry.name) && !platform::IsTemporaryName(entry.name))
        r.earlierFiles = true;
  }
  // Not flushed on its own: lost in a crash, the folder is one without a
  // record, which nothing removes.
  WriteRecord(false);
}

// Writes nothing: without Finish the record on disk keeps saying in progress, which StateOf
// reports as Incomplete once the lock is not held.
RecordWriter::~RecordWriter() = default;

void RecordWriter::Add(std::string path, const platform::FileDigest& digest) {
  RecordedFile file;
  file.path = std::move(path);
  file.size = digest.size;
  file.modified = digest.modified;
  file.sha256 = digest.sha256;
  Add(std::move(file));
}

void RecordWriter::Add(RecordedFile file) {
  const std::lock_guard lock(mutex_);
  if (file.how == StoredHow::Copied) record_.copiedBytes += file.size;
  written_.push_back(std::move(file));
  ++writtenCount_;
}

void RecordWriter::SetBase(std::string base) {
  const std::lock_guard lock(mutex_);
  record_.base = std::move(base);
}

void RecordWriter::CategoryDone(int number) {
  const std::lock_guard lock(mutex_);
  record_.categories.set(static_cast<std::size_t>(number - 1));
}

// Counts calls of Add, so a path added twice counts twice. It has its own counter because
// WriteHashes empties written_.
std::size_t RecordWriter::Written() const {
  const std::lock_guard lock(mutex_);
  return writtenCount_;
}

void RecordWriter::WriteHashes() {
  // The copies into the folder have ended and removed what a killed copy
  // left there; a temporary file still at the top is a record or hashes
  // file that a killed job was writing. What cannot be removed stays: it is
  // no part of the backup.
  std::vector<platform::DirectoryEntry> entries;
  try {
    entries = platform::ReadDirectory(folder_);
  } catch (const std::exception&) {
  }
  for (const platform::DirectoryEntry& entry : entries) {
    if (entry.isDirectory || !platform::IsTemporaryName(entry.name)) continue;
    try {
      platform::DeleteFileLenient(folder_ + entry.name);
    } catch (const std::exception&) {
    }
  }
  {
    const std::lock_guard lock(mutex_);
    // This job's files replace what an earlier backup wrote under their
    // names.
    SortByPath(written_);
    if (record_.files.empty()) {
      record_.files.swap(written_);  // a new folder: nothing to merge
    } else if (!written_.empty()) {
      SortByPath(record_.files);
      std::vector<RecordedFile> merged;
      merged.reserve(record_.files.size() + written_.size());
      auto old = record_.files.begin();
      for (RecordedFile& file : written_) {
        while (old != record_.files.end() && old->path < file.path)
          merged.push_back(std::move(*old++));
        if (old != record_.files.end() && old->path == file.path) ++old;
        merged.push_back(std::move(file));
      }
      while (old != record_.files.end()) merged.push_back(std::move(*old++));
      record_.files = std::move(merged);
    }
    // A name heard twice (a file written twice by this job) is listed once.
    record_.files.erase(
        std::unique(record_.files.begin(), record_.files.end(),
                    [](const RecordedFile& a, const RecordedFile& b) { return a.path == b.path; }),
        record_.files.end());
    written_.clear();
    written_.shrink_to_fit();
  }
  platform::ReplacementFile hashes(folder_ + std::string(kRecordHashesName));
  WriteHashesText(record_.files, [&hashes](std::string_view piece) { hashes.Write(piece); });
  hashes.Commit(false);
  hashesWritten_ = true;
}

void RecordWriter::Finish(RecordState state, std::string failure) {
  struct ReleaseAtEnd {
    platform::FolderLock& lock;
    ~ReleaseAtEnd() { lock.Release(); }
  } release{lock_};
  // The hashes first: the record saying how the job ended is the last thing
  // written.
  if (!hashesWritten_) WriteHashes();
  if (prepared_ != nullptr) {
    std::unique_ptr<platform::ReplacementFile> prepared = std::move(prepared_);
    if (state == preparedState_) return prepared->Commit(true);
    PutBackEnd();  // another end than the one prepared
  }
  SetEnd(state, std::move(failure));
  WriteRecord(true);
}

void RecordWriter::Prepare(RecordState state) {
  if (!hashesWritten_) WriteHashes();
  prepared_.reset();
  unprepared_.state = record_.state;
  unprepared_.categories = record_.categories;
  unprepared_.failure = record_.failure;
  unprepared_.ended = record_.ended;
  SetEnd(state, {});
  try {
    auto file = std::make_unique<platform::ReplacementFile>(folder_ + std::string(kRecordName));
    WriteRecordText(record_, [&file](std::string_view piece) { file->Write(piece); });
    prepared_ = std::move(file);
    preparedState_ = state;
  } catch (const std::exception&) {
    PutBackEnd();  // Finish writes it, and names what fails
  }
}

void RecordWriter::PutBackEnd() {
  record_.state = unprepared_.state;
  record_.categories = unprepared_.categories;
  record_.failure = unprepared_.failure;
  record_.ended = unprepared_.ended;
}

void RecordWriter::SetEnd(RecordState state, std::string failure) {
  record_.state = state;
  // Complete: every category the job set out to copy is whole.
  if (state == RecordState::Complete) record_.categories |= planned_;
  record_.failure = state == RecordState::Failed ? std::move(failure) : std::string();
  record_.ended = UtcNow();
}

// Gives up the lock without touching the record: if that still says in progress, StateOf reads it
// as Incomplete from then on.
void RecordWriter::Release() { lock_.Release(); }

// Writes the whole record anew from record_ through a replacement file, which takes the record's
// name at Commit. The constructor passes false, Finish true for the closing state.
void RecordWriter::WriteRecord(bool durable) {
  platform::ReplacementFile file(folder_ + std::string(kRecordName));
  WriteRecordText(record_, [&file](std::string_view piece) { file.Write(piece); });
  file.Commit(durable);
}

}  // namespace maintenance
