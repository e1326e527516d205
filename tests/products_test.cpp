/*
 * Checks two steps of listing installed products. productTargets turns the software folder, the
 * product states and a fallback folder into targets with a folder and a deletable flag;
 * listProducts reads the launcher's config and returns sorted "product=title|label" lines for
 * targets whose folder exists. The first step is tested as a table of plain values that touches no
 * disk. The listing tests need real files, so a fixture gives them a temporary launcher folder and
 * sets the sandbox variable before listProducts runs.
 */
#include "products.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "errcodes.h"
#include "files.h"
#include "json.h"
#include "paths.h"
#include "support/fake_powershell/test_env.h"
#include "support/temp_dir.h"

namespace veko {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::writeTestFile;

// An empty dir means the product has no folder of its own, so a known title gets one built from
// the software folder: with D:\Apps, 3406联动 becomes D:\Apps\3406.
productState installed(std::string dir = "", std::string title = "") {
  return {std::string("1.0.0"), std::move(dir), std::move(title)};
}

// Flattens the targets into one string, so a single comparison covers their number, order and all
// three fields, and a failure prints both lists readably.
std::string show(const std::vector<productTarget>& ts) {
  std::string out;
  for (const productTarget& t : ts)
    out += "{" + t.Key + " | " + t.Dir + " | " + (t.Deletable ? "deletable" : "fixed") + "} ";
  return out;
}

// A target is deletable when its last folder name is the one expected for the title and its parent
// is not a drive root. E:\Games\3406 passes, E:\Games\Other fails on the name, and E:\3406 fails
// on the parent. The name check ignores letter case, a trailing separator and a trailing dot, yet
// Dir keeps the configured spelling. An unknown title still yields a target, with an empty folder
// and no removal; titles themselves are case-sensitive, so veko(ai) is unknown.
TEST(Products, Targets) {
  struct Case {
    const char* name;
    std::string installDir, fallback;
    std::map<std::string, productState> products;
    // Stays empty when the product has neither a version nor a folder of its own; either one is
    // enough to count as installed, even an empty version string.
    std::vector<productTarget> want;
  };
  const Case cases[] = {
      {"software folder",
       "D:\\Apps",
       "C:\\dl\\VEKO",
       {{"3406联动", installed()}},
       {{"3406联动", "D:\\Apps\\3406", true}}},
      {"own folder with the product's name",
       "D:\\Apps",
       "",
       {{"3406联动", installed("E:\\Games\\3406")}},
       {{"3406联动", "E:\\Games\\3406", true}}},
      {"own folder named otherwise",
       "D:\\Apps",
       "",
       {{"3406联动", installed("E:\\Games\\Other")}},
       {{"3406联动", "E:\\Games\\Other", false}}},
      {"own folder in a drive root",
       "D:\\Apps",
       "",
       {{"3406联动", installed("E:\\3406")}},
       {{"3406联动", "E:\\3406", false}}},
      {"own folder in a drive root with a trailing separator",
       "D:\\Apps",
       "",
       {{"3406联动", installed("E:\\3406\\")}},
       {{"3406联动", "E:\\3406\\", false}}},
      {"own folder in a drive root behind a namespace prefix",
       "D:\\Apps",
       "",
       {{"3406联动", installed("\\\\?\\E:\\3406")}},
       {{"3406联动", "\\\\?\\E:\\3406", false}}},
      {"own folder with a trailing dot",
       "D:\\Apps",
       "",
       {{"3406联动", installed("E:\\Games\\3406.")}},
       {{"3406联动", "E:\\Games\\3406.", true}}},
      {"folder name in other case",
       "",
       "",
       {{"VEKO(AI)", installed("E:\\Games\\veko-ai\\")}},
       {{"VEKO(AI)", "E:\\Games\\veko-ai\\", true}}},
      {"software folder is a drive root",
       "D:\\",
       "",
       {{"MOSS SIFTER", installed()}},
       {{"MOSS SIFTER", "D:\\MossSifter", false}}},
      // Only a drive root as parent forbids removal; a protected parent does not.
      {"protected parent",
       "C:\\Program Files",
       "",
       {{"3406联动", installed()}},
       {{"3406联动", "C:\\Program Files\\3406", true}}},
      {"not installed", "D:\\Apps", "", {{"3406联动", {std::nullopt, "", "x"}}}, {}},
      {"empty version counts",
       "D:\\Apps",
       "",
       {{"3406联动", {std::string(""), "", ""}}},
       {{"3406联动", "D:\\Apps\\3406", true}}},
      {"own folder without a version counts",
       "D:\\Apps",
       "",
       {{"3406联动", {std::nullopt, "E:\\G\\3406", ""}}},
       {{"3406联动", "E:\\G\\3406", true}}},
      {"unknown title",
       "D:\\Apps",
       "",
       {{"Other", installed()}, {"veko(ai)", installed("E:\\x\\VEKO-AI")}},
       {{"Other", "", false}, {"veko(ai)", "", false}}},
      {"fallback without software folder",
       "",
       "C:\\Users\\me\\Downloads\\VEKO",
       {{"3406联动#2", installed()}},
       {{"3406联动#2", "C:\\Users\\me\\Downloads\\VEKO\\3406_2", true}}},
      {"relative fallback stays relative",
       "",
       "VEKO",
       {{"3406联动", installed()}},
       {{"3406联动", "VEKO\\3406", true}}},
  };
  for (const Case& c : cases) {
    auto got = productTargets(c.installDir, c.products, c.fallback);
    EXPECT_EQ(show(got), show(c.want)) << c.name;
  }
}

// A launcher folder and a sandbox whose Downloads folder is the legacy software folder.
class ProductsListing : public ::testing::Test {
 protected:
  // Must stay the first member: the initializers of launcher and sandbox use it, and members are
  // initialized in declaration order.
  TempDir t;
  std::string launcher = t / "Launcher";
  ScopedEnv sandbox{"VEKO_SETUP_SANDBOX", t / "sb"};

  // The tests do not create launcher/data beforehand, so this relies on writeTestFile to make the
  // parent folders.
  void writeConfig(const std::string& text) {
    writeTestFile(paths::join({launcher, "data", "config.json"}), text);
  }
  // mkdirAll returns an error that converts to true on failure, hence ASSERT_FALSE. A failed
  // ASSERT leaves only this helper; the calling test carries on with the failure recorded.
  void makeDir(const std::string& p) { ASSERT_FALSE(files::mkdirAll(p)) << p; }
  // Must match the value given to sandbox: the fallback folder is expected at Downloads/VEKO below
  // it.
  std::string legacy(const std::string& sub) {
    return paths::join({t.path(), "sb", "Downloads", "VEKO", sub});
  }
};

TEST_F(ProductsListing, LinesSortedWithLabels) {
  std::string apps = t / "apps";
  // Only folders made here can be listed. VEKO(AI) is installed but gets no folder, and Other is
  // an unknown title, so five configured products give three lines.
  makeDir(paths::join({apps, "3406"}));
  makeDir(paths::join({apps, "3406_2"}));
  makeDir(t / "own/MossSifter");
  // The raw string needs the delimiter j because "VEKO(AI)" contains a closing parenthesis
  // followed by a quote, which would end a plain one. Paths go through quoteString so that their
  // backslashes are valid JSON.
  writeConfig("{\"installDir\": " + json::quoteString(apps) + R"j(, "products": {
    "3406联动": {"installedVer": "1.0.0", "pkgTitle": ""},
    "3406联动#2": {"installedVer": "1.0.0", "pkgTitle": "测试版"},
    "VEKO(AI)": {"installedVer": "2.0.0"},
    "Other": {"installedVer": "1.0.0"},
    "MOSS SIFTER": {"installedVer": null, "installDir": )j" +
              json::quoteString(t / "own/MossSifter") + R"(, "pkgTitle": "筛子"}
  }})");
  auto r = listProducts(launcher);
  ASSERT_FALSE(r.err) << r.err.message();
  // Byte order: "#" before "|", and the digit 3 before M.
  EXPECT_EQ(r.value,
            (std::vector<std::string>{"product=3406联动#2|3406联动（测试版）", "product=3406联动|3406联动",
                                      "product=MOSS SIFTER|MOSS SIFTER（筛子）"}));
}

// Without installDir the folder comes from the sandbox's Downloads. Both products count as
// installed, but only 3406_2 exists on disk. With no pkgTitle the label is the full title
// including "#2", whereas a package title replaces that suffix.
TEST_F(ProductsListing, LegacyFolderFromSandboxDownloads) {
  makeDir(legacy("3406_2"));
  // The byte-order mark sits in an ordinary literal of its own, since escapes are not processed
  // inside a raw string. Decoding has to skip it.
  writeConfig(
      "\xEF\xBB\xBF"
      R"({"products": {"3406联动#2": {"installedVer": ""}, "3406联动": {"installedVer": "1"}}})");
  auto r = listProducts(launcher);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value, std::vector<std::string>{"product=3406联动#2|3406联动#2"});
}

// A folder that only exists relative to the working folder ("." always does) is not listed.
TEST_F(ProductsListing, RelativeFolderLeftOut) {
  writeConfig(R"({"products": {"3406联动": {"installedVer": "1", "installDir": "."}}})");
  auto r = listProducts(launcher);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_TRUE(r.value.empty());
}

// The launcher folder exists but holds no config; that is an empty list, not an error.
TEST_F(ProductsListing, NoConfigListsNothing) {
  makeDir(launcher);
  auto r = listProducts(launcher);
  EXPECT_FALSE(r.err);
  EXPECT_TRUE(r.value.empty());
}

// Covers text that is no JSON, a second value after the first, and wrong types at the top level
// and inside a product. One bad member fails the whole listing; no partial list comes back.
TEST_F(ProductsListing, UndecodableConfig) {
  const char* texts[] = {"not json", "{} {}", R"({"installDir": 5})",
                         R"({"products": {"3406联动": {"installedVer": 1}}})"};
  for (const char* text : texts) {
    writeConfig(text);
    auto r = listProducts(launcher);
    ASSERT_TRUE(r.err) << text;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.err.message().rfind("读不懂启动器配置: ", 0), 0u) << r.err.message();
    EXPECT_TRUE(r.err.inner()) << text;
    EXPECT_EQ(codeFor(r.err), "unknown") << text;
    EXPECT_TRUE(r.value.empty());
  }
}

TEST_F(ProductsListing, UnreadableConfigErrorUnchanged) {
  // A folder in place of the file makes the read fail although the path exists, which keeps this
  // case apart from a missing config. The read error must come through without the decoding
  // prefix.
  makeDir(paths::join({launcher, "data", "config.json"}));
  auto r = listProducts(launcher);
  ASSERT_TRUE(r.err);
  EXPECT_TRUE(r.err.isPathError()) << r.err.message();
  EXPECT_EQ(r.err.message().find("读不懂"), std::string::npos) << r.err.message();
  EXPECT_EQ(codeFor(r.err), "unknown");
}

}  // namespace
}  // namespace veko
