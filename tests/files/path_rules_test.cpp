// The folder-path rules, seen through the operations that apply them.

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "support/failure_message.h"
#include "support/temp_tree.h"

namespace {

using testsupport::TempDir;

const bool kWindows = platform::kPathSeparator == '\\';

using testsupport::FailureMessage;

// A path whose absolute form has exactly `length` characters, below `base`.
std::string PathOfLength(const std::string& base, std::size_t length) {
  // For a base of 20 characters and a length of 248, the path starts at 21, grows by 101 to 122
  // and to 223, and then takes 25 times 'f' to reach 248. The base must be at least two characters
  // shorter than the length, or nothing is padded.
  std::string path = base + platform::kPathSeparator;
  while (path.size() < length) {
    std::size_t left = length - path.size();
    // With exactly 101 left, a folder name and its separator would fill the length and leave the
    // path ending in a separator. The strict comparison sends that case to the last name instead,
    // so no added name exceeds 101 characters.
    if (left > 101) {
      path += std::string(100, 'd') + platform::kPathSeparator;
    } else {
      path += std::string(left, 'f');
    }
  }
  return path;
}

struct RuleCase {
  const char* what;
  std::string path;  // relative to a temporary folder unless absolute
  std::string expected;
};

TEST(PathRules, FolderRulesGiveTheirMessagesInOrder) {
  TempDir dir;
  // The limit is the first length refused: on Windows 247 characters still get as far as the
  // search for the folder, while 248 are too long.
  const std::size_t limit = kWindows ? 248 : 4096;
  std::vector<RuleCase> cases = {
      {"empty", "", platform::kMsgInvalidPathChars},
      {"blank", "   ", platform::kMsgInvalidPathChars},
      {"double quote", dir / "a\"b", platform::kMsgInvalidPathChars},
      {"less than", dir / "a<b", platform::kMsgInvalidPathChars},
      {"greater than", dir / "a>b", platform::kMsgInvalidPathChars},
      {"bar", dir / "a|b", platform::kMsgInvalidPathChars},
      {"control character",
       dir / "a\x01"
             "b",
       platform::kMsgInvalidPathChars},
      {"tab", dir / "a\tb", platform::kMsgInvalidPathChars},
      {"star and question mark are allowed", dir / "a*?b", platform::kMsgPathNotFound},
      {"missing folder", dir / "missing", platform::kMsgPathNotFound},
      {"one below the length limit", PathOfLength(dir.Path(), limit - 1),
       platform::kMsgPathNotFound},
      {"at the length limit", PathOfLength(dir.Path(), limit), platform::kMsgPathTooLong},
      {"too long beats invalid characters", PathOfLength(dir.Path(), limit + 10) + "|",
       platform::kMsgPathTooLong},
  };
  // With the cases above this fixes the order of the checks: length and a misplaced colon are each
  // reported before an invalid character in the same path.
  if (kWindows) {
    cases.push_back({"colon after the drive's", dir / "a:b", platform::kMsgPathFormat});
    cases.push_back({"colon beats invalid characters", dir / "a:b|", platform::kMsgPathFormat});
  } else {
    cases.push_back({"a colon is an ordinary character", dir / "a:b", platform::kMsgPathNotFound});
  }
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The pattern is a valid one, so the message can only come from the folder's path.
    EXPECT_EQ(FailureMessage([&] { platform::ListFiles(c.path, "*.*"); }), c.expected);
    // The tree copy applies the same rules to its source.
    EXPECT_EQ(FailureMessage([&] { platform::CopyDirectory(c.path, dir / "target"); }), c.expected);
  }
  EXPECT_FALSE(testsupport::Exists(dir / "target"))
      << "a copy that fails its rules creates nothing";
}

TEST(PathRules, TargetOfTheTreeCopyNeedNotExistButMustBeValid) {
  TempDir dir;
  testsupport::MakeDirs(dir / "source");
  EXPECT_EQ(FailureMessage([&] { platform::CopyDirectory(dir / "source", dir / "bad|name"); }),
            platform::kMsgInvalidPathChars);
  EXPECT_EQ(FailureMessage([&] { platform::CopyDirectory(dir / "source", ""); }),
            platform::kMsgInvalidPathChars);
  // Neither "new" nor "deeper" exists yet; the copy makes both levels, even though the source is
  // empty.
  EXPECT_EQ(FailureMessage([&] { platform::CopyDirectory(dir / "source", dir / "new/deeper"); }),
            "");
  EXPECT_TRUE(testsupport::IsDirectory(dir / "new/deeper"));
}

TEST(PathRules, StrictDeleteRules) {
  TempDir dir;
  // On Windows a file's path may be longer than a folder's, 259 characters against 247; elsewhere
  // both share one limit.
  const std::size_t limit = kWindows ? 260 : 4096;
  std::vector<RuleCase> cases = {
      {"empty", "", platform::kMsgInvalidPathChars},
      {"blank", " ", platform::kMsgInvalidPathChars},
      {"bar", dir / "a|b", platform::kMsgInvalidPathChars},
      {"holding folder missing", dir / "missing/scheme.dat", platform::kMsgPathNotFound},
      {"at the length limit", PathOfLength(dir.Path(), limit), platform::kMsgPathTooLong},
      {"missing file", dir / "scheme.dat", platform::SystemErrorText(2)},
  };
  if (kWindows) cases.push_back({"colon", dir / "a:b", platform::kMsgPathFormat});
  // A missing holding folder and a missing file are told apart: the first gives the path message,
  // the second the system's own text for code 2, which means "no such file" on Windows and Linux
  // alike.
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FailureMessage([&] { platform::DeleteFileStrict(c.path); }), c.expected);
  }
}

TEST(PathRules, SystemTextHasNoTrailingFullStopOrBlank) {
  for (int code : {2, 3, 5, 13}) {
    std::string text = platform::SystemErrorText(code);
    // This must stop the test, since back() on an empty string is undefined.
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    // The cast matters for translated texts: where char is signed, the last byte of a UTF-8 letter
    // is negative and would compare as less than a blank.
    EXPECT_GT(static_cast<unsigned char>(text.back()), ' ');
  }
}

TEST(PathRules, FileNamePart) {
  const char s = platform::kPathSeparator;
  EXPECT_EQ(platform::ExtractFileName(std::string("a") + s + "b" + s + "c.cos"), "c.cos");
  EXPECT_EQ(platform::ExtractFileName("plain.cos"), "plain.cos");
  EXPECT_EQ(platform::ExtractFileName(std::string("a") + s), "");
  if (kWindows) {
    EXPECT_EQ(platform::ExtractFileName("D:x.cos"), "x.cos");
  }
}

TEST(ErrorBox, FullStopRuleAndInnermostMessage) {
  // A full stop is added after a letter, also a Chinese one, but not after a stop, a bang or a
  // blank; an empty message stays empty.
  struct {
    std::string message, shown;
  } cases[] = {
      {"The specified path was not found", "The specified path was not found."},
      {"Ends in a stop.", "Ends in a stop."},
      {"Ends in a bang!", "Ends in a bang!"},
      {"Ends in a space ", "Ends in a space "},
      {"", ""},
      {"提示：完成", "提示：完成."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::ErrorBoxText(platform::Failure(c.message)), c.shown) << c.message;

  // throw_with_nested stores the exception being handled inside the new one, so the box has to
  // unwrap "outer" to find the text it shows.
  try {
    try {
      throw platform::Failure("inner reason");
    } catch (...) {
      std::throw_with_nested(platform::Failure("outer"));
    }
  } catch (const std::exception& e) {
    EXPECT_EQ(platform::ErrorBoxText(e), "inner reason.");
  }
  try {
    try {
      throw platform::Failure("");
    } catch (...) {
      std::throw_with_nested(platform::Failure("outer only"));
    }
  } catch (const std::exception& e) {
    EXPECT_EQ(platform::ErrorBoxText(e), "outer only.") << "an empty inner message is passed over";
  }
}

}  // namespace
