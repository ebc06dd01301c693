// The forms in which the command line shows names: for people (ShownName,
// ShownText) and for scripts (JsonString).

#include <gtest/gtest.h>

#include <string>

#include "app/cli/output.h"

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

}  // namespace
