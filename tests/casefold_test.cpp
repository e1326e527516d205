#include "casefold.h"

#include <gtest/gtest.h>

namespace veko {
namespace {

TEST(CaseFold, FoldCase) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {"Hello, World 123!", "hello, world 123!"},
      {"ÀÉÎÕÜ", "àéîõü"},
      {"ΣΑΣ ς", "σασ σ"},            // final sigma folds to sigma
      {"\u212A\u017F", "ks"},        // Kelvin sign and long s fold into ASCII
      {"\u01C5\u01C4", "\u01C6\u01C6"},  // title case and upper case digraph
      {"\u023A", "\u2C65"},          // the folded character is one byte longer
      {"\u1E9E", "ß"},               // capital sharp s folds simply to ß ...
      {"ß", "ß"},                    // ... and ß is not expanded to ss (full folding)
      {"\u0130", "\u0130"},          // dotted capital I has only full and Turkic folds
      {"ДОМ", "дом"},
      {"\U00010400", "\U00010428"},  // Deseret, outside the basic plane
      {"\U0001E921", "\U0001E943"},  // Adlam, the table's last rows
      {"中文", "中文"},
      {"A\xff" "B\xc3", "a\xff" "b\xc3"},  // bytes that are no UTF-8 stay as they are
      {"\xed\xa0\x80Z", "\xed\xa0\x80z"},  // an encoded surrogate is no character
  };
  for (const auto& c : cases) EXPECT_EQ(foldCase(c.in), c.out) << c.in;
}

TEST(CaseFold, EqualFold) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"Program Files", "PROGRAM FILES", true},
      {"k", "\u212A", true},
      {"\u023A", "\u2C65", true},  // different byte lengths, same character after folding
      {"ß", "ss", false},
      {"\u0130", "i", false},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"a\xff", "A\xff", true},
      {"a\xff", "a\xfe", false},
      {"\xc3", "\xc3\x80", false},  // a cut-off sequence is not the character
      {"ç", "Ç", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equalFold(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace veko
