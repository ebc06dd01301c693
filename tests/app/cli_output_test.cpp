// The forms in which the command line shows names: for people (ShownName,
// ShownText) and for scripts (JsonString).

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/cli/output.h"
#include "platform/files.h"

namespace {

struct NameCase {
  const char* what;
  std::string name;
  std::string shown;  // ShownName
  std::string json;   // JsonString
};

// Names that a user's folder can hold, and what each line shows of them.
const NameCase kNames[] = {
    {"plain", "user.ini", "user.ini", R"("user.ini")"},
    {"Chinese", "自选股/板块.blk", "自选股/板块.blk", R"("自选股/板块.blk")"},
    {"blanks", "my file .dat", "my file .dat", R"("my file .dat")"},
    {"quotes and backslashes", R"(C:\T0002\it's "x".ini)", R"(C:\T0002\it's "x".ini)",
     R"("C:\\T0002\\it's \"x\".ini")"},
    {"newline", "evil\nmissing user.ini", R"("evil\nmissing user.ini")",
     R"("evil\nmissing user.ini")"},
    {"carriage return", "a\rb", R"("a\rb")", R"("a\u000db")"},
    {"tab", "a\tb", R"("a\tb")", R"("a\u0009b")"},
    {"escape", "a\x1b[31mred", R"("a\033[31mred")", R"("a\u001b[31mred")"},
    {"control \\001", "ctl\x01x", R"("ctl\001x")", R"("ctl\u0001x")"},
    {"DEL", "a\x7f", R"("a\177")", R"("a\u007f")"},
    {"C1 control U+009B", "a\xc2\x9b", R"("a\302\233")", "\"a\xc2\x9b\""},
    {"quote in a name that is quoted", "\"\n\\", R"("\"\n\\")", R"("\"\n\\")"},
    {"Latin-1 byte", "caf\xe9.ini", R"("caf\351.ini")", R"("caf\udce9.ini")"},
    // (GBK's 股票 is B9 C9 C6 B1, of which C6 B1 happen to be UTF-8's Ʊ.)
    {"GBK bytes of 股", "\xb9\xc9.blk", R"("\271\311.blk")", R"("\udcb9\udcc9.blk")"},
    {"cut-off character", "a\xe8\x87", R"("a\350\207")", R"("a\udce8\udc87")"},
    {"overlong slash", "a\xc0\xaf", R"("a\300\257")", R"("a\udcc0\udcaf")"},
    {"surrogate as UTF-8", "a\xed\xa0\x80", R"("a\355\240\200")", R"("a\udced\udca0\udc80")"},
    {"Chinese beside a bad byte", "股\xff", "\"股\\377\"", "\"股\\udcff\""},
    {"four-byte character", "a\xf0\x9f\x98\x80", "a\xf0\x9f\x98\x80", "\"a\xf0\x9f\x98\x80\""},
};

TEST(ShownNames, NoNameCanForgeALineAndOthersStayAsTheyAre) {
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(cli::ShownName(c.name), c.shown);
    EXPECT_EQ(cli::JsonString(c.name), c.json);
  }
}

TEST(ShownNames, AFailureTextKeepsItsQuotesAndEscapesOnlyControlsAndBadBytes) {
  EXPECT_EQ(cli::ShownText(R"(Unable to copy "C:\T0002\自选股.blk": Access denied)"),
            R"(Unable to copy "C:\T0002\自选股.blk": Access denied)");
  EXPECT_EQ(cli::ShownText("Unable to copy \"/a/evil\nmissing user.ini\": Permission denied"),
            R"(Unable to copy "/a/evil\nmissing user.ini": Permission denied)");
  EXPECT_EQ(cli::ShownText("Unable to open \"/a/caf\xe9\x1b\": No such file or directory"),
            R"(Unable to open "/a/caf\351\033": No such file or directory)");
}

// A folder in a command to paste, quoted for each shell: what each makes
// of the quoted text is the folder again, with nothing expanded.
TEST(PastedCommands, EachShellReadsBackTheFolder) {
  struct Case {
    std::string path, posix, powerShell;
    std::optional<std::string> cmd;  // none: cmd.exe cannot quote it
  };
  const Case cases[] = {
      {"/home/me/T0002", "'/home/me/T0002'", "'/home/me/T0002'", "\"/home/me/T0002\""},
      {"d$(id)q", "'d$(id)q'", "'d$(id)q'", "\"d$(id)q\""},
      {"it's", R"('it'\''s')", "'it''s'", "\"it's\""},
      {"a `b` c", "'a `b` c'", "'a `b` c'", "\"a `b` c\""},
      {"D:\\我的备份\\x", "'D:\\我的备份\\x'", "'D:\\我的备份\\x'", "\"D:\\我的备份\\x\""},
      // PowerShell takes the typographic single quotes for ' too.
      {"it\u2019s \u2018x\u201b", "'it\u2019s \u2018x\u201b'",
       "'it\u2019\u2019s \u2018\u2018x\u201b\u201b'", "\"it\u2019s \u2018x\u201b\""},
      // A drive's root keeps its backslash, doubled before cmd's closing quote.
      {"E:\\", "'E:\\'", "'E:\\'", "\"E:\\\\\""},
      {"C:\\100%", "'C:\\100%'", "'C:\\100%'", std::nullopt},
      {"C:\\a^b", "'C:\\a^b'", "'C:\\a^b'", std::nullopt},
      {"C:\\wow!", "'C:\\wow!'", "'C:\\wow!'", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(cli::PosixQuoted(c.path), c.posix);
    EXPECT_EQ(cli::PowerShellQuoted(c.path), c.powerShell);
    EXPECT_EQ(cli::CmdQuoted(c.path), c.cmd);
  }
}

TEST(PastedCommands, TheUndoOfARestoreHasALinePerShell) {
  const std::string sep(1, platform::kPathSeparator);
  const std::string from = sep + "r" + sep + "20240301120000";
  const std::string program = "korvella-datatool-cli restore --from ";
  struct Case {
    std::string into;  // the folder restored into, without its separator
    std::vector<std::string> posix, windows;
  };
  const Case cases[] = {
      {sep + "it's" + sep + "T0002",
       {"to undo the restore: " + program + "'" + from + "' --to '" + sep + "it'\\''s" + sep +
        "T0002' all"},
       {"to undo the restore in PowerShell: " + program + "'" + from + "' --to '" + sep + "it''s" +
            sep + "T0002' all",
        "to undo the restore in cmd.exe: " + program + "\"" + from + "\" --to \"" + sep + "it's" +
            sep + "T0002\" all"}},
      {sep + "100%" + sep + "T0002",
       {"to undo the restore: " + program + "'" + from + "' --to '" + sep + "100%" + sep +
        "T0002' all"},
       {"to undo the restore in PowerShell: " + program + "'" + from + "' --to '" + sep + "100%" +
            sep + "T0002' all",
        "to undo the restore in cmd.exe: type the command by hand: cmd.exe cannot quote a folder "
        "name that holds %, ^ or !"}},
      // A name no line can show is not pasted: the user types it.
      {sep + "a\nb",
       {"to undo the restore: type " + program +
        "SAFETY --to FOLDER all, with SAFETY the safety copy above and FOLDER \"" +
        (sep == "\\" ? "\\\\" : sep) + "a\\nb\": a name holds characters that no line can show"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.into);
    EXPECT_EQ(cli::UndoLines(from + sep, c.into + sep, false), c.posix);
    EXPECT_EQ(cli::UndoLines(from + sep, c.into + sep, true),
              c.windows.empty() ? c.posix : c.windows);
  }
}

}  // namespace
