/*
 * Pins the error table and what callers read from a wrapped Error: the code codeFor finds through
 * its chain, and the text errorf builds. The errors are made with the same kind of nested formats,
 * so a change to wrapping shows up in both.
 */
#include "errcodes.h"

#include <gtest/gtest.h>

#include <set>

#include "text.h"

namespace veko {
namespace {

TEST(ErrCodes, TableHasTwentyTwoDistinctKindsInOrder) {
  const auto& t = errorCodes();
  ASSERT_EQ(t.size(), 22u);
  EXPECT_EQ(t.front().second, "badsig");
  EXPECT_EQ(t.back().second, "unsafedir");
  // The set drops repeats, so 22 entries here mean that no two kinds share a code.
  std::set<std::string> codes;
  for (const auto& [kind, code] : t) codes.insert(code);
  EXPECT_EQ(codes.size(), 22u);
}

// A kind is found by identity, not by text: an error with the message of kinds::hash but made
// separately yields "unknown", as does the empty Error.
TEST(ErrCodes, CodeForWalksTheChain) {
  struct {
    const char* name;
    Error err;
    const char* code;
  } cases[] = {
      {"bare hash", kinds::hash, "hash"},
      {"download retry format", errorf("%w（下载试了 %d 次）: %v", kinds::network, 5, Error::make("boom")),
       "network"},
      {"context first around a wrapping",
       errorf("读不懂启动器配置: %w", errorf("%w: %v", kinds::badconfig, Error::make("x"))), "badconfig"},
      {"no kind", errorf("不认识的命令: %s", "CHECK"), "unknown"},
      {"wrapping without kind", errorf("打不开安装包: %w", Error::make("zip: not a valid zip file")), "unknown"},
      {"same text, other identity", Error::make(kinds::hash.message()), "unknown"},
      {"no error", Error(), "unknown"},
  };
  for (const auto& c : cases) EXPECT_EQ(codeFor(c.err), c.code) << c.name;
}

TEST(ErrCodes, WrappedMessagesReadAsTheFormatsSay) {
  Error e = errorf("%w（下载试了 %d 次）: %v", kinds::network, 5, Error::make("服务器返回 HTTP 404"));
  EXPECT_EQ(e.message(), "连不上服务器（下载试了 5 次）: 服务器返回 HTTP 404");
  EXPECT_TRUE(e.is(kinds::network));
  EXPECT_EQ(errorf("%w（代码 0x%x）: %s", kinds::recycle, 0x4c7u, "C:\\a").message(),
            "送回收站失败（代码 0x4c7）: C:\\a");
  EXPECT_EQ(errorf("%w：至少要 %d MB", kinds::diskspace, 600).message(), "磁盘空间不够：至少要 600 MB");
}

}  // namespace
}  // namespace veko
