// The public JSON parsing suite in VEKO_CONFORMANCE_DIR/json: every file of test_parsing is
// read whole and must be accepted or refused as expectations.json says (which is itself read
// with the reader under test).
#include <gtest/gtest.h>

#include <iostream>
#include <map>

#include "files.h"
#include "json.h"

namespace veko {
namespace {

struct expectation {
  std::string file;
  std::string expected;  // "accept", "reject" or "implementation-defined"
  std::string reason;
  static const json::Fields<expectation>& jsonFields() {
    static const json::Fields<expectation> f{"expectation",
                                             {json::field("file", &expectation::file),
                                              json::field("expected", &expectation::expected),
                                              json::field("reason", &expectation::reason)}};
    return f;
  }
};

const std::string kDir = std::string(VEKO_CONFORMANCE_DIR) + "/json";

// File name (as listed, "test_parsing/...") -> expectation.
std::map<std::string, expectation> loadExpectations() {
  std::map<std::string, expectation> out;
  auto data = files::readFile(kDir + "/expectations.json");
  EXPECT_FALSE(data.err) << data.err.message();
  auto doc = json::parse(data.value);
  EXPECT_FALSE(doc.err) << doc.err.message();
  for (const json::Value& v : doc.value.elements()) {
    expectation e;
    EXPECT_FALSE(json::decodeValue(v, e)) << v.raw();
    out[e.file] = e;
  }
  return out;
}

TEST(JsonConformance, TestParsingFiles) {
  auto expected = loadExpectations();
  ASSERT_FALSE(expected.empty());
  auto listing = files::listDir(kDir + "/test_parsing");
  ASSERT_FALSE(listing.err) << listing.err.message();

  struct Tally {
    int agree = 0, total = 0;
  };
  std::map<char, Tally> byPrefix;  // 'y', 'n', 'i'
  for (const auto& entry : listing.value) {
    std::string key = "test_parsing/" + entry.name;
    auto data = files::readFile(kDir + "/" + key);
    ASSERT_FALSE(data.err) << data.err.message();
    // The program's readers drop one byte-order mark before parsing, so the suite does too.
    bool accepted = !json::parse(json::dropBom(data.value)).err;

    auto it = expected.find(key);
    ASSERT_NE(it, expected.end()) << key << " is not listed in expectations.json";
    const std::string& want = it->second.expected;
    bool agrees = want == "implementation-defined" || (want == "accept") == accepted;
    EXPECT_TRUE(agrees) << key << ": expected " << want << " (" << it->second.reason << "), got "
                        << (accepted ? "accept" : "reject");
    Tally& t = byPrefix[entry.name[0]];
    ++t.total;
    t.agree += agrees;
    expected.erase(it);
  }
  EXPECT_TRUE(expected.empty()) << expected.size() << " listed files are missing, e.g. " << expected.begin()->first;

  int agree = 0, total = 0;
  for (const auto& [prefix, t] : byPrefix) agree += t.agree, total += t.total;
  std::cout << "JSON conformance: " << agree << "/" << total << " agree (y_ " << byPrefix['y'].agree << "/"
            << byPrefix['y'].total << ", n_ " << byPrefix['n'].agree << "/" << byPrefix['n'].total << ", i_ "
            << byPrefix['i'].agree << "/" << byPrefix['i'].total << ")\n";
}

}  // namespace
}  // namespace veko
