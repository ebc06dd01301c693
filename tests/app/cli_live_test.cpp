// The live count of the command line, in-process: where standard error is a
// terminal, a category that runs a while shows "自定义数据: N files, X MB",
// each count over the last (a carriage return, no newline), and the line is
// wiped before the job's last words; anywhere else standard error gets not a
// byte of it. Standard output is the same either way. The category is made
// long by the test's file layer, not by its size: on a terminal the copies
// wait until a count has been drawn, elsewhere each copy takes a while.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "app/cli.h"
#include "platform/files.h"
#include "platform/testing/faults.h"
#include "support/temp_tree.h"

namespace {

using testsupport::TempDir;

constexpr int kFolders = 30;
constexpr int kFilesPerFolder = 3;
constexpr int kFiles = kFolders * kFilesPerFolder;

// Standard error as the job writes it, kept whole; `flushed` hears of each
// flush with what has been written so far.
class ErrStream final : public std::streambuf {
 public:
  explicit ErrStream(std::function<void(const std::string&)> flushed)
      : flushed_(std::move(flushed)) {}

  std::string Text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    std::lock_guard lock(mutex_);
    text_ += traits_type::to_char_type(c);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    text_.append(s, static_cast<std::size_t>(n));
    return n;
  }
  int sync() override {
    std::lock_guard lock(mutex_);
    flushed_(text_);
    return 0;
  }

 private:
  const std::function<void(const std::string&)> flushed_;
  mutable std::mutex mutex_;
  std::string text_;
};

// A count, and a piece of the line between carriage returns that is one.
const std::regex kCount("自定义数据: [0-9]+ files?, [0-9]+\\.[0-9] MB");
const std::regex kCountPiece("自定义数据: ([0-9]+) files?, [0-9]+\\.[0-9] MB *");

class LiveCount : public ::testing::Test {
 protected:
  LiveCount() {
    // Category 10 (extdata) in many folders, the kind of tree whose walk
    // polls the job often; 12 is one file.
    for (int d = 0; d < kFolders; ++d)
      for (int f = 0; f < kFilesPerFolder; ++f)
        testsupport::WriteFile(
            dir_ / ("T0002/extdata/d" + std::to_string(d) + "/f" + std::to_string(f) + ".dat"),
            std::string(1000 * (f + 1), 'x'));
    testsupport::WriteFile(dir_ / "T0002/user.ini", "config");
  }

  // A backup of categories 10 and 12 into a target of its own.
  std::vector<std::string> Backup(const std::string& target) const {
    return {"backup",
            "--from",
            dir_ / "T0002" + platform::kPathSeparator,
            "--to",
            dir_ / target + platform::kPathSeparator,
            "10",
            "12"};
  }

  TempDir dir_;
};

constexpr std::string_view kDone =
    "提示：自定义数据备份完成！\n提示：用户配置文件备份完成！\n提示：所选项目全部备份完成！\n";

TEST_F(LiveCount, OnATerminalEachCountOverTheLastAndWipedAtTheEnd) {
  // A few copies run; the rest wait until a count has reached the terminal,
  // which comes once the category has run half a second.
  platform::testing::HeldFileOperations held(5);
  ErrStream errBuffer([&held](const std::string& text) {
    if (std::regex_search(text, kCount)) held.Release();
  });
  std::ostream err(&errBuffer);
  std::ostringstream out;
  const int code = RunCommandLine(Backup("bak"), out, err, /*liveProgress=*/true);
  ASSERT_FALSE(held.TimedOut()) << "no count while the copies waited: " << errBuffer.Text();
  const std::string text = errBuffer.Text();
  EXPECT_EQ(code, 0) << text;
  EXPECT_EQ(out.str(), kDone);

  // Nothing but counts and blanks, each piece starting the line again.
  EXPECT_EQ(text.find('\n'), std::string::npos) << "the count is not kept to one line: " << text;
  int counts = 0;
  std::istringstream pieces(text);
  for (std::string piece; std::getline(pieces, piece, '\r');) {
    if (piece.find_first_not_of(' ') == std::string::npos) continue;
    std::smatch count;
    ASSERT_TRUE(std::regex_match(piece, count, kCountPiece)) << "not a count: \"" << piece << "\"";
    EXPECT_LE(std::stoi(count[1]), kFiles);
    ++counts;
  }
  EXPECT_GE(counts, 1);
  EXPECT_TRUE(std::regex_search(text, std::regex("\r +\r$")))
      << "the line is not wiped at the end: "
      << text.substr(text.size() > 80 ? text.size() - 80 : 0);
}

TEST_F(LiveCount, ElsewhereNotAByteOfIt) {
  // Every copy takes a while, so that the category runs well past the half
  // second after which a terminal gets its count, on any machine; on one
  // processor the files are copied on the thread that walks, so that it
  // reads most of the folders after that half second.
  std::ostringstream out, err;
  int code = 0;
  {
    const platform::testing::OneProcessor oneProcessor;
    ASSERT_TRUE(oneProcessor.Active()) << oneProcessor.WhyNot();
    platform::testing::SlowFileOperations slow(std::chrono::milliseconds(15));
    code = RunCommandLine(Backup("bak"), out, err, /*liveProgress=*/false);
  }
  EXPECT_EQ(code, 0) << err.str();
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(out.str(), kDone);
}

}  // namespace
