#include "status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "files.h"
#include "text.h"
#include "support/temp_dir.h"

namespace veko {
namespace {

using namespace std::chrono_literals;
using veko::testing::readTestFile;
using veko::testing::TempDir;

// A clock that only moves when the test says so.
struct FakeClock {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + 1h;
  statusFile::Clock fn() {
    return [this] { return now; };
  }
};

std::string progressBytes(const char* stage, int64_t done, int64_t total, int beat) {
  return std::string("stage=") + stage + "\r\ndone=" + std::to_string(done) + "\r\ntotal=" +
         std::to_string(total) + "\r\nbeat=" + std::to_string(beat) + "\r\n";
}

TEST(Status, ProgressIsThrottledExceptAtTheEndOfAStage) {
  TempDir d;
  FakeClock clock;
  std::string r = d / "r.txt";
  statusFile sf(r, 1h, clock.fn());
  EXPECT_EQ(readTestFile(r), "<missing>") << "nothing is written at creation";

  struct Step {
    std::chrono::milliseconds advance;
    const char* stage;
    int64_t done, total;
    std::string want;
  } steps[] = {
      {0ms, "download", 0, 100, progressBytes("download", 0, 100, 0)},
      {100ms, "download", 50, 100, progressBytes("download", 0, 100, 0)},   // throttled
      {50ms, "download", 100, 100, progressBytes("download", 100, 100, 0)}, // done == total
      {10ms, "extract", 0, 0, progressBytes("extract", 0, 0, 0)},           // 0 of 0 always
      {10ms, "place", 0, 0, progressBytes("place", 0, 0, 0)},
      {10ms, "download", -1, 5, progressBytes("place", 0, 0, 0)},           // throttled
      {200ms, "download", 7, 6, progressBytes("download", 7, 6, 0)},        // 200 ms passed
  };
  for (const auto& s : steps) {
    clock.now += s.advance;
    sf.progress(s.stage, s.done, s.total);
    EXPECT_EQ(readTestFile(r), s.want) << s.stage << " " << s.done;
  }
  sf.finish({}, "ok=1");
  EXPECT_EQ(readTestFile(r), "ok=1\r\n");
  EXPECT_EQ(readTestFile(r + ".tmp"), "<missing>");
  sf.progress("late", 1, 1);
  EXPECT_EQ(readTestFile(r), "ok=1\r\n") << "a late report changes nothing on disk";
}

TEST(Status, FinishWritesLinesThenClosingLine) {
  TempDir d;
  std::string r = d / "r.txt";
  testing::writeTestFile(r, "old content that is longer than the new one\r\n");
  statusFile sf(r, 1h);
  sf.finish({"manual=a b", "whole=1"}, "code=unknown");
  EXPECT_EQ(readTestFile(r), "manual=a b\r\nwhole=1\r\ncode=unknown\r\n");
}

// A value with a line break must not start a line of its own, which the setup program would
// read as another key (a configuration's product key forging "whole=1", say).
TEST(Status, LineBreakInsideAValueCannotForgeAResultLine) {
  const char* keys[] = {"manual", "whole", "own", "product", "old", "version", "size", "code", "error", "ok"};
  struct Break {
    const char* name;
    std::string text, blanks;
  } breaks[] = {{"CR", "\r", " "}, {"LF", "\n", " "}, {"CR LF", "\r\n", "  "}};
  for (const char* key : keys) {
    for (const Break& b : breaks) {
      SCOPED_TRACE(std::string(key) + " with " + b.name);
      std::string value = "a" + b.text + "whole=1" + b.text;
      std::string want = std::string(key) + "=a" + b.blanks + "whole=1" + b.blanks;

      TempDir d;
      std::string r = d / "r.txt";
      statusFile sf(r, 1h);
      sf.finish({std::string(key) + "=" + value}, "error=" + value);
      EXPECT_EQ(readTestFile(r), want + "\r\nerror=a" + b.blanks + "whole=1" + b.blanks + "\r\n");

      statusFile out("", 1h);
      ::testing::internal::CaptureStdout();
      out.finish({std::string(key) + "=" + value}, "ok=1");
      EXPECT_EQ(::testing::internal::GetCapturedStdout(), want + "\nok=1\n");
    }
  }
}

// Each line of the file is valid UTF-8 of at most kMaxLineValue bytes with no control
// character, whatever a reply or a package brought: a number of 300,000 digits, a whole reply,
// an entry name with ESC, BEL or bytes that are not UTF-8. Ordinary lines stay as they were.
TEST(Status, EveryLineIsShortValidTextWithoutControls) {
  const std::string digits(300000, '9');
  const std::vector<std::string> lines = {
      "error=服务器回复的格式不对: json: cannot unmarshal number " + digits + " into field Manifest.ts",
      "error=安装包里有越界路径，拒绝解压: ../\x1b[2J\x07" "evil\xff\xfe.txt",
      "manual=3406联动 D:\\Games\\3406",
  };
  TempDir d;
  std::string r = d / "r.txt";
  statusFile sf(r, 1h);
  sf.finish(lines, "ok=1");
  std::string got = readTestFile(r);
  std::vector<std::string> written;
  for (size_t start = 0; start < got.size();) {
    size_t end = got.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    written.push_back(got.substr(start, end - start));
    start = end + 2;
  }
  ASSERT_EQ(written.size(), 4u);
  for (const std::string& line : written) {
    EXPECT_LE(line.size(), kMaxLineValue);
    for (size_t i = 0; i < line.size();) {
      int32_t c = decodeRune(line, i);
      EXPECT_TRUE(c >= 0x20 && c != 0x7f && !(c >= 0x80 && c <= 0x9f)) << c;
    }
  }
  EXPECT_EQ(written[1], "error=安装包里有越界路径，拒绝解压: ../\\x1b[2J\\aevil\\xff\\xfe.txt");
  EXPECT_EQ(written[2], lines[2]);
  EXPECT_EQ(written[3], "ok=1");
}

TEST(Status, LineBreakInsideAStageStaysInTheStageLine) {
  TempDir d;
  std::string r = d / "r.txt";
  statusFile sf(r, 1h);
  sf.progress("check\r\nok=1", 0, 0);
  EXPECT_EQ(readTestFile(r), progressBytes("check  ok=1", 0, 0, 0));
}

TEST(Status, HeartbeatRewritesWithRisingBeatOnlyAfterTheFirstReport) {
  TempDir d;
  std::string r = d / "r.txt";
  statusFile sf(r, 30ms);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(readTestFile(r), "<missing>") << "no stage yet, so no heartbeat write";
  sf.progress("check", 0, 0);
  // Every content read is a whole progress report whose beat never falls, and the beat
  // reaches 3. A loaded machine may run several beats between two reads, so no single beat
  // value is waited for; a read that meets the file while it is being replaced (Windows
  // refuses that open for a moment) is tried again, as a setup program does.
  int beat = 0;
  for (int i = 0; i < 2000 && beat < 3; ++i, std::this_thread::sleep_for(5ms)) {
    auto read = files::readFile(r);
    if (read.err) continue;
    const std::string& text = read.value;
    size_t at = text.rfind("beat=");
    int seen = at == std::string::npos ? -1 : std::atoi(text.c_str() + at + 5);
    ASSERT_EQ(text, progressBytes("check", 0, 0, seen)) << "each beat leaves the other lines unchanged";
    ASSERT_GE(seen, beat) << "the beat never falls";
    beat = seen;
  }
  EXPECT_GE(beat, 3);
  sf.finish({}, "ok=1");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(readTestFile(r), "ok=1\r\n") << "the heartbeat stops with finish";
}

TEST(Status, FinishTriesAHundredTimesInAMissingFolder) {
  TempDir d;
  std::atomic<int> sleeps{0};
  std::chrono::milliseconds slept{0};
  statusFile sf(d / "missing/r.txt", 1h, {}, [&](std::chrono::milliseconds ms) {
    ++sleeps;
    slept += ms;
  });
  sf.finish({}, "ok=1");
  EXPECT_EQ(sleeps.load(), 100);
  EXPECT_EQ(slept, 10000ms);
  EXPECT_FALSE(files::stat(d / "missing").err.isNotExist() == false) << "the folder is not created";
}

TEST(Status, NoPathPrintsFinalLinesWithLineFeeds) {
  statusFile sf("", 1h);
  sf.progress("download", 1, 2);
  ::testing::internal::CaptureStdout();
  sf.finish({"version=1.2.3", "size=10"}, "ok=1");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "version=1.2.3\nsize=10\nok=1\n");
}

}  // namespace
}  // namespace veko
