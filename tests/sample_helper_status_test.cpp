// The sample setup program's reading of the result file: both forms, content that is neither,
// the bar position by stage, and the heartbeat watch.
#include "helper_status.h"

#include <gtest/gtest.h>

namespace setup_sample {
namespace {

// The fields after parsed are compared only when parsing succeeds; for refused content they are
// placeholders.
struct ParseCase {
  const char* name;
  std::string content;
  bool parsed, progress, finished, ok;
  std::string stage, code, error;
  int64_t done, total, beat;
};

// Progress takes the four lines stage, done, total and beat; a result ends with ok=1 or an error
// line, and other lines may come before it. Both need CRLF after the last line too, so a file
// caught half written is refused instead of misread. A value runs from the first "=" to the line
// end, which is why error=a=b gives "a=b".
TEST(SampleHelperStatus, ParsesBothFormsAndRefusesOthers) {
  const ParseCase cases[] = {
      {"progress", "stage=download\r\ndone=10\r\ntotal=100\r\nbeat=3\r\n", true, true, false, false, "download", "", "", 10, 100, 3},
      {"unknown size", "stage=download\r\ndone=262144\r\ntotal=-1\r\nbeat=0\r\n", true, true, false, false, "download", "", "", 262144, -1, 0},
      {"ok alone", "ok=1\r\n", true, false, true, true, "", "", "", 0, 0, 0},
      {"lines then ok", "version=1.4.2\r\nsize=10\r\nok=1\r\n", true, false, true, true, "", "", "", 0, 0, 0},
      {"failure", "manual=x C:\\a\r\ncode=running\r\nerror=还有程序开着，请先关掉再卸载：VEKO.exe\r\n", true, false, true, false, "", "running",
       "还有程序开着，请先关掉再卸载：VEKO.exe", 0, 0, 0},
      {"error text with equals signs", "code=unknown\r\nerror=a=b\r\n", true, false, true, false, "", "unknown", "a=b", 0, 0, 0},
      {"empty", "", false, false, false, false, "", "", "", 0, 0, 0},
      {"no final line end", "ok=1", false, false, false, false, "", "", "", 0, 0, 0},
      {"line feeds only", "stage=check\ndone=0\ntotal=0\nbeat=0\n", false, false, false, false, "", "", "", 0, 0, 0},
      {"three progress lines", "stage=check\r\ndone=0\r\ntotal=0\r\n", false, false, false, false, "", "", "", 0, 0, 0},
      {"number with junk", "stage=check\r\ndone=0x\r\ntotal=0\r\nbeat=0\r\n", false, false, false, false, "", "", "", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = parseHelperStatus(c.content);
    // Has to come before the field checks: it ends the test on a mismatch, and the next line then
    // skips rows that were rightly refused.
    ASSERT_EQ(s.has_value(), c.parsed);
    if (!s) continue;
    EXPECT_EQ(s->progress, c.progress);
    EXPECT_EQ(s->finished, c.finished);
    EXPECT_EQ(s->ok, c.ok);
    EXPECT_EQ(s->stage, c.stage);
    EXPECT_EQ(s->code, c.code);
    EXPECT_EQ(s->error, c.error);
    EXPECT_EQ(s->done, c.done);
    EXPECT_EQ(s->total, c.total);
    EXPECT_EQ(s->beat, c.beat);
  }
}

// Download covers 50 to 900 of 1000 in proportion: 500 of 1000 gives 50 + 850 / 2 = 475. The other
// stages have fixed positions that rise from check through extract to place. A total of -1, or one
// smaller than done, cannot serve as a size, so the bar stays at 50 and the size counts as
// unknown.
TEST(SampleHelperStatus, BarPositionByStage) {
  struct Case {
    const char* stage;
    int64_t done, total;
    int permille;
    bool known;
  } cases[] = {
      {"check", 0, 0, 20, false},
      {"download", 0, 1000, 50, true},
      {"download", 500, 1000, 475, true},
      {"download", 1000, 1000, 900, true},
      {"download", 262144, -1, 50, false},       // no announced length
      {"download", 524288, 262143, 50, false},  // resumed without an announced length
      {"extract", 0, 0, 920, false},
      {"place", 0, 0, 960, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stage) + " " + std::to_string(c.done) + "/" + std::to_string(c.total));
    HelperStatus s;
    s.progress = true;
    s.stage = c.stage;
    s.done = c.done;
    s.total = c.total;
    EXPECT_EQ(progressPermille(s), c.permille);
    EXPECT_EQ(downloadSizeKnown(s), c.known);
  }
}

// Times are passed in, so nothing waits. The limit must be exceeded, not just reached: after
// start(1000), 16000 is exactly 15000 of quiet and still fine, 16001 is too long.
TEST(SampleHelperStatus, StallWatchCountsQuietTimeSinceTheLastChange) {
  StallWatch w(15000);
  w.start(1000);
  w.seen(std::nullopt, 9000);  // nothing written yet
  EXPECT_FALSE(w.stalled(16000));
  EXPECT_TRUE(w.stalled(16001));
  w.seen(std::string("stage=check\r\ndone=0\r\ntotal=0\r\nbeat=0\r\n"), 17000);
  EXPECT_EQ(w.quietFor(18000), 1000);
  // The clock still runs from 17000, so 32001 is 15001 of quiet. Being read again does not count;
  // the content has to differ, and a new beat value alone is enough.
  w.seen(std::string("stage=check\r\ndone=0\r\ntotal=0\r\nbeat=0\r\n"), 30000);  // same content: no sign of life
  EXPECT_TRUE(w.stalled(32001));
  w.seen(std::string("stage=check\r\ndone=0\r\ntotal=0\r\nbeat=1\r\n"), 32002);
  EXPECT_FALSE(w.stalled(32002));
  w.seen(std::nullopt, 40000);  // a read that failed keeps the last change
  // Counted from the change at 32002: 40000 - 32002 = 7998. The failed read neither restarts the
  // clock nor clears it.
  EXPECT_EQ(w.quietFor(40000), 7998);
}

// What the user reads per code: the clock for stale, nothing to fix for norelease, a
// security problem on the way for badsig and replay (whose helper texts are about the
// protocol). Before, all four said "check the network".
TEST(SampleHelperStatus, FailureTextAndAdviceFollowTheCode) {
  // error is what the helper wrote and shown is what the user reads. They differ only for badsig
  // and replay, where a fixed text takes over. adviceHas is just a fragment that the advice must
  // contain, so the rest of its wording can change freely.
  struct Row {
    std::string code, error, shown, adviceHas;
  };
  const Row rows[] = {
      {"stale", "服务器回复的时间相差超过 7 天", "服务器回复的时间相差超过 7 天", "日期和时间"},
      {"norelease", "服务器上没有可安装的版本", "服务器上没有可安装的版本", "这台电脑上不用改什么"},
      {"badsig", "服务器回复的签名验不过", "更新服务器的回复没有通过安全检查，可能在网络上被改过", "换一个网络"},
      {"replay", "服务器回复不是这次请求的（nonce 对不上）", "更新服务器的回复没有通过安全检查，可能在网络上被改过", "安全问题"},
      {"network", "连不上服务器: x", "连不上服务器: x", "检查网络"},
      {"pathchars", "路径里不能有中文", "路径里不能有中文", "换一个文件夹"},
      {"unknown", "另一个安装任务正在处理这个文件夹，请等它结束后再试", "另一个安装任务正在处理这个文件夹，请等它结束后再试", "「重试」"},
  };
  for (const Row& r : rows) {
    HelperStatus s;
    s.code = r.code;
    s.error = r.error;
    EXPECT_EQ(failureText(s), r.shown) << r.code;
    EXPECT_NE(adviceFor(r.code).find(r.adviceHas), std::string::npos) << r.code << ": " << adviceFor(r.code);
    // Matters for the replay row, whose helper text does contain the word; it must not reach the
    // user.
    EXPECT_EQ(failureText(s).find("nonce"), std::string::npos) << r.code;
  }
  // A wrong clock or a missing release is not cured by another connection, so this advice must not
  // mention the network at all.
  EXPECT_EQ(adviceFor("stale").find("网络"), std::string::npos);
  EXPECT_EQ(adviceFor("norelease").find("网络"), std::string::npos);
}

}  // namespace

}  // namespace setup_sample
