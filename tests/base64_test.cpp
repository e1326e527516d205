#include "base64.h"

#include <gtest/gtest.h>

namespace veko {
namespace {

TEST(Base64, DecodeURLWithoutPadding) {
  struct {
    std::string in;
    std::string want;  // the decoded bytes; "!" for a refusal
  } cases[] = {
      {"", ""},
      {"Zg", "f"},
      {"Zm8", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"-_-_", "\xfb\xff\xbf"},
      {"Zh", "!"},      // unused bits set: another spelling of "f"
      {"Zm9", "!"},     // the same for "fo"
      {"Z", "!"},       // a single character is no byte
      {"Zm9vY", "!"},
      {"Zg==", "!"},    // padding is not part of this alphabet
      {"+_-_", "!"},
      {"-/-_", "!"},
      {" Zm9v", "!"},
      {"Zm9v\n", "!"},
      {"Zm\xc3\xa9v", "!"},
  };
  for (const auto& c : cases) {
    auto r = decodeBase64URL(c.in);
    if (c.want == "!") {
      EXPECT_TRUE(r.err) << c.in;
      continue;
    }
    ASSERT_FALSE(r.err) << c.in << ": " << r.err.message();
    EXPECT_EQ(std::string(r.value.begin(), r.value.end()), c.want) << c.in;
  }
  auto bad = decodeBase64URL("Zm+v");
  EXPECT_EQ(bad.err.message(), "illegal base64 data at input byte 2");
}

}  // namespace
}  // namespace veko
