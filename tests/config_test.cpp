/*
 * Pins down the exact text and the errors of reading, writing and migrating the launcher's
 * configuration. parseConfig keeps the top-level members as raw JSON text in a map ordered by
 * name, dumpConfig writes such a map back indented by two spaces, and migrateConfig goes from old
 * text to new text with the folders changed. readJSON is the separate typed view: it reports a
 * member of the wrong type yet still fills in the others. Results are compared as whole strings,
 * so member order, escapes and the absence of a final line break are part of what callers get.
 */
#include "config.h"

#include <gtest/gtest.h>

#include "errcodes.h"

namespace veko {
namespace {

// The UTF-8 byte-order mark. One at the start is skipped; a second one is refused as an invalid
// character.
const std::string kBom = "\xef\xbb\xbf";

TEST(Config, ParseConfigGivesRawMembers) {
  std::string text = "{ \"installDir\" : \"D:\\\\Apps\",\n  \"win\": {\"y\": 2, \"x\": 1},\n  \"n\": 1.50,"
                     " \"n\": 2e1 }";
  auto r = parseConfig(text);
  ASSERT_FALSE(r.err) << r.err.message();
  // Values keep their source text: the spaces inside win survive and 2e1 is not turned into 20. Of
  // the two members called n the later one stays, so 1.50 is gone.
  EXPECT_EQ(r.value, (configMembers{{"installDir", "\"D:\\\\Apps\""}, {"n", "2e1"}, {"win", "{\"y\": 2, \"x\": 1}"}}));

  auto withBom = parseConfig(kBom + text);
  ASSERT_FALSE(withBom.err);
  EXPECT_EQ(withBom.value, r.value);

  // A null document counts as an object without members, unlike the other non-objects, which are
  // refused.
  auto null = parseConfig(" null ");
  ASSERT_FALSE(null.err);
  EXPECT_TRUE(null.value.empty());
}

TEST(Config, ParseConfigRefusesWhatIsNotAnObject) {
  struct {
    std::string text, reader;  // the reader's message after the kind's
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {kBom, "unexpected end of JSON input"},
      {"[]", "json: cannot unmarshal array into value of type object"},
      {"\"x\"", "json: cannot unmarshal string into value of type object"},
      {"12", "json: cannot unmarshal number 12 into value of type object"},
      {"false", "json: cannot unmarshal bool into value of type object"},
      {"{} {}", "invalid character '{' after top-level value"},
      {"{\"a\":1", "unexpected end of JSON input"},
      {kBom + kBom + "{}", "invalid character '\\xef' looking for beginning of value"},
  };
  for (const auto& c : cases) {
    auto r = parseConfig(c.text);
    ASSERT_TRUE(r.err) << c.text;
    EXPECT_TRUE(r.err.is(kinds::badconfig));
    // The message is the kind's own text, a colon and the reader's text, so both the category and
    // the cause reach the user.
    EXPECT_EQ(r.err.message(), "读不懂启动器的配置文件: " + c.reader);
  }
}

TEST(Config, DumpConfig) {
  auto r = dumpConfig({{"theme", "\"dark\""}, {"Zoom", " [ 1,2 ] "}, {"installDir", "\"a&b\""}, {"e", "{}"}});
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value,
            "{\n  \"Zoom\": [\n    1,\n    2\n  ],\n  \"e\": {},\n  \"installDir\": \"a\\u0026b\",\n  \"theme\": \"dark\"\n}");
  auto empty = dumpConfig({});
  ASSERT_FALSE(empty.err);
  EXPECT_EQ(empty.value, "{}");
  // A raw value that is not JSON is an error, since pasting it in would make the whole document
  // unreadable.
  EXPECT_TRUE(dumpConfig({{"k", "not json"}}).err);
}

// A text of `levels` nested arrays as the value of one member: about 2 * levels bytes that
// the indentation turns into about 2 * levels * levels.
std::string nestedConfig(size_t levels) {
  return "{\"a\":" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

// The indented size is about 2 * levels * levels bytes, against a bound of 64 MiB (67,108,864).
// 5700 levels give about 64,980,000 and pass; 5800 give about 67,280,000 and are refused. 9999
// levels would turn 20 KB of input into some 200 MB.
TEST(Config, RewriteThatWouldPassTheBoundIsRefusedBeforeAnythingIsBuilt) {
  struct {
    size_t levels;
    bool refused;
  } cases[] = {{9999, true}, {5700, false}, {5800, true}, {2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    std::string text = nestedConfig(c.levels);
    auto parsed = parseConfig(text);
    if (!c.refused) {
      EXPECT_FALSE(parsed.err) << parsed.err.message();
      continue;
    }
    // Reading already refuses such a text, so a configuration that could not be written back is
    // not accepted in the first place, and migrating it fails with the same message.
    auto migrated = migrateConfig(text, "D:\\Apps", {}, {});
    for (const Error& err : {parsed.err, migrated.err}) {
      ASSERT_TRUE(err.is(kinds::badconfig)) << err.message();
      EXPECT_EQ(err.message().rfind("读不懂启动器的配置文件: 改写后会有 ", 0), 0u) << err.message();
    }
    // The member is built by hand because parseConfig does not hand one out at this depth;
    // dumpConfig has to apply the bound itself.
    auto dumped = dumpConfig({{"a", std::string(c.levels, '[') + std::string(c.levels, ']')}});
    EXPECT_TRUE(dumped.err.is(kinds::badconfig)) << dumped.err.message();
  }
}

TEST(Config, NamesAndTextsThatAreNotUtf8AreWrittenBackByteForByte) {
  const std::string text = "{\"n\xff\": \"v\xfe\\u00e9\", \"products\": {\"k\xc0\": {\"pkgTitle\": \"t\xed\xa0\x80\"}}}";
  auto members = parseConfig(text);
  ASSERT_FALSE(members.err) << members.err.message();
  auto dumped = dumpConfig(members.value);
  ASSERT_FALSE(dumped.err);
  EXPECT_EQ(dumped.value,
            "{\n  \"n\xff\": \"v\xfe\\u00e9\",\n  \"products\": {\n    \"k\xc0\": {\n"
            "      \"pkgTitle\": \"t\xed\xa0\x80\"\n    }\n  }\n}");
  // The product is found by its raw bytes, and the new folder's \xff is written unchanged while
  // its backslash is doubled as JSON requires.
  auto migrated = migrateConfig(text, "D:\\\xff", {}, {{"k\xc0", "D:\\k\xc0"}});
  ASSERT_FALSE(migrated.err) << migrated.err.message();
  EXPECT_EQ(migrated.value,
            "{\n  \"installDir\": \"D:\\\\\xff\",\n  \"n\xff\": \"v\xfe\\u00e9\",\n  \"products\": {\n"
            "    \"k\xc0\": {\n      \"installDir\": \"D:\\\\k\xc0\",\n      \"pkgTitle\": \"t\xed\xa0\x80\"\n"
            "    }\n  }\n}");
}

// Top-level members come out sorted, but a value that is not touched keeps its inner order:
// customColors still has z before a. The products object is taken apart and sorted once there is
// something to move or keep; with two empty maps b stays before a.
TEST(Config, MigrateConfig) {
  using Map = std::map<std::string, std::string>;
  struct {
    std::string name;
    std::string data;
    std::string installDir;
    // Both maps go from product name to folder. A moved product loses its own installDir, and the
    // folder given for it is not written; a kept product gets the given folder as its installDir.
    // In the "moved and kept" case m drops D:\Old\m, k gains G:\Games & More\k and o, named in
    // neither, keeps F:\o. Names the configuration does not have, such as absent and gone, add no
    // entry.
    Map moved, kept;
    std::string want;
  } cases[] = {
      {"unknown members kept and sorted",
       kBom + "{\n    \"theme\": \"dark\",\n    \"products\": {\"3406联动\": {\"installedVer\": \"1.0\", "
              "\"installDir\": \"D:\\\\Old\\\\3406\", \"pkgTitle\": \"x\"}},\n"
              "    \"customColors\": {\"z\": 1, \"a\": [1, 2]},\n    \"installDir\": \"D:\\\\Old\"\n}\n",
       "E:\\New", {{"3406联动", "E:\\New\\3406"}}, {},
       "{\n"
       "  \"customColors\": {\n    \"z\": 1,\n    \"a\": [\n      1,\n      2\n    ]\n  },\n"
       "  \"installDir\": \"E:\\\\New\",\n"
       "  \"products\": {\n    \"3406联动\": {\n      \"installedVer\": \"1.0\",\n      \"pkgTitle\": \"x\"\n    }\n  },\n"
       "  \"theme\": \"dark\"\n"
       "}"},
      {"no products: only installDir", R"({"lum": 3})", "E:\\New", {{"a", "x"}}, {{"b", "y"}},
       "{\n  \"installDir\": \"E:\\\\New\",\n  \"lum\": 3\n}"},
      {"installDir set even when empty", R"({"installDir": "D:\\Old"})", "", {}, {},
       "{\n  \"installDir\": \"\"\n}"},
      {"null document", "null", "E:\\A", {}, {}, "{\n  \"installDir\": \"E:\\\\A\"\n}"},
      {"empty maps leave products as it is", R"({"products": {"b": {"z": 1, "installDir": "X"}, "a": null}})", "D:\\N",
       {}, {},
       "{\n  \"installDir\": \"D:\\\\N\",\n  \"products\": {\n    \"b\": {\n      \"z\": 1,\n"
       "      \"installDir\": \"X\"\n    },\n    \"a\": null\n  }\n}"},
      {"moved and kept",
       R"({"products": {"m": {"installDir": "D:\\Old\\m", "z": 1, "a": 2}, "k": {"pkgTitle": "t"}, "o": {"installDir": "F:\\o"}}})",
       "D:\\N", {{"m", "D:\\N\\m"}, {"absent", "D:\\N\\absent"}}, {{"k", "G:\\Games & More\\k"}, {"gone", "G:\\gone"}},
       "{\n  \"installDir\": \"D:\\\\N\",\n  \"products\": {\n"
       "    \"k\": {\n      \"installDir\": \"G:\\\\Games \\u0026 More\\\\k\",\n      \"pkgTitle\": \"t\"\n    },\n"
       "    \"m\": {\n      \"a\": 2,\n      \"z\": 1\n    },\n"
       "    \"o\": {\n      \"installDir\": \"F:\\\\o\"\n    }\n  }\n}"},
      {"null entries stay null", R"({"products": {"n": null, "m": null}})", "D:\\N", {{"m", ""}}, {{"n", "D:\\n"}},
       "{\n  \"installDir\": \"D:\\\\N\",\n  \"products\": {\n    \"m\": null,\n    \"n\": null\n  }\n}"},
      {"null products stays null", R"({"products": null})", "D:\\N", {{"m", ""}}, {},
       "{\n  \"installDir\": \"D:\\\\N\",\n  \"products\": null\n}"},
      {"other letter case passes through",
       R"({"InstallDir": "old", "Products": {"m": {"installDir": "x"}}, "products": {"m": {"installDir": "y"}}})", "D:\\N",
       {{"m", ""}}, {},
       "{\n  \"InstallDir\": \"old\",\n  \"Products\": {\n    \"m\": {\n      \"installDir\": \"x\"\n    }\n  },\n"
       "  \"installDir\": \"D:\\\\N\",\n  \"products\": {\n    \"m\": {}\n  }\n}"},
      {"duplicate keys: the later wins", R"({"products": {"m": {"a": 1}, "m": {"b": 2, "b": 3}}, "x": 1, "x": 2})", "D:\\N",
       {{"m", ""}}, {},
       "{\n  \"installDir\": \"D:\\\\N\",\n  \"products\": {\n    \"m\": {\n      \"b\": 3\n    }\n  },\n  \"x\": 2\n}"},
  };
  for (const auto& c : cases) {
    auto r = migrateConfig(c.data, c.installDir, c.moved, c.kept);
    // ASSERT stops the test at the first failing case; the case name in the message tells which
    // one it was.
    ASSERT_FALSE(r.err) << c.name << ": " << r.err.message();
    EXPECT_EQ(r.value, c.want) << c.name;
  }
}

TEST(Config, MigrateConfigFailures) {
  // One product to move is enough to have products decoded. Its entries are then checked even when
  // they are not named here: s fails although only m is to be moved.
  std::map<std::string, std::string> moved = {{"m", "D:\\N\\m"}};
  struct {
    std::string data, message;
    // True when the document as a whole cannot be read. A fault inside products has a message of
    // its own and no kind, so codeFor gives "unknown".
    bool badconfig;
  } cases[] = {
      {"[]", "读不懂启动器的配置文件: json: cannot unmarshal array into value of type object", true},
      {"{", "读不懂启动器的配置文件: unexpected end of JSON input", true},
      {R"({"products": "none"})", "配置里的产品记录读不懂: json: cannot unmarshal string into value of type object", false},
      {R"({"products": {"a": {}, "m": 3}})", "配置里的产品记录读不懂: json: cannot unmarshal number 3 into field m of type object",
       false},
      {R"({"products": {"s": "text"}})", "配置里的产品记录读不懂: json: cannot unmarshal string into field s of type object",
       false},
  };
  for (const auto& c : cases) {
    auto r = migrateConfig(c.data, "D:\\N", moved, {});
    ASSERT_TRUE(r.err) << c.data;
    EXPECT_EQ(r.err.message(), c.message);
    EXPECT_EQ(codeFor(r.err), c.badconfig ? "badconfig" : "unknown") << c.data;
  }
  // With nothing to move or keep, products is not looked into.
  EXPECT_FALSE(migrateConfig(R"({"products": {"s": "text"}})", "D:\\N", {}, {}).err);
}

TEST(Config, ReadJSONTypedView) {
  // The wrongly typed installedVer sits in the middle on purpose: its neighbour pkgTitle and the
  // later product must still be filled in. The top-level name is spelled InstallDir and the inner
  // one installDir, and both are taken; theme has no counterpart and is passed over.
  std::string text = R"({
    "InstallDir": "D:\\Apps",
    "products": {
      "3406联动": {"installedVer": null, "installDir": "E:\\Games\\3406"},
      "3406联动#2": {"installedVer": "", "pkgTitle": "测试版"},
      "broken": {"installedVer": 1.2, "pkgTitle": "still read"},
      "later": {"installedVer": "2.0"}
    },
    "theme": {"ignored": true}
  })";
  for (const std::string& data : {text, kBom + text}) {
    // A new structure for each pass, so that values left from the text without the mark cannot
    // hide a failure with it.
    launcherConfig cfg;
    Error err = readJSON(data, cfg);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "json: cannot unmarshal number 1.2 into field products.broken.installedVer of type string");
    EXPECT_EQ(cfg.InstallDir, "D:\\Apps");
    // The size is checked before the lookups because operator[] adds an empty entry for a name
    // that is missing.
    ASSERT_EQ(cfg.Products.size(), 4u);
    const productState& a = cfg.Products["3406联动"];
    // null leaves the version unset, whereas "" sets it to an empty text; the next product shows
    // the second case.
    EXPECT_FALSE(a.InstalledVer.has_value());
    EXPECT_EQ(a.InstallDir, "E:\\Games\\3406");
    const productState& b = cfg.Products["3406联动#2"];
    ASSERT_TRUE(b.InstalledVer.has_value());
    EXPECT_EQ(*b.InstalledVer, "");
    EXPECT_EQ(b.PkgTitle, "测试版");
    EXPECT_FALSE(cfg.Products["broken"].InstalledVer.has_value());
    EXPECT_EQ(cfg.Products["broken"].PkgTitle, "still read");
    EXPECT_EQ(cfg.Products["later"].InstalledVer.value_or("-"), "2.0");
  }

  launcherConfig cfg;
  EXPECT_EQ(readJSON("{\"products\": [1]}", cfg).message(),
            "json: cannot unmarshal array into field products of type map[string]productState");
  cfg = {};
  Error syntax = readJSON("{\"installDir\": \"x\",", cfg);
  ASSERT_TRUE(syntax);
  EXPECT_FALSE(syntax.is(kinds::badconfig));  // callers wrap it themselves
  // Bad syntax is found before anything is stored: installDir stands complete ahead of the fault
  // and is still not filled in. A wrong type, in contrast, leaves the rest of the structure
  // usable.
  EXPECT_EQ(cfg.InstallDir, "");
}

}  // namespace
}  // namespace veko
