/*
 * Checks where log lines go and what form they take. setupLog chooses the target for the whole
 * process, then logLine and logf write to it. Tests that read a log file back first call setupLog
 * with an empty path, which takes the log off that file. The time in front of each line varies, so
 * it is removed before lines are compared.
 */
#include "log.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "files.h"
#include "support/temp_dir.h"

namespace veko {
namespace {

using veko::testing::readTestFile;
using veko::testing::TempDir;
using veko::testing::writeTestFile;

const std::string kBom = "\xEF\xBB\xBF";

// Strips the "YYYY/MM/DD hh:mm:ss " prefix from every line.
std::string withoutPrefixes(std::string s) {
  std::string out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t end = s.find('\n', pos);
    // The line break stays with its line; a last line without one runs to the end of the text.
    std::string line = s.substr(pos, end == std::string::npos ? s.npos : end - pos + 1);
    // The prefix has 20 bytes: 10 for the date, 8 for the time and two blanks. It is cut by length
    // without a look at its content, and shorter lines pass whole.
    out += line.size() >= 20 ? line.substr(20) : line;
    pos = end == std::string::npos ? s.size() : end + 1;
  }
  return out;
}

TEST(Log, PrefixForm) {
  // The month counts from 1, and single digits are padded with a zero.
  EXPECT_EQ(logPrefix(2025, 1, 31, 9, 5, 7), "2025/01/31 09:05:07 ");
}

TEST(Log, NewFileInMissingFolderStartsWithBom) {
  TempDir d;
  std::string path = d / "logs/sub/app.log";
  setupLog(path);
  logf("开始 %s dir=%q reset=%v", "install", "C:\\VEKO\\Launcher", false);
  // A line that already ends with a line feed does not get a second one.
  logLine("ends with LF\n");
  setupLog("");
  std::string got = readTestFile(path);
  ASSERT_EQ(got.substr(0, 3), kBom);
  EXPECT_EQ(withoutPrefixes(got.substr(3)),
            "开始 install dir=\"C:\\\\VEKO\\\\Launcher\" reset=false\nends with LF\n");
}

// What the log shows of outside values: one line each, valid UTF-8, no control character, at
// most kMaxLineValue bytes a value; an error's line breaks become blanks.
TEST(Log, ValuesFromOutsideStayOnTheirLine) {
  TempDir d;
  std::string path = d / "app.log";
  setupLog(path);
  // The error has a line break, an escape character, a bell and a byte that is not UTF-8, followed
  // by a long tail for the length limit.
  logf("失败 %s: %v", "install", Error::make("a\nb\x1b[2J\x07\xff" + std::string(5000, '7')));
  logf("完成 %s %v", "migrate", std::vector<std::string>{"manual=a\tb", "manual=" + std::string(3000, 'x')});
  setupLog("");
  std::string got = withoutPrefixes(readTestFile(path).substr(3));
  size_t first = got.find('\n');
  ASSERT_NE(first, std::string::npos);
  std::string failed = got.substr(0, first);
  const std::string failedHead = "失败 install: a b\\x1b[2J\\a\\xff77";
  EXPECT_EQ(failed.substr(0, failedHead.size()), failedHead);
  EXPECT_LE(failed.size(), std::string("失败 install: ").size() + kMaxLineValue);
  std::string done = got.substr(first + 1);
  const std::string doneHead = "完成 migrate [manual=a\\tb manual=xx";
  EXPECT_EQ(done.substr(0, doneHead.size()), doneHead);
  EXPECT_EQ(std::count(done.begin(), done.end(), '\n'), 1);
  // The limit holds for each list element by itself, hence twice; 40 leaves room for the fixed
  // words and brackets.
  EXPECT_LE(done.size(), 40 + 2 * kMaxLineValue);
}

TEST(Log, RotationBoundary) {
  struct {
    // A file of exactly 1 MiB is appended to; one byte more and it becomes the ".1" file,
    // replacing the older one there.
    size_t size;
    bool moved;
  } cases[] = {{1048576, false}, {1048577, true}};
  for (const auto& c : cases) {
    TempDir d;
    std::string path = d / "app.log";
    writeTestFile(path + ".1", "older generation");
    writeTestFile(path, std::string(c.size, 'x'));
    setupLog(path);
    logLine("line");
    setupLog("");
    std::string cur = readTestFile(path);
    if (c.moved) {
      EXPECT_EQ(readTestFile(path + ".1").size(), c.size);
      ASSERT_EQ(cur.substr(0, 3), kBom);
      EXPECT_EQ(withoutPrefixes(cur.substr(3)), "line\n");
    } else {
      EXPECT_EQ(readTestFile(path + ".1"), "older generation");
      // Adds 20 bytes of prefix and 5 for "line" with its line feed.
      EXPECT_EQ(cur.size(), c.size + 20 + 5) << "appended, no byte-order mark";
    }
  }
}

TEST(Log, FolderPathGoesToStandardError) {
  TempDir d;
  // A folder cannot be opened as a log file, so lines fall back to standard error, still with
  // their prefix.
  setupLog(d.path());
  ::testing::internal::CaptureStderr();
  logLine("to stderr");
  std::string err = ::testing::internal::GetCapturedStderr();
  setupLog("");
  EXPECT_EQ(withoutPrefixes(err), "to stderr\n");
}

TEST(Log, EmptyPathWritesNothing) {
  setupLog("");
  ::testing::internal::CaptureStderr();
  logLine("nowhere");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace veko
