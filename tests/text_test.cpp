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
      // Format characters and unassigned code points are not printable either.
      {"a\u0600b", R"("a\u0600b")"},
      {"\u061c", R"("\u061c")"},
      {"\u180e", R"("\u180e")"},
      {"\U000e0001", R"("\U000e0001")"},
      {"\u200b\u200d\ufeff\u00ad", R"("\u200b\u200d\ufeff\u00ad")"},
      {"\u0378 \U0001fffe \U0010ffff", R"("\u0378 \U0001fffe \U0010ffff")"},
      {"\u0085\u00a0\ue000", R"("\u0085\u00a0\ue000")"},
      // Marks, symbols and letters of every plane stay as they are.
      {"e\u0301 \ufe0f \U000e0100 \ufffd \U0001f600 \U0003134a", "\"e\u0301 \ufe0f \U000e0100 \ufffd \U0001f600 \U0003134a\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.in;
}

TEST(Text, TrimUnicodeSpaceRemovesEveryWhiteSpaceCharacter) {
  struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\u3000游戏\u3000", "游戏"},
      {"\u00a0\u0085\u1680\u2000\u200a\u2028\u2029\u202f\u205f a b \u3000", "a b"},
      {"\u3000a\u3000b\u3000", "a\u3000b"},  // only at the ends
      // Neither the zero-width space, the byte-order mark nor a broken character is white space.
      {"\u200b\ufeffa\xe3\x80", "\u200b\ufeffa\xe3\x80"},
      {"\xff \u3000", "\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimUnicodeSpace(c.in), c.want) << c.in;
  EXPECT_EQ(trimSpace("\u3000a "), "\u3000a") << "the ASCII rule for protocol texts stays";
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
