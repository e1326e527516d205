/*
 * Pins down the text helpers by exact results: quoting, trimming, formatting, single-line values
 * and UTF-16 conversion. Tests with many inputs keep them in a table and loop over it, so a new
 * case is a new row. Note the contrast between quote, which escapes whatever is not printable, and
 * lineValue, which escapes just what would disturb a line and also limits the length.
 */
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

// The row ending in \xe3\x80 holds the first two of U+3000's three bytes, so trimming has to judge
// whole characters, not single bytes.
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

// The loop has no step of its own: it relies on decodeRune to move i past each character and to
// return a negative value for a malformed one.
bool validUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (decodeRune(s, i) < 0) return false;
  return true;
}

// \r and \n become one space each, so \r\n gives two. Invalid sequences are escaped byte by byte,
// and the "(" after a lone \xc3 survives.
TEST(Text, LineValueEscapesOnlyWhatBreaksALine) {
  struct Case {
    std::string in, want;
  } cases[] = {
      // Ordinary values, also with backslashes, quotes and Chinese text, stay byte for byte.
      {"D:\\Games\\3406联动 \"x\"", "D:\\Games\\3406联动 \"x\""},
      {"", ""},
      {"a\r\nb\nc\rd", "a  b c d"},
      {"a\tb\x1b[31mc\a", "a\\tb\\x1b[31mc\\a"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
      {"\b\f\v", "\\b\\f\\v"},
      {"bad\xff\xc3(", "bad\\xff\\xc3("},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},  // a surrogate's form is no UTF-8
      {"c1\u0085 zw\u200b", "c1\\u0085 zw\u200b"},
  };
  for (const Case& c : cases) EXPECT_EQ(lineValue(c.in), c.want) << quote(c.in);
}

TEST(Text, LineValueCutsLongTextAtACharacter) {
  std::string digits(300000, '7');
  std::string cut = lineValue(digits);
  EXPECT_LE(cut.size(), kMaxLineValue);
  size_t kept = cut.find("…");
  ASSERT_NE(kept, std::string::npos);
  EXPECT_EQ(cut.substr(0, kept), digits.substr(0, kept));
  // The marker gives the number of input bytes left out, not of characters.
  EXPECT_EQ(cut.substr(kept), "…（还有 " + std::to_string(300000 - kept) + " 字节）");

  EXPECT_EQ(lineValue(std::string(kMaxLineValue, 'x')), std::string(kMaxLineValue, 'x'));
  // The first input is one byte over the limit. In the second, each 5 input bytes become 11 (3 for
  // the character, 4 per escape), so the limit must hold for the escaped text.
  for (std::string big : {std::string(kMaxLineValue + 1, 'x'), [] {
                            std::string s;
                            for (int i = 0; i < 1000; ++i) s += "联\x1b\xff";
                            return s;
                          }()}) {
    std::string v = lineValue(big);
    EXPECT_LE(v.size(), kMaxLineValue);
    EXPECT_TRUE(validUtf8(v));
    EXPECT_EQ(v.find('\x1b'), std::string::npos);
  }
}

TEST(Text, FormatLineBoundsEachValue) {
  std::string longName(5000, 'n');
  std::string got = formatLine("完成 %s %v %q", "install\x07", std::vector<std::string>{longName, "b\n"},
                               "C:\\a\x1b");
  const std::string head = "完成 install\\a [nnnnn";
  EXPECT_EQ(got.substr(0, head.size()), head);
  EXPECT_NE(got.find("…（还有 "), std::string::npos);
  // The short element still appears after the long one was cut, so the limit applies to each list
  // element, not to the whole list.
  EXPECT_NE(got.find(" b ] \"C:\\\\a\\x1b\""), std::string::npos) << got;
  EXPECT_LT(got.size(), 2 * kMaxLineValue);
}

TEST(Text, Utf16RoundTripAndNul) {
  auto w = toUtf16("C:\\游戏\\😀");
  ASSERT_FALSE(w.err);
  EXPECT_EQ(fromUtf16(w.value), "C:\\游戏\\😀");
  // The explicit length keeps the NUL inside the string; a plain literal would end before it.
  EXPECT_TRUE(toUtf16(std::string("a\0b", 3)).err);
  EXPECT_EQ(fromUtf16(u"ab\0cd"), "ab");
}

}  // namespace
}  // namespace veko
