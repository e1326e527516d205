#include "text.h"

#include <gtest/gtest.h>

namespace veko {
namespace {

TEST(Text, QuoteEscapesLikeGo) {
  struct {
    std::string in, want;
  } cases[] = {
      {"C:\\VEKO\\Launcher", R"("C:\\VEKO\\Launcher")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\nb\tc\r", R"("a\nb\tc\r")"},
      {std::string("\x01\x7f", 2), R"("\x01\x7f")"},
      {"游戏 café", "\"游戏 café\""},
      {"\xff", R"("\xff")"},
      {"\xe3\x80\x80", R"("\u3000")"},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Text, FormatVerbs) {
  EXPECT_EQ(format("%s|%d|%v|%v|%x|%q|100%%", "a", -5, true, std::vector<std::string>{"x", "y"}, 255u, "q"),
            "a|-5|true|[x y]|ff|\"q\"|100%");
  EXPECT_EQ(format("%v", std::vector<std::string>{}), "[]");
  EXPECT_EQ(format("%v", Error::make("line1\nline2")), "line1\nline2");
}

TEST(Text, ErrorfWrapsOnlyThePercentW) {
  Error inner = Error::make("inner");
  Error other = Error::make("other");
  Error e = errorf("%w: %v", inner, other);
  EXPECT_EQ(e.message(), "inner: other");
  EXPECT_TRUE(e.is(inner));
  EXPECT_FALSE(e.is(other));
}

TEST(Text, OneLine) {
  EXPECT_EQ(oneLine("a\r\nb\nc\rd"), "a  b c d");
}

TEST(Text, Utf16RoundTripAndNul) {
  auto w = toUtf16("C:\\游戏\\😀");
  ASSERT_FALSE(w.err);
  EXPECT_EQ(fromUtf16(w.value), "C:\\游戏\\😀");
  EXPECT_TRUE(toUtf16(std::string("a\0b", 3)).err);
  EXPECT_EQ(fromUtf16(u"ab\0cd"), "ab");
}

}  // namespace
}  // namespace veko
