// The user guide as the Windows zip carries it: guide-zh_CN.txt, written
// from docs/使用说明.md at build time (cmake/packaging.cmake runs it).
//
//   kv_guide_text GUIDE.md GUIDE.txt
//
// Windows 10's Notepad shows a text file as it is: it does not wrap long
// lines by default, and the editors of an older Chinese Windows read a file
// without a UTF-8 byte order mark as GBK. So the text gets the mark and
// Windows' line ends, and the Markdown becomes plain text:
//   - a heading is its text with a line of "=" (the title and the numbered
//     sections) or "-" under it, as wide as the text;
//   - a code span becomes “…”, so that a quoted message or command does not
//     run into the sentence around it; the bold marks and the "> " of a
//     block quote go;
//   - a fenced code block becomes its lines indented by four spaces more
//     than the fence;
//   - a picture goes with the empty line after it (the zip holds none; the
//     guide says what the window shows in words);
//   - a table becomes columns padded with spaces, or, when they would be
//     too wide, one line "header: cell, ..." for each row;
//   - a line of prose keeps the guide's own line breaks while it is at most
//     kMaxWidth columns wide; a wider one is wrapped at kWrapWidth, between
//     words or CJK characters, never inside a word or a code span, and never
//     before a closing or after an opening punctuation mark, nor next to a
//     short word between CJK characters ("第 4 节"). A code span too wide
//     for any line stands alone on a line of its own, indented by four more
//     spaces (or right after its list mark), without the quotes; so does a
//     code span that is a line of the guide by itself, or that the wrapping
//     leaves alone on a line.
// Widths are counted as a CJK font shows them: every character from U+1100
// on (CJK, full-width forms, and the punctuation the guide uses with them,
// “ ” …) counts two columns, the others one. tests/docs/check_guide_text.sh
// counts the same way.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int kMaxWidth = 100;
constexpr int kWrapWidth = 90;

// The code point of the UTF-8 sequence at s[i], and its length in bytes.
// The guide is UTF-8; a stray byte counts as one character.
char32_t DecodeAt(std::string_view s, size_t i, size_t& length) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (i + length > s.size()) {
    length = 1;
    return lead;
  }
  if (length == 1) return lead;
  char32_t c = lead & (0x3F >> (length - 1));
  for (size_t k = 1; k < length; ++k) c = (c << 6) | (byte(i + k) & 0x3F);
  return c;
}

bool IsWide(char32_t c) { return c >= 0x1100; }

int Width(std::string_view s) {
  int width = 0;
  for (size_t i = 0, length = 0; i < s.size(); i += length)
    width += IsWide(DecodeAt(s, i, length)) ? 2 : 1;
  return width;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Punctuation that may not start a line, and that may not end one.
bool ClosesText(std::string_view c) {
  static constexpr std::string_view kClosing[] = {"，", "。", "、", "；", "：", "！", "？", "）",
                                                  "」", "』", "”",  "’",  "…",  "》", "】"};
  for (auto closing : kClosing)
    if (c == closing) return true;
  return false;
}
bool OpensText(std::string_view c) {
  static constexpr std::string_view kOpening[] = {"（", "「", "『", "“", "‘", "《", "【"};
  for (auto opening : kOpening)
    if (c == opening) return true;
  return false;
}

// A piece of a line that is never broken: a code span, a run of narrow
// characters without spaces (a word, a number, "Ctrl+A"), or one wide
// character.
struct Atom {
  std::string text;   // as it is printed; a code span with its quotes
  std::string code;   // a code span's text without quotes; empty otherwise
  bool wide = false;  // one wide character
  bool space_before = false;
};

// Bold marks go; code spans become atoms of their own. A backtick
// without its partner stays as it is.
std::vector<Atom> Atoms(std::string_view line) {
  std::vector<Atom> atoms;
  bool space = false;
  const auto add = [&](Atom atom) {
    atom.space_before = space && !atoms.empty();
    space = false;
    atoms.push_back(std::move(atom));
  };
  const auto append_narrow = [&](std::string_view text) {
    if (!atoms.empty() && !space && !atoms.back().wide && atoms.back().code.empty()) {
      atoms.back().text += text;
    } else {
      add(Atom{std::string(text), "", false, false});
    }
  };
  for (size_t i = 0, length = 0; i < line.size(); i += length) {
    length = 1;
    if (StartsWith(line.substr(i), "**")) {
      length = 2;
      continue;
    }
    if (line[i] == '`') {
      const size_t close = line.find('`', i + 1);
      if (close != std::string_view::npos) {
        std::string code(line.substr(i + 1, close - i - 1));
        add(Atom{"“" + code + "”", code, false, false});
        length = close + 1 - i;
        continue;
      }
    }
    if (line[i] == ' ') {
      space = true;
      continue;
    }
    const char32_t c = DecodeAt(line, i, length);
    if (IsWide(c)) {
      add(Atom{std::string(line.substr(i, length)), "", true, false});
    } else {
      append_narrow(line.substr(i, length));
    }
  }
  return atoms;
}

// Whether a line may be broken before atoms[k].
bool BreakBefore(const std::vector<Atom>& atoms, size_t k) {
  const Atom& before = atoms[k - 1];
  const Atom& atom = atoms[k];
  // A short word between CJK characters stays with them: "第 4 节", "U 盘".
  const auto short_word = [](const Atom& a) {
    return !a.wide && a.code.empty() && a.text.size() <= 3;
  };
  if (short_word(before) || short_word(atom)) return false;
  if (atom.space_before) return true;
  if (!before.wide && !atom.wide) return false;  // "`-n`/`--dry-run`", "C:\a" glued to a span
  return !(atom.wide && ClosesText(atom.text)) && !(before.wide && OpensText(before.text));
}

// The pieces between the places where a line may be broken.
struct Unit {
  std::string text;
  std::string alone;  // the unit on a line of its own: a lone code span loses its quotes
  bool space_before = false;
};

std::vector<Unit> Units(const std::vector<Atom>& atoms) {
  std::vector<Unit> units;
  for (size_t k = 0; k < atoms.size(); ++k) {
    if (k == 0 || BreakBefore(atoms, k)) {
      units.push_back(Unit{"", "", atoms[k].space_before});
    } else if (atoms[k].space_before) {
      units.back().text += ' ';
    }
    units.back().text += atoms[k].text;
    const bool lone_code = !atoms[k].code.empty() && units.back().text == atoms[k].text;
    units.back().alone = lone_code ? atoms[k].code : units.back().text;
  }
  return units;
}

std::string Plain(std::string_view text) {
  std::string out;
  for (const Unit& unit : Units(Atoms(text))) out += (unit.space_before ? " " : "") + unit.text;
  return out;
}

// One line of prose: PREFIX (its indentation and list mark) and the text.
// Continuation lines are indented as wide as the prefix.
void Prose(std::string_view prefix, std::string_view text, std::vector<std::string>& out) {
  const std::vector<Unit> units = Units(Atoms(text));
  // A code span on a line of its own (a message, a command) is set off by
  // the indentation instead of the quotes.
  const bool list_item = prefix.find_first_not_of(' ') != std::string_view::npos;
  if (!list_item && units.size() == 1 && units[0].alone != units[0].text) {
    out.push_back(std::string(prefix) + "    " + units[0].alone);
    return;
  }
  std::string line(prefix);
  for (const Unit& unit : units) line += (unit.space_before ? " " : "") + unit.text;
  if (Width(line) <= kMaxWidth) {
    out.push_back(line);
    return;
  }
  const std::string indent(Width(prefix), ' ');
  line = std::string(prefix);
  bool empty = true;  // nothing after the prefix or the indentation yet
  const auto end_line = [&] {
    if (!empty || line.find_first_not_of(' ') != std::string::npos) {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out.push_back(line);
    }
    line = indent;
    empty = true;
  };
  for (size_t k = 0; k < units.size(); ++k) {
    const Unit& unit = units[k];
    if (Width(indent) + Width(unit.text) > kMaxWidth) {  // too wide for any line: on one of its own
      if (empty && line != indent) {                     // right after a list mark
        out.push_back(line + unit.alone);
        line = indent;
      } else {
        end_line();
        out.push_back(indent + "    " + unit.alone);
      }
      continue;
    }
    std::string piece = (unit.space_before && !empty ? " " : "") + unit.text;
    if (!empty && Width(line) + Width(piece) > kWrapWidth) {
      end_line();
      piece = unit.text;
      // A code span left alone on the new line reads as the others do that
      // stand alone.
      const bool last = k + 1 == units.size();
      if (unit.alone != unit.text &&
          (last || Width(indent + piece + " " + units[k + 1].text) > kWrapWidth)) {
        out.push_back(indent + "    " + unit.alone);
        continue;
      }
    }
    line += piece;
    empty = false;
  }
  if (!empty) end_line();
}

// The cells of a table row "| a | b |".
std::vector<std::string> Cells(std::string_view row) {
  std::vector<std::string> cells;
  row.remove_prefix(row.find('|') + 1);
  if (!row.empty() && row.back() == '|') row.remove_suffix(1);
  size_t start = 0;
  bool in_code = false;
  for (size_t i = 0; i <= row.size(); ++i) {
    if (i < row.size() && row[i] == '`') in_code = !in_code;
    if (i == row.size() || (row[i] == '|' && !in_code)) {
      std::string_view cell = row.substr(start, i - start);
      const size_t first = cell.find_first_not_of(' ');
      cell = first == std::string_view::npos ? std::string_view() : cell.substr(first);
      while (!cell.empty() && cell.back() == ' ') cell.remove_suffix(1);
      cells.push_back(Plain(cell));
      start = i + 1;
    }
  }
  return cells;
}

void Table(const std::vector<std::string>& rows, std::vector<std::string>& out) {
  std::vector<std::vector<std::string>> table;
  for (const std::string& row : rows) {
    if (row.find("---") != std::string::npos && row.find_first_not_of("|-: ") == std::string::npos)
      continue;
    table.push_back(Cells(row));
  }
  std::vector<int> widths;
  for (const auto& cells : table)
    for (size_t c = 0; c < cells.size(); ++c) {
      if (widths.size() <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], Width(cells[c]));
    }
  int total = 0;
  for (int width : widths) total += width + 2;
  if (total - 2 <= kMaxWidth) {
    for (size_t r = 0; r < table.size(); ++r) {
      std::string line;
      for (size_t c = 0; c < table[r].size(); ++c) {
        line += table[r][c];
        if (c + 1 < table[r].size()) line += std::string(widths[c] - Width(table[r][c]) + 2, ' ');
      }
      out.push_back(line);
      if (r == 0) {
        std::string rule;
        for (size_t c = 0; c < widths.size(); ++c)
          rule += Repeat("-", widths[c]) + (c + 1 < widths.size() ? "  " : "");
        out.push_back(rule);
      }
    }
    return;
  }
  for (size_t r = 1; r < table.size(); ++r) {
    std::string text;
    for (size_t c = 0; c < table[r].size(); ++c) {
      if (c > 0) text += "; ";
      text += (c < table[0].size() ? table[0][c] + ": " : "") + table[r][c];
    }
    Prose("- ", text, out);
  }
}

// The indentation and list mark of a line: "  ", "- ", "  - ", "1. ".
size_t PrefixLength(std::string_view line) {
  size_t i = line.find_first_not_of(' ');
  if (i == std::string_view::npos) return line.size();
  if (StartsWith(line.substr(i), "- ") || StartsWith(line.substr(i), "* ")) return i + 2;
  size_t digits = i;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits > i && StartsWith(line.substr(digits), ". ")) return digits + 2;
  return i;
}

std::vector<std::string> Convert(const std::vector<std::string>& guide) {
  std::vector<std::string> out;
  for (size_t n = 0; n < guide.size(); ++n) {
    std::string_view line = guide[n];
    // A block quote's lines read as the lines they hold.
    if (line == ">") line = "";
    if (StartsWith(line, "> ")) line.remove_prefix(2);

    const size_t fence_indent = line.find_first_not_of(' ');
    if (fence_indent != std::string_view::npos && StartsWith(line.substr(fence_indent), "```")) {
      const std::string indent(fence_indent + 4, ' ');
      for (++n; n < guide.size(); ++n) {
        std::string_view body = guide[n];
        if (body.find_first_not_of(' ') != std::string_view::npos &&
            StartsWith(body.substr(body.find_first_not_of(' ')), "```"))
          break;
        body.remove_prefix(std::min({fence_indent, body.find_first_not_of(' '), body.size()}));
        out.push_back(body.empty() ? std::string() : indent + std::string(body));
      }
      if (n == guide.size()) throw std::runtime_error("a code block is not closed");
      continue;
    }
    if (StartsWith(line, "![") && line.back() == ')') {
      if (n + 1 < guide.size() && guide[n + 1].empty()) ++n;
      continue;
    }
    if (StartsWith(line, "#")) {
      const size_t level = line.find_first_not_of('#');
      if (level != std::string_view::npos && line[level] == ' ') {
        const std::string heading = Plain(line.substr(level + 1));
        const std::string rule = Repeat(level <= 2 ? "=" : "-", Width(heading));
        if (level == 1) out.push_back(rule);
        out.push_back(heading);
        out.push_back(rule);
        continue;
      }
    }
    if (StartsWith(line, "|")) {
      std::vector<std::string> rows;
      for (; n < guide.size() && StartsWith(guide[n], "|"); ++n) rows.push_back(guide[n]);
      --n;
      Table(rows, out);
      continue;
    }
    const size_t prefix = PrefixLength(line);
    if (prefix == line.size()) {
      out.push_back("");
      continue;
    }
    Prose(line.substr(0, prefix), line.substr(prefix), out);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kv_guide_text GUIDE.md GUIDE.txt\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "kv_guide_text: unable to read " << argv[1] << "\n";
    return 1;
  }
  std::vector<std::string> guide;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    guide.push_back(line);
  }
  std::vector<std::string> text;
  try {
    text = Convert(guide);
  } catch (const std::exception& e) {
    std::cerr << "kv_guide_text: " << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
  // Written beside the target and renamed over it: a failed run leaves no
  // half-written guide behind for the zip.
  const std::string part = std::string(argv[2]) + ".part";
  {
    std::ofstream file(part, std::ios::binary | std::ios::trunc);
    file << "\xEF\xBB\xBF";
    for (const std::string& line : text) file << line << "\r\n";
    file.close();
    if (!file) {
      std::cerr << "kv_guide_text: unable to write " << part << "\n";
      return 1;
    }
  }
  if (std::rename(part.c_str(), argv[2]) != 0) {
    std::cerr << "kv_guide_text: unable to write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
