#include "maintenance/record.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <utility>

#include "maintenance/jobs.h"
#include "platform/failure.h"
#include "platform/files.h"

#ifndef KV_PRODUCT_VERSION_TEXT
#error "KV_PRODUCT_VERSION_TEXT comes from the build"
#endif

namespace maintenance {

namespace {

constexpr std::string_view kFirstLine = "korvella-datatool backup record";
// A record is read whole; one this long would list many millions of files.
constexpr std::uint64_t kLongestRecord = std::uint64_t{1} << 32;

// ---- values as one line of UTF-8 ------------------------------------------------

// The length of the UTF-8 sequence at text[at], or 0 when none starts there
// (a byte that is not UTF-8, an overlong form, a surrogate).
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return 1;
  std::size_t length;
  unsigned min;
  unsigned code;
  if ((first & 0xE0) == 0xC0) {
    length = 2, min = 0x80, code = first & 0x1F;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, min = 0x800, code = first & 0x0F;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, code = first & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Backslash, tab, line breaks and the other control characters escaped, and
// each byte that is not part of UTF-8 as \xHH: any name becomes one line of
// UTF-8, and Unescape gives its bytes back.
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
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

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> Unescape(std::string_view text) {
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

std::string UtcNow() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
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

std::string CategoriesValue(const CategorySet& set) {
  std::string text;
  for (const Category& category : Categories())
    if (set.test(static_cast<std::size_t>(category.Number - 1)))
      text += (text.empty() ? "" : ",") + std::to_string(category.Number);
  return text;
}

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
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return set;
}

template <typename T>
bool ParseNumber(std::string_view text, T* value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::optional<std::array<unsigned char, 32>> ParseDigest(std::string_view hex) {
  if (hex.size() != 64) return std::nullopt;
  std::array<unsigned char, 32> digest{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    digest[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return digest;
}

bool AsciiEqualNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
           return lower(x) == lower(y);
         });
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
  }
  return "in progress";
}

std::string Joined(const std::string& folder, std::string_view name) {
  return TargetPrefix(folder) + std::string(name);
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

// An identity as the record keeps it: a token without spaces, "-" for none.
std::string Token(const std::string& identity) {
  if (identity.empty() || identity.find_first_of(" \t\r\n\\") != std::string::npos) return "-";
  return identity;
}

// stored: <copied|cloned|linked> <copy-id> <src-size> <src-mtime> <src-ctime> <src-id>
bool ParseStored(std::string_view text, RecordedFile* file) {
  std::string_view fields[6];
  for (std::string_view& field : fields) {
    const std::size_t space = text.find(' ');
    field = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    if (field.empty()) return false;
  }
  if (!text.empty()) return false;
  if (fields[0] == "copied")
    file->how = StoredHow::Copied;
  else if (fields[0] == "cloned")
    file->how = StoredHow::Cloned;
  else if (fields[0] == "linked")
    file->how = StoredHow::Linked;
  else
    return false;
  SourceFields& source = file->source;
  if (!ParseNumber(fields[2], &source.size) || !ParseNumber(fields[3], &source.modified))
    return false;
  if (fields[4] != "-") {
    std::int64_t changed = 0;
    if (!ParseNumber(fields[4], &changed)) return false;
    source.changed = changed;
  }
  file->copyIdentity = fields[1] == "-" ? std::string() : std::string(fields[1]);
  source.identity = fields[5] == "-" ? std::string() : std::string(fields[5]);
  source.known = true;
  return true;
}

void SortByPath(std::vector<RecordedFile>& files) {
  std::sort(files.begin(), files.end(),
            [](const RecordedFile& a, const RecordedFile& b) { return a.path < b.path; });
}

}  // namespace

bool IsRecordFileName(std::string_view name) {
  return name == kRecordName || name == kRecordHashesName || name == platform::kFolderLockName;
}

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

std::string SourceIdentity(std::string_view typedSource) {
  const std::string prefix = SourcePrefix(typedSource);
  std::string absolute = platform::MakeAbsolute(prefix.empty() ? "." : prefix);
  if ((prefix.empty() || EndsInSeparator(prefix)) && !EndsInSeparator(absolute))
    absolute += platform::kPathSeparator;
  return absolute;
}

bool SameSource(const BackupRecord& record, std::string_view host,
                std::string_view sourceIdentity) {
  return AsciiEqualNoCase(record.host, host) &&
         platform::SamePathText(record.sourceIdentity, sourceIdentity) &&
         EndsInSeparator(record.sourceIdentity) == EndsInSeparator(sourceIdentity);
}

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
  if (r.state == RecordState::Failed) line("failure", Escape(r.failure));
  line("program", Escape(r.program));
  line("version", Escape(r.version));
  line("host", Escape(r.host));
  line("source", Escape(r.source));
  line("source identity", Escape(r.sourceIdentity));
  line("categories", CategoriesValue(r.categories));
  line("started", r.started);
  if (!r.ended.empty()) line("ended", r.ended);
  line("earlier files", r.earlierFiles ? "yes" : "no");
  if (r.kind == RecordKind::SafetyCopy) {
    line("restored from", Escape(r.restoredFrom));
    for (const std::string& added : r.added) line("added", Escape(added));
  }
  if (!r.base.empty()) line("base", Escape(r.base));
  line("files", std::to_string(r.files.size()));
  line("bytes", std::to_string(r.totalBytes));
  line("copied bytes", std::to_string(r.copiedBytes));
  for (const RecordedFile& file : r.files) {
    text.append("file: ").append(HexDigest(file.sha256)).append(" ");
    text.append(std::to_string(file.size)).append(" ");
    text.append(std::to_string(file.modified)).append(" ");
    text.append(Escape(file.path)).append("\n");
    if (file.source.known) {
      const SourceFields& source = file.source;
      text.append("stored: ").append(StoredWord(file.how)).append(" ");
      text.append(Token(file.copyIdentity)).append(" ");
      text.append(std::to_string(source.size)).append(" ");
      text.append(std::to_string(source.modified)).append(" ");
      text.append(source.changed ? std::to_string(*source.changed) : "-").append(" ");
      text.append(Token(source.identity)).append("\n");
    }
    if (text.size() >= 1 << 16) {
      sink(std::string_view(text));
      text.clear();
    }
  }
  text.append("end\n");
  sink(std::string_view(text));
}

template <typename Sink>
void WriteHashesText(const std::vector<RecordedFile>& files, Sink&& sink) {
  std::string text;
  for (const RecordedFile& file : files) {
    // sha256sum's own escape: a name holding a backslash or a line break is
    // written with those escaped, and its line starts with a backslash.
    const bool escaped = file.path.find_first_of("\\\n\r") != std::string::npos;
    if (escaped) text += '\\';
    text.append(HexDigest(file.sha256)).append("  ");
    if (!escaped) {
      text.append(file.path);
    } else {
      for (char c : file.path) {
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
    if (text.size() >= 1 << 16) {
      sink(std::string_view(text));
      text.clear();
    }
  }
  sink(std::string_view(text));
}

}  // namespace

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

RecordReading ParseRecord(std::string_view text) {
  RecordReading reading;
  reading.status = RecordStatus::Unknown;
  BackupRecord& r = reading.record;
  std::size_t lineNumber = 0;
  const auto fail = [&](std::string why) {
    reading.status = RecordStatus::Unknown;
    reading.problem = "line " + std::to_string(lineNumber) + ": " + std::move(why);
    return reading;
  };
  bool sawFormat = false, sawState = false, sawEnd = false, knownState = true;
  std::uint64_t fileCount = 0;
  bool sawFileCount = false, sawBytes = false, sawCopiedBytes = false;
  while (!text.empty()) {
    ++lineNumber;
    const std::size_t newline = text.find('\n');
    if (newline == std::string_view::npos) return fail("the record ends inside a line");
    const std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline + 1);
    if (sawEnd) return fail("text after its end");
    if (lineNumber == 1) {
      if (line != kFirstLine) return fail("not a backup record");
      continue;
    }
    if (line == "end") {
      sawEnd = true;
      continue;
    }
    const std::size_t colon = line.find(": ");
    if (colon == std::string_view::npos) {
      if (r.format > kRecordFormat) continue;  // a newer line of another form
      return fail("no \"key: value\"");
    }
    const std::string_view key = line.substr(0, colon);
    const std::string_view raw = line.substr(colon + 2);
    if (lineNumber == 2) {
      if (key != "format" || !ParseNumber(raw, &r.format) || r.format < 1)
        return fail("no format number");
      sawFormat = true;
      continue;
    }
    if (key == "file") {
      // file: <sha256> <size> <modified> <path>
      RecordedFile file;
      std::string_view rest = raw;
      const auto field = [&rest]() {
        const std::size_t space = rest.find(' ');
        const std::string_view value = rest.substr(0, space);
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
        return value;
      };
      const std::optional<std::array<unsigned char, 32>> digest = ParseDigest(field());
      if (!digest || !ParseNumber(field(), &file.size) || !ParseNumber(field(), &file.modified))
        return fail("a file line that cannot be read");
      std::optional<std::string> path = Unescape(rest);
      if (!path || path->empty()) return fail("a file line without a path");
      file.sha256 = *digest;
      file.path = std::move(*path);
      r.files.push_back(std::move(file));
      continue;
    }
    if (key == "stored") {
      // Of the file line just before it.
      if (r.files.empty() || r.files.back().source.known || !ParseStored(raw, &r.files.back()))
        return fail("a stored line that cannot be read");
      continue;
    }
    std::optional<std::string> value = Unescape(raw);
    if (!value) return fail("a value that cannot be read");
    if (key == "kind") {
      if (*value == "backup")
        r.kind = RecordKind::Backup;
      else if (*value == "safety copy")
        r.kind = RecordKind::SafetyCopy;
      else
        return fail("an unknown kind");
    } else if (key == "state") {
      sawState = true;
      if (*value == "in progress")
        r.state = RecordState::InProgress;
      else if (*value == "complete")
        r.state = RecordState::Complete;
      else if (*value == "failed")
        r.state = RecordState::Failed;
      else if (*value == "stopped")
        r.state = RecordState::Stopped;
      else if (r.format > kRecordFormat)
        knownState = false;
      else
        return fail("an unknown state");
    } else if (key == "failure") {
      r.failure = std::move(*value);
    } else if (key == "program") {
      r.program = std::move(*value);
    } else if (key == "version") {
      r.version = std::move(*value);
    } else if (key == "host") {
      r.host = std::move(*value);
    } else if (key == "source") {
      r.source = std::move(*value);
    } else if (key == "source identity") {
      r.sourceIdentity = std::move(*value);
    } else if (key == "categories") {
      const std::optional<CategorySet> set = ParseCategories(*value);
      if (!set) return fail("categories that cannot be read");
      r.categories = *set;
    } else if (key == "started") {
      r.started = std::move(*value);
    } else if (key == "ended") {
      r.ended = std::move(*value);
    } else if (key == "earlier files") {
      r.earlierFiles = *value == "yes";
    } else if (key == "restored from") {
      r.restoredFrom = std::move(*value);
    } else if (key == "added") {
      r.added.push_back(std::move(*value));
    } else if (key == "base") {
      r.base = std::move(*value);
    } else if (key == "bytes" || key == "copied bytes") {
      std::uint64_t bytes = 0;
      if (!ParseNumber(std::string_view(*value), &bytes))
        return fail("a count that cannot be read");
      (key == "bytes" ? r.totalBytes : r.copiedBytes) = bytes;
      (key == "bytes" ? sawBytes : sawCopiedBytes) = true;
    } else if (key == "files") {
      if (!ParseNumber(std::string_view(*value), &fileCount))
        return fail("a count that cannot be read");
      sawFileCount = true;
    } else if (r.format <= kRecordFormat) {
      return fail("an unknown key \"" + Escape(key) + "\"");
    }
  }
  if (!sawFormat) return fail("no format number");
  if (!sawEnd) return fail("the record has no end");
  if (!sawState) return fail("no state");
  if (sawFileCount && fileCount != r.files.size()) return fail("the count of files differs");
  // A record without the totals (format 1) copied every file it lists.
  std::uint64_t total = 0;
  for (const RecordedFile& file : r.files) total += file.size;
  if (!sawBytes) r.totalBytes = total;
  if (!sawCopiedBytes) r.copiedBytes = total;
  if (!knownState) {
    reading.status = RecordStatus::Unknown;
    reading.problem = "a state of a newer format";
    return reading;
  }
  reading.status = RecordStatus::Read;
  return reading;
}

RecordReading ReadRecord(std::string_view folder) {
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
  std::string text;
  try {
    text = platform::ReadWholeFile(path, kLongestRecord);
  } catch (const std::exception& e) {
    reading.status = RecordStatus::Unreadable;
    reading.problem = e.what();
    return reading;
  }
  reading = ParseRecord(text);
  if (reading.status == RecordStatus::Unknown)
    reading.problem = "\"" + path + "\", " + reading.problem;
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
  r.version = KV_PRODUCT_VERSION_TEXT;
  r.host = platform::HostName();
  r.source = start.source;
  r.sourceIdentity = SourceIdentity(start.source);
  r.categories = start.categories;
  r.restoredFrom = of.restoredFrom;
  r.added = of.added;
  r.started = UtcNow();

  // A merge: what an earlier record lists stays listed; files that no record
  // lists are noted.
  RecordReading before = ReadRecord(folder_);
  if (before.status == RecordStatus::Read && before.record.format <= kRecordFormat) {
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

RecordWriter::~RecordWriter() = default;

void RecordWriter::Add(std::string path, const platform::FileDigest& digest) {
  RecordedFile file;
  file.path = std::move(path);
  file.size = digest.size;
  file.modified = digest.modified;
  file.sha256 = digest.sha256;
  const std::lock_guard lock(mutex_);
  written_.push_back(std::move(file));
  ++writtenCount_;
}

std::size_t RecordWriter::Written() const {
  const std::lock_guard lock(mutex_);
  return writtenCount_;
}

void RecordWriter::WriteHashes() {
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
  record_.state = state;
  record_.failure = state == RecordState::Failed ? std::move(failure) : std::string();
  record_.ended = UtcNow();
  WriteRecord(true);
}

void RecordWriter::Add(RecordedFile file) {
  const std::lock_guard lock(mutex_);
  written_.push_back(std::move(file));
  ++writtenCount_;
}

void RecordWriter::SetBase(std::string base) {
  const std::lock_guard lock(mutex_);
  record_.base = std::move(base);
}

void RecordWriter::Release() { lock_.Release(); }

void RecordWriter::WriteRecord(bool durable) {
  record_.totalBytes = record_.copiedBytes = 0;
  for (const RecordedFile& file : record_.files) {
    record_.totalBytes += file.size;
    if (file.how == StoredHow::Copied) record_.copiedBytes += file.size;
  }
  platform::ReplacementFile file(folder_ + std::string(kRecordName));
  WriteRecordText(record_, [&file](std::string_view piece) { file.Write(piece); });
  file.Commit(durable);
}

}  // namespace maintenance
