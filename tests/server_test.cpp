/*
 * Checks that server configuration text loads into a base address and a 32-byte public key, and
 * that two such texts can be compared by what they mean. The tables build JSON text, pass it to
 * loadServerCfg or sameServer, and label each failure with the case name. Rejected input is
 * checked by its exact message, and the configuration built into the program goes through the same
 * loader.
 */
#include "server.h"

#include <gtest/gtest.h>

#include "base64.h"
#include "errcodes.h"

namespace veko {
namespace {

// A 32-byte key in its unpadded base64url form, and the bytes it stands for.
const std::string kKey = "9c7u0dmQzWNQVmoHOGGQgvvbiaMSmyD1azsyijjtRfY";
// This key must be loadable too: sameServer also gives false for text that does not load, so a
// malformed key here would let the "other key" case pass for the wrong reason.
const std::string kOtherKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// The arguments go into the JSON unescaped, so a backslash and a t in base reach the parser as its
// escape for a tab, and a bare quote would end the string early.
std::string doc(const std::string& base, const std::string& key) {
  return "{\n  \"base\": \"" + base + "\",\n  \"pubkey\": \"" + key + "\"\n}\n";
}

TEST(Server, LoadServerCfg) {
  // Key lengths follow from six bits per character: 43 characters give 258 bits, so 32 bytes; 42
  // give 31 and 44 give 33, both refused. An empty object lacks both members yet expects the key
  // message, so the key is checked before the base, and the cases for a bad base need a valid key.
  struct {
    std::string name, data;
    std::string base;  // the loaded Base; empty when loading must fail
    std::string err;   // the whole message, or its start when it ends in "..."
  } cases[] = {
      {"plain", doc("http://127.0.0.1:18475", kKey), "http://127.0.0.1:18475", ""},
      {"blanks and slashes trimmed", doc(" \\thttps://upd.example:8443/// \\n", kKey), "https://upd.example:8443", ""},
      {"Unicode blanks trimmed", doc("\u3000\u00a0https://upd.example:8443/\u3000", kKey), "https://upd.example:8443", ""},
      {"a path is kept", doc("https://h/x/", kKey), "https://h/x", ""},
      {"byte-order mark", "\xef\xbb\xbf" + doc("http://h:1", kKey), "http://h:1", ""},
      {"names ignoring case, extra and repeated members",
       R"({"BASE": "http://old", "Base": "http://h:2", "PubKey": ")" + kKey + R"(", "comment": [1]})", "http://h:2", ""},
      {"key with padding", doc("http://h:1", kKey + "="), "http://h:1", ""},
      {"key with much padding", doc("http://h:1", kKey + "===="), "http://h:1", ""},
      {"http:// alone", doc("http://", kKey), "", "内置服务器地址不对"},
      {"upper-case scheme", doc("HTTP://h:1", kKey), "", "内置服务器地址不对"},
      {"other scheme", doc("ftp://h:1", kKey), "", "内置服务器地址不对"},
      {"no base", R"({"pubkey": ")" + kKey + "\"}", "", "内置服务器地址不对"},
      {"standard alphabet", doc("http://h:1", "9c7u0dmQzWNQVmoHOGGQgvvbiaMSmyD1azsyijjtRf+"), "", "内置公钥不对"},
      {"slash in key", doc("http://h:1", "9c7u0dmQzWNQVmoHOGGQgvvbiaMSmyD1azsyijjtR/Y"), "", "内置公钥不对"},
      {"31 bytes", doc("http://h:1", kKey.substr(0, 42)), "", "内置公钥不对"},
      {"33 bytes", doc("http://h:1", kKey + "A"), "", "内置公钥不对"},
      {"leading blank", doc("http://h:1", " " + kKey), "", "内置公钥不对"},
      {"padding inside", doc("http://h:1", "9c7u=0dmQzWNQVmoHOGGQgvvbiaMSmyD1azsyijjtRf"), "", "内置公钥不对"},
      {"null document", "null", "", "内置公钥不对"},
      {"empty object", "{}", "", "内置公钥不对"},
      {"not JSON", "base=http://h", "", "内置 server.json 坏了: invalid character 'b' looking for beginning of value"},
      {"text after", doc("http://h:1", kKey) + "x", "", "内置 server.json 坏了: invalid character 'x' after top-level value"},
      {"top-level array", "[]", "", "内置 server.json 坏了: json: cannot unmarshal array into value of type serverDoc"},
      {"number member", R"({"base": 8080, "pubkey": ")" + kKey + "\"}", "",
       "内置 server.json 坏了: json: cannot unmarshal number 8080 into field base of type string"},
  };
  for (const auto& c : cases) {
    auto r = loadServerCfg(c.data);
    if (c.base.empty()) {
      // A case that loads by mistake ends the whole test here, while the EXPECT checks below let
      // the remaining cases run.
      ASSERT_TRUE(r.err) << c.name;
      EXPECT_EQ(r.err.message(), c.err) << c.name;
      EXPECT_EQ(codeFor(r.err), "unknown") << c.name;
      continue;
    }
    ASSERT_FALSE(r.err) << c.name << ": " << r.err.message();
    EXPECT_EQ(r.value.Base, c.base) << c.name;
    auto key = decodeBase64URL(kKey);
    // The four-iterator form also compares lengths, so a key cut short fails instead of matching
    // as a prefix.
    EXPECT_TRUE(std::equal(r.value.PubKey.begin(), r.value.PubKey.end(), key.value.begin(), key.value.end())) << c.name;
  }
}

TEST(Server, JsonErrorStaysReachable) {
  auto r = loadServerCfg("{");
  ASSERT_TRUE(r.err);
  // The parser's own error stays available without the prefix that the outer message puts before
  // it.
  ASSERT_TRUE(r.err.inner());
  EXPECT_EQ(r.err.inner().message(), "unexpected end of JSON input");
}

TEST(Server, BuiltinConfigurationLoads) {
  auto r = loadServerCfg(builtinServerJSON);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value.Base.find("http"), 0u);
  // Text that does not load is not even equal to itself, so this needs both sides to load.
  EXPECT_TRUE(sameServer(builtinServerJSON, builtinServerJSON));
}

TEST(Server, SameServer) {
  const std::string ours = doc("http://127.0.0.1:18475", kKey);
  struct {
    std::string name, theirs;
    bool same;
  } cases[] = {
      {"identical", ours, true},
      {"other layout, order, case and padding",
       "\xef\xbb\xbf{\"PUBKEY\":\"" + kKey + "=\",\"extra\":1,  \"Base\" : \" http://127.0.0.1:18475/ \"}", true},
      {"missing member", R"({"base": "http://127.0.0.1:18475"})", false},
      {"not JSON", "", false},
      {"other port", doc("http://127.0.0.1:18476", kKey), false},
      {"other scheme", doc("https://127.0.0.1:18475", kKey), false},
      {"other key", doc("http://127.0.0.1:18475", kOtherKey), false},
  };
  for (const auto& c : cases) {
    // Both orders are tried because the text that fails to load may stand on either side.
    EXPECT_EQ(sameServer(c.theirs, ours), c.same) << c.name;
    EXPECT_EQ(sameServer(ours, c.theirs), c.same) << c.name;
  }
  EXPECT_FALSE(sameServer(doc("http://Host:1", kKey), doc("http://host:1", kKey)));  // letter case counts
}

}  // namespace
}  // namespace veko
