#include "uninstall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "errcodes.h"
#include "files.h"
#include "json.h"
#include "paths.h"
#include "sys/winapi.h"
#include "support/faults.h"
#include "support/links.h"
#include "support/temp_dir.h"
#include "text.h"

namespace veko {
namespace {

using testing::FolderLink;
using testing::TempDir;
using testing::readTestFile;
using testing::writeTestFile;

using Names = std::vector<std::string>;

// A launcher folder, a software folder and a desktop in a temporary folder, with fake
// operating-system operations that record what the flow asks and sends.
class UninstallPrepare : public ::testing::Test {
 protected:
  TempDir t;
  std::string launcher = t / "Launcher";
  std::string apps = t / "apps";
  std::string desktop = t / "Desktop";

  std::set<std::pair<std::string, std::string>> running;  // executable, folder
  std::set<std::string> failRecycle;
  std::map<std::string, std::string> shortcutTargets;  // .lnk name on the desktop -> target
  Result<std::string> legacyApps;
  bool withKnownDirs = true;
  Names known;

  Names recycleCalls;  // every path handed to recycle, in order
  Names runningAsked;  // "exe folder" for every running test

  void SetUp() override {
    writeTestFile(paths::join({launcher, "VEKO-Launcher.exe"}), "exe");
    ASSERT_FALSE(files::mkdirAll(desktop));
    legacyApps = {t / "Downloads/VEKO", {}};
  }

  uninstallOps ops() {
    uninstallOps o;
    o.isRunningIn = [this](const std::string& exe, const std::string& folder) {
      runningAsked.push_back(exe + " " + folder);
      for (const auto& [e, f] : running)
        if (e == exe && paths::samePath(f, folder)) return true;
      return false;
    };
    o.recycle = [this](const std::string& p) {
      recycleCalls.push_back(p);
      return failRecycle.count(p) ? errorf("%w: %s", kinds::recycle, p) : Error();
    };
    o.desktopDir = [this] { return Result<std::string>{desktop, {}}; };
    o.legacyAppsDir = [this] { return legacyApps; };
    o.shortcutReader = [this](const std::string& lnk) -> Result<std::string> {
      auto it = shortcutTargets.find(paths::lastElement(lnk));
      if (it == shortcutTargets.end()) return {{}, Error::make("unreadable shortcut")};
      return {it->second, {}};
    };
    if (withKnownDirs) o.knownDirsReal = [this] { return known; };
    return o;
  }

  void config(const std::string& text) {
    writeTestFile(paths::join({launcher, "data", "config.json"}), text);
  }
  // A config.json whose software folder is apps, with the given members of "products".
  void productsConfig(const std::string& products) {
    config("\xEF\xBB\xBF{\"installDir\": " + json::quoteString(apps) + ", \"products\": {" + products + "}}");
  }
  std::string app(const std::string& sub) { return paths::join({apps, sub}); }
  void makeDir(const std::string& p) { ASSERT_FALSE(files::mkdirAll(p)) << p; }
  void shortcut(const std::string& name, const std::string& target) {
    writeTestFile(paths::join({desktop, name}), "lnk");
    shortcutTargets[name] = target;
  }
  std::string lnk(const std::string& name) { return paths::join({desktop, name}); }

  Result<uninstallResult> run(const std::set<std::string>& keep = {}) {
    return runUninstallPrepare(launcher, keep, ops());
  }
};

TEST_F(UninstallPrepare, NotALauncherFolder) {
  ASSERT_FALSE(files::remove(paths::join({launcher, "VEKO-Launcher.exe"})));
  productsConfig(R"("3406联动": {"installedVer": "1"})");
  makeDir(app("3406"));
  auto r = run();
  ASSERT_TRUE(r.err.is(kinds::notlauncher));
  EXPECT_EQ(r.err.message(), kinds::notlauncher.message());
  EXPECT_TRUE(r.value.recycled.empty() && r.value.manual.empty() && r.value.own.empty());
  EXPECT_FALSE(r.value.whole);
  EXPECT_TRUE(recycleCalls.empty());
  EXPECT_TRUE(runningAsked.empty());
}

TEST_F(UninstallPrepare, NoConfigOnlyJudgesTheFolder) {
  writeTestFile(paths::join({launcher, "unins000.exe"}), "x");
  shortcut("launcher.lnk", paths::join({launcher, "VEKO-Launcher.exe"}));
  // First without a data folder at all, then with an empty one.
  for (const Names& own :
       {Names{"VEKO-Launcher.exe", "unins000.exe"}, Names{"VEKO-Launcher.exe", "data", "unins000.exe"}}) {
    if (own.size() == 3) makeDir(paths::join({launcher, "data"}));
    auto r = run();
    ASSERT_FALSE(r.err) << r.err.message();
    EXPECT_TRUE(r.value.whole);
    EXPECT_EQ(r.value.own, own);
    EXPECT_TRUE(r.value.manual.empty());
    EXPECT_TRUE(r.value.recycled.empty());
    EXPECT_TRUE(recycleCalls.empty()) << "no product and no shortcut is touched";
  }
}

// A run that stops before the keep set and the products are applied has not decided about
// any folder: "whole" and an own folder would offer a kept product inside it for removal.
TEST_F(UninstallPrepare, LauncherRunning) {
  const std::string inData = paths::join({launcher, "data", "Apps", "3406"});
  config("{\"products\": {\"3406联动\": {\"installedVer\": \"1\", \"installDir\": " + json::quoteString(inData) + "}}}");
  makeDir(inData);
  running.insert({"VEKO-Launcher.exe", launcher});
  auto r = run({"3406联动"});
  ASSERT_TRUE(r.err.is(kinds::running));
  EXPECT_EQ(r.err.message(), kinds::running.message() + "：VEKO-Launcher.exe");
  EXPECT_FALSE(r.value.whole);
  EXPECT_EQ(r.value.own, (Names{"VEKO-Launcher.exe"})) << "a plain file of the launcher may be offered";
  EXPECT_TRUE(recycleCalls.empty());
}

TEST_F(UninstallPrepare, RunningProductStopsBeforeAnyRemoval) {
  productsConfig(R"j("3406联动": {"installedVer": "1"}, "VEKO(AI)": {"installedVer": "1"},
                    "MOSS SIFTER": {"installedVer": "1"})j");
  for (const char* sub : {"3406", "VEKO-AI", "MossSifter"}) makeDir(app(sub));
  struct Case {
    const char* exe;
    const char* sub;
  } cases[] = {{"VEKO.exe", "VEKO-AI"}, {"MossTally.exe", "MossSifter"}};
  for (const Case& c : cases) {
    running = {{c.exe, app(c.sub)}};
    auto r = run();
    ASSERT_TRUE(r.err.is(kinds::running)) << c.exe;
    EXPECT_EQ(r.err.message(), kinds::running.message() + "：" + c.exe);
    EXPECT_EQ(r.value.own, (Names{"VEKO-Launcher.exe", "data"}));
    EXPECT_TRUE(r.value.recycled.empty() && r.value.manual.empty());
    EXPECT_TRUE(recycleCalls.empty()) << "3406 sorts first but must stay until every check passed";
  }
}

TEST_F(UninstallPrepare, KeptRunningProductIgnored) {
  productsConfig(R"j("3406联动": {"installedVer": "1"}, "VEKO(AI)": {"installedVer": "1"})j");
  makeDir(app("3406"));
  makeDir(app("VEKO-AI"));
  running = {{"VEKO.exe", app("VEKO-AI")}};
  auto r = run({"VEKO(AI)"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value.recycled, Names{app("3406")});
  EXPECT_TRUE(r.value.manual.empty());
  EXPECT_EQ(recycleCalls, Names{app("3406")});
  for (const std::string& asked : runningAsked) EXPECT_EQ(asked.find("VEKO.exe"), std::string::npos) << asked;
}

// Keys in byte order: "2x" (manual), then 3406联动, then 3406联动#2, whose folder fails.
TEST_F(UninstallPrepare, AscendingKeysStopAtFailedFolder) {
  productsConfig(R"j("3406联动#2": {"installedVer": "1"}, "VEKO(AI)": {"installedVer": "1"},
                    "3406联动": {"installedVer": "1"}, "2x": {"installedVer": "1"})j");
  for (const char* sub : {"3406", "3406_2", "VEKO-AI"}) makeDir(app(sub));
  failRecycle.insert(app("3406_2"));
  auto r = run();
  ASSERT_TRUE(r.err.is(kinds::recycle));
  EXPECT_EQ(r.err.message(), kinds::recycle.message() + ": " + app("3406_2"));
  EXPECT_EQ(r.value.recycled, Names{app("3406")});
  EXPECT_EQ(r.value.manual, Names{"2x"});
  EXPECT_EQ(recycleCalls, (Names{app("3406"), app("3406_2")}));
  EXPECT_EQ(r.value.own, (Names{"VEKO-Launcher.exe", "data"}));
}

TEST_F(UninstallPrepare, ManualItemsAndSkippedFolders) {
  std::string other = t / "games/Other";
  std::string keptOther = t / "games/Kept";
  writeTestFile(app("VEKO-AI"), "a file, not a folder");
  productsConfig(R"j("3406联动": {"installedVer": "1"},
                    "VEKO(AI)": {"installedVer": "1"},
                    " \u3000Unknown\u3000 ": {"installedVer": ""},
                    "MOSS SIFTER": {"installDir": )j" +
                 json::quoteString(other) + R"(},
                    "3406联动#k": {"installedVer": "1", "installDir": )" +
                 json::quoteString(keptOther) + R"(},
                    "notinstalled": {"installedVer": null})");
  auto r = run({"3406联动#k"});
  ASSERT_FALSE(r.err) << r.err.message();
  // The gone 3406 folder and the VEKO-AI file are neither recycled nor reported.
  EXPECT_TRUE(r.value.recycled.empty());
  EXPECT_EQ(r.value.manual, (Names{"Unknown", "MOSS SIFTER " + other}));
  EXPECT_TRUE(recycleCalls.empty());
}

// A product folder that is a link leads somewhere the uninstall does not own: the link is not
// followed into a recycled folder, and the user is told.
TEST_F(UninstallPrepare, ProductFolderThatIsALinkIsLeftToTheUser) {
  writeTestFile(t / "elsewhere/3406/game.exe", "exe");
  makeDir(apps);
  FolderLink link(t / "elsewhere/3406", app("3406"));
  shortcut("a game.lnk", paths::join({app("3406"), "game.exe"}));
  productsConfig(R"j("3406联动": {"installedVer": "1"})j");
  auto r = run();
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value.manual, Names{"3406联动 " + app("3406")});
  EXPECT_TRUE(r.value.recycled.empty());
  EXPECT_TRUE(recycleCalls.empty()) << "neither the folder nor a shortcut into it";
  EXPECT_EQ(testing::readTestFile(t / "elsewhere/3406/game.exe"), "exe");
}

// A kept product, or the launcher itself, named through a link into another product's folder
// lies inside that folder all the same: the folder stays, with the reason.
TEST_F(UninstallPrepare, KeptThingsNamedThroughALinkKeepTheFolderTheyLieIn) {
  writeTestFile(app("3406/VEKO-AI/save.dat"), "kept");
  FolderLink alias(app("3406"), t / "alias");
  productsConfig(R"j("3406联动": {"installedVer": "1"}, "VEKO(AI)": {"installedVer": "1", "installDir": )j" +
                 json::quoteString(t / "alias/VEKO-AI") + "}");
  auto r = run({"VEKO(AI)"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_TRUE(recycleCalls.empty()) << recycleCalls.front();
  ASSERT_EQ(r.value.manual.size(), 1u);
  EXPECT_EQ(r.value.manual[0].rfind("3406联动 " + app("3406") + "（", 0), 0u) << r.value.manual[0];
  EXPECT_EQ(testing::readTestFile(app("3406/VEKO-AI/save.dat")), "kept");
}

// Another drive letter (subst, a drive mapped to a share) or a mount names a kept product in
// another product's folder without any link on the way: the folder stays all the same.
TEST_F(UninstallPrepare, KeptProductUnderASecondDriveOrMountKeepsTheFolderItLiesIn) {
  writeTestFile(app("3406/VEKO-AI/save.dat"), "kept");
  testing::SecondName second(app("3406"), t / "mnt");
  if (second.path().empty()) GTEST_SKIP() << "this process may not make a second name for a folder";
  productsConfig(R"j("3406联动": {"installedVer": "1"}, "VEKO(AI)": {"installedVer": "1", "installDir": )j" +
                 json::quoteString(paths::join({second.path(), "VEKO-AI"})) + "}");
  auto r = run({"VEKO(AI)"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_TRUE(recycleCalls.empty()) << recycleCalls.front();
  ASSERT_EQ(r.value.manual.size(), 1u);
  EXPECT_EQ(r.value.manual[0].rfind("3406联动 " + app("3406") + "（", 0), 0u) << r.value.manual[0];
}

// Without a software folder and with the downloads folder unknown, the folders are relative:
// they are reported for removal by hand and never looked up or recycled.
TEST_F(UninstallPrepare, RelativeFoldersLeftToTheUser) {
  config(R"({"products": {"3406联动": {"installedVer": "1"}}})");
  legacyApps = {"VEKO", Error::make("SHGetKnownFolderPath 失败 0x80070002")};
  auto r = run();
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value.manual, Names{"3406联动 VEKO\\3406"});
  EXPECT_TRUE(recycleCalls.empty());
}

TEST_F(UninstallPrepare, Shortcuts) {
  productsConfig(R"j("3406联动": {"installedVer": "1"}, "VEKO(AI)": {"installedVer": "1"})j");
  makeDir(app("3406"));
  makeDir(app("VEKO-AI"));
  shortcut("a game.lnk", paths::join({app("3406"), "bin", "game.exe"}));
  shortcut("b folder.lnk", app("3406"));
  shortcut("c launcher.lnk", paths::join({launcher, "VEKO-Launcher.exe"}));
  shortcut("d kept.lnk", paths::join({app("VEKO-AI"), "VEKO.exe"}));
  shortcut("e elsewhere.lnk", t / "elsewhere/x.exe");
  shortcut("f stuck.lnk", paths::join({app("3406"), "stuck.exe"}));
  shortcut("g launcher folder.lnk", launcher);
  shortcut("H.LNK", paths::join({app("3406"), "game.exe"}));  // not a *.lnk name
  failRecycle.insert(lnk("f stuck.lnk"));
  auto r = run({"VEKO(AI)"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value.recycled, (Names{app("3406"), lnk("a game.lnk"), lnk("c launcher.lnk")}));
  EXPECT_EQ(recycleCalls, (Names{app("3406"), lnk("a game.lnk"), lnk("f stuck.lnk"), lnk("c launcher.lnk")}));
  EXPECT_TRUE(r.value.manual.empty());
}

// Not one shortcut of the desktop could be read (PowerShell missing, refused, or silent, as
// under Constrained Language Mode): the user hears that the desktop was not checked, and why.
TEST_F(UninstallPrepare, DesktopThatCouldNotBeReadIsOneManualItem) {
  productsConfig(R"j("3406联动": {"installedVer": "1"})j");
  makeDir(app("3406"));
  writeTestFile(lnk("a game.lnk"), "lnk");
  writeTestFile(lnk("b game.lnk"), "lnk");
  auto r = run();
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value.manual, (Names{"桌面上的快捷方式没法读取，请手动检查（unreadable shortcut）"}));
  EXPECT_EQ(r.value.recycled, (Names{app("3406")}));

  // One readable shortcut among unreadable ones: the others are left out as before.
  shortcut("c other.lnk", t / "elsewhere/x.exe");
  r = run();
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_TRUE(r.value.manual.empty());
}

TEST_F(UninstallPrepare, UnreadableConfig) {
  makeDir(paths::join({launcher, "data", "config.json"}));
  auto r = run();
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.message().rfind("读不了启动器配置，卸载已停止: ", 0), 0u) << r.err.message();
  EXPECT_TRUE(r.err.inner().isPathError());
  EXPECT_EQ(codeFor(r.err), "unknown");
  EXPECT_FALSE(r.value.whole);
  EXPECT_EQ(r.value.own, (Names{"VEKO-Launcher.exe"}));
  EXPECT_TRUE(recycleCalls.empty());
}

TEST_F(UninstallPrepare, UndecodableConfig) {
  makeDir(app("3406"));
  const char* texts[] = {"not json", R"({"installDir": 5, "products": {"3406联动": {"installedVer": "1"}}})"};
  for (const char* text : texts) {
    config(text);
    auto r = run();
    ASSERT_TRUE(r.err.is(kinds::badconfig)) << text;
    EXPECT_EQ(r.err.message().rfind(kinds::badconfig.message() + "，卸载已停止: ", 0), 0u) << r.err.message();
    EXPECT_GT(r.err.message().size(), (kinds::badconfig.message() + "，卸载已停止: ").size())
        << "the decoder's detail";
    EXPECT_FALSE(r.value.whole);
    EXPECT_EQ(r.value.own, (Names{"VEKO-Launcher.exe"}));
    EXPECT_TRUE(recycleCalls.empty());
  }
}

// The setup record and the known folders decide whether the launcher folder may go whole.
TEST_F(UninstallPrepare, WholeFromRecordAndKnownFolders) {
  writeTestFile(paths::join({launcher, "notes.txt"}), "the user's");
  makeDir(paths::join({launcher, "Resources"}));
  makeDir(paths::join({launcher, "data"}));
  std::string record = paths::join({launcher, "data", "setup-install.json"});
  struct Case {
    const char* name;
    const char* record;  // nullptr: no record
    bool knownInside, withKnown;
    bool whole;
    Names own;
  } cases[] = {
      {"no record", nullptr, false, true, false, {"VEKO-Launcher.exe", "data"}},
      {"created",
       R"({"created": true, "files": ["resources"]})",
       false,
       true,
       true,
       {"Resources", "VEKO-Launcher.exe", "data"}},
      {"damaged record", "{\"created\": true, ", false, true, false, {"VEKO-Launcher.exe", "data"}},
      {"record half readable",
       R"({"created": true, "files": 3})",
       false,
       true,
       true,
       {"VEKO-Launcher.exe", "data"}},
      {"holds a known folder", R"({"created": true})", true, true, false, {"VEKO-Launcher.exe", "data"}},
      {"no known-folders operation",
       R"({"created": true})",
       false,
       false,
       true,
       {"VEKO-Launcher.exe", "data"}},
  };
  for (const Case& c : cases) {
    files::remove(record);
    if (c.record) writeTestFile(record, c.record);
    known = c.knownInside ? Names{paths::join({launcher, "Resources"})} : Names{t / "Desktop"};
    withKnownDirs = c.withKnown;
    auto r = run();
    ASSERT_FALSE(r.err) << c.name << ": " << r.err.message();
    EXPECT_EQ(r.value.whole, c.whole) << c.name;
    EXPECT_EQ(r.value.own, c.own) << c.name;
  }
}

// A folder holding something that stays (the launcher, a kept product, a product left to the
// user) is never recycled nor offered whole; inner product folders are decided first.
TEST_F(UninstallPrepare, FoldersHoldingWhatStaysAreNotSweptUp) {
  struct Product {
    const char* key;
    const char* dir;  // relative to the case's folder
  };
  struct Case {
    const char* name;
    const char* launcherDir;  // relative to the case's folder
    bool created;
    std::vector<Product> products;
    std::set<std::string> keep;
    Names recycled;  // relative to the case's folder
    Names manual;    // with "@" standing for the case's folder
    bool whole;
    Names own;
  } cases[] = {
      {"kept product inside another product's folder",
       "Launcher", false,
       {{"3406联动", "games/3406"}, {"VEKO(AI)", "games/3406/VEKO-AI"}},
       {"VEKO(AI)"},
       {},
       {"3406联动 @games\\3406（里面有要保留的产品 VEKO(AI)，请手动处理）"},
       true, {"VEKO-Launcher.exe", "data"}},
      {"both nested products go, the inner one first",
       "Launcher", false,
       {{"3406联动", "games/3406"}, {"VEKO(AI)", "games/3406/VEKO-AI"}},
       {},
       {"games/3406/VEKO-AI", "games/3406"},
       {},
       true, {"VEKO-Launcher.exe", "data"}},
      {"a product left to the user inside another product's folder",
       "Launcher", false,
       {{"3406联动", "games/3406"}, {"VEKO(AI)", "games/3406/Other"}},
       {},
       {},
       {"VEKO(AI) @games\\3406\\Other", "3406联动 @games\\3406（里面有要手动删除的产品 VEKO(AI)，请手动处理）"},
       true, {"VEKO-Launcher.exe", "data"}},
      {"a product folder holding the launcher folder",
       "3406/Launcher", false,
       {{"3406联动", "3406"}},
       {},
       {},
       {"3406联动 @3406（里面有启动器的文件夹，请手动处理）"},
       true, {"VEKO-Launcher.exe", "data"}},
      {"a product folder that is the launcher folder",
       "3406", false,
       {{"3406联动", "3406"}},
       {},
       {},
       {"3406联动 @3406（里面有启动器的文件夹，请手动处理）"},
       false, {"VEKO-Launcher.exe", "data"}},
      {"a kept product inside a launcher folder it created",
       "Launcher", true,
       {{"VEKO(AI)", "Launcher/VEKO-AI"}},
       {"VEKO(AI)"},
       {},
       {},
       false, {"VEKO-Launcher.exe", "data"}},
      {"a kept product inside an own entry",
       "Launcher", true,
       {{"VEKO(AI)", "Launcher/data/VEKO-AI"}},
       {"VEKO(AI)"},
       {},
       {},
       false, {"VEKO-Launcher.exe"}},
      {"a product left to the user inside a launcher folder it created",
       "Launcher", true,
       {{"VEKO(AI)", "Launcher/Other"}},
       {},
       {},
       {"VEKO(AI) @Launcher\\Other"},
       false, {"VEKO-Launcher.exe", "data"}},
      {"a removed product inside a launcher folder it created",
       "Launcher", true,
       {{"VEKO(AI)", "Launcher/VEKO-AI"}},
       {},
       {"Launcher/VEKO-AI"},
       {},
       true, {"VEKO-Launcher.exe", "data"}},
      {"a kept product elsewhere",
       "Launcher", true,
       {{"VEKO(AI)", "games/VEKO-AI"}},
       {"VEKO(AI)"},
       {},
       {},
       true, {"VEKO-Launcher.exe", "data"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string base = t / ("case" + std::to_string(n++));
    auto at = [&](const std::string& rel) { return paths::join({base, rel}); };
    launcher = at(c.launcherDir);
    writeTestFile(paths::join({launcher, "VEKO-Launcher.exe"}), "exe");
    if (c.created) writeTestFile(paths::join({launcher, "data", "setup-install.json"}), R"({"created": true})");
    std::string products;
    for (const Product& p : c.products) {
      makeDir(at(p.dir));
      writeTestFile(paths::join({at(p.dir), "game.exe"}), p.key);
      if (!products.empty()) products += ", ";
      products += json::quoteString(p.key) + ": {\"installedVer\": \"1\", \"installDir\": " +
                  json::quoteString(at(p.dir)) + "}";
    }
    config("{\"products\": {" + products + "}}");
    recycleCalls.clear();
    auto r = run(c.keep);
    ASSERT_FALSE(r.err) << r.err.message();
    Names recycled, manual;
    for (const std::string& rel : c.recycled) recycled.push_back(at(rel));
    for (std::string item : c.manual) manual.push_back(item.replace(item.find('@'), 1, paths::clean(base) + "\\"));
    EXPECT_EQ(recycleCalls, recycled);
    EXPECT_EQ(r.value.manual, manual);
    EXPECT_EQ(r.value.whole, c.whole);
    EXPECT_EQ(r.value.own, c.own);
    for (const std::string& key : c.keep)
      for (const Product& p : c.products)
        if (key == p.key) {
          EXPECT_EQ(readTestFile(paths::join({at(p.dir), "game.exe"})), p.key);
        }
  }
}

// A shortcut into a kept product stays, also when the product lies inside the launcher folder.
TEST_F(UninstallPrepare, ShortcutIntoAKeptProductInsideTheLauncherStays) {
  std::string kept = paths::join({launcher, "VEKO-AI"});
  config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + json::quoteString(kept) + "}}}");
  makeDir(kept);
  shortcut("kept.lnk", paths::join({kept, "VEKO.exe"}));
  shortcut("launcher.lnk", paths::join({launcher, "VEKO-Launcher.exe"}));
  auto r = run({"VEKO(AI)"});
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(recycleCalls, Names{lnk("launcher.lnk")});
}


// A product on a drive without a recycle bin (a share, a stick) would be destroyed by the
// shell, or wait on its question: it stays, the user is told why, and the rest goes on.
TEST_F(UninstallPrepare, ProductOnADriveWithoutRecycleBinIsLeftToTheUser) {
  productsConfig(R"j("3406联动": {"installedVer": "1"}, "VEKO(AI)": {"installedVer": "1"})j");
  for (const char* sub : {"3406", "VEKO-AI"}) writeTestFile(paths::join({app(sub), "game.exe"}), "exe");
  testing::FaultScope scope;
  scope.add(files::faults::Kind::noRecycleBin, files::faults::recycle, app("3406"));
  Names shellAsked;
  uninstallOps o = ops();
  o.recycle = [&](const std::string& p) {
    return sys::recycleWith(p, [&](const std::string& abs) {
      shellAsked.push_back(abs);
      return sys::ShellDeleteOutcome{files::removeAll(abs), 0, false};
    });
  };
  auto r = runUninstallPrepare(launcher, {}, o);
  ASSERT_FALSE(r.err) << r.err.message();
  EXPECT_EQ(r.value.manual, Names{"3406联动 " + app("3406") + "（所在的盘没有可用的回收站，请手动处理）"});
  EXPECT_EQ(r.value.recycled, Names{app("VEKO-AI")});
  ASSERT_EQ(shellAsked.size(), 1u) << "the shell was asked about the folder without a bin";
  EXPECT_TRUE(paths::samePath(shellAsked[0], app("VEKO-AI"))) << shellAsked[0];
  EXPECT_EQ(readTestFile(paths::join({app("3406"), "game.exe"})), "exe");
}

// A product folder that cannot be looked at (a card reader without its card, a drive gone,
// access denied) may still hold the product: only a folder truly not there is passed over.
TEST_F(UninstallPrepare, ProductFolderThatCannotBeLookedAtIsLeftToTheUser) {
  productsConfig(R"j("3406联动": {"installedVer": "1"}, "VEKO(AI)": {"installedVer": "1"})j");
  makeDir(app("VEKO-AI"));
  testing::FaultScope scope;
  scope.add(files::faults::Kind::notReady, files::faults::anyOp, app("3406"));
  auto r = run();
  ASSERT_FALSE(r.err) << r.err.message();
  std::string want = "3406联动 " + app("3406") + "（出错了：";
  EXPECT_EQ(std::count_if(r.value.manual.begin(), r.value.manual.end(),
                          [&](const std::string& m) { return m.rfind(want, 0) == 0; }),
            1)
      << ::testing::PrintToString(r.value.manual);
}

}  // namespace
}  // namespace veko
