#include "migrate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "datafix.h"
#include "errcodes.h"
#include "files.h"
#include "paths.h"
#include "products.h"
#include "record.h"
#include "support/fake_update_server.h"
#include "support/faults.h"
#include "support/other_volume.h"
#include "support/links.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "sys/winapi.h"
#include "text.h"

#ifdef __linux__
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace veko {
namespace {

using testing::FakeUpdateServer;
using testing::OtherVolume;
using testing::TempDir;
using testing::makeZip;
using testing::readTestFile;
using testing::writeTestFile;

const std::vector<testing::ZipItem> kPackage = {{"VEKO-Launcher.exe", "new exe"},
                                                {"resources/ui.pak", "new ui"},
                                                {"data/server.json", "package server"},
                                                {"readme.txt", "new readme"}};

// The text as a JSON string, the way the configuration writer spells a path.
std::string jsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A temporary scene: an old launcher folder below the downloads folder, a desktop, a new
// root, a loopback update server, and fakes for every operating-system operation. The fake
// recycle bin moves items into a trash folder and can be told to refuse paths.
class Migrate : public ::testing::Test {
 protected:
  TempDir d;
  std::string downloads = d / "Downloads";
  std::string desktop = d / "Desktop";
  std::string trash = d / "trash";
  std::string old = d / "Downloads/VEKO-Launcher-old";
  std::string root = d / "VEKO";
  std::unique_ptr<http::Client> client = http::newClient(std::chrono::seconds(20));
  FakeUpdateServer server{makeZip(kPackage)};

  Pairs runningNow;  // executable and folder pairs that the running test answers true for
  uint64_t freeBytes = uint64_t(1) << 40;
  std::vector<std::string> known;
  bool downloadsKnown = true;
  std::map<std::string, std::string> lnkTargets;  // shortcut file name -> target
  Error readFailure;   // what every shortcut read fails with, when set
  Error writeFailure;  // what every shortcut write fails with, when set
  std::vector<std::string> recycleRefuses;
  std::function<void(const std::string&)> beforeRecycle;  // called with each path asked to go
  std::map<std::string, std::string> recycleBreaksOff;  // folder -> the file below it that goes first
  Pairs written;                     // shortcut file name, new target
  std::vector<std::string> recycled;  // cleaned paths, in the order asked
  std::vector<std::string> stages;
  std::string otherVolume;  // the second volume of a test that uses one

  void SetUp() override { scene(); }

  // Clears the temporary folder and lays out the default old launcher.
  void scene() {
    auto entries = files::listDir(d.path());
    ASSERT_FALSE(entries.err);
    for (const auto& e : entries.value) ASSERT_FALSE(files::removeAll(paths::join({d.path(), e.name})));
    known = {desktop, downloads};
    lnkTargets.clear();
    written.clear();
    recycled.clear();
    recycleRefuses.clear();
    recycleBreaksOff.clear();
    runningNow.clear();
    makeOld(old);
    ASSERT_FALSE(files::mkdirAll(desktop));
    ASSERT_FALSE(files::mkdirAll(trash));
  }
  void makeOld(const std::string& dir) {
    writeTestFile(paths::join({dir, "VEKO-Launcher.exe"}), "old exe");
    writeTestFile(paths::join({dir, "unins000.exe"}), "uninstaller");
    writeTestFile(paths::join({dir, "resources", "ui.pak"}), "old ui");
    writeTestFile(paths::join({dir, "data", "server.json"}), "old server");
    writeTestFile(paths::join({dir, "data", "setup-install.json"}), "old record");
    writeTestFile(paths::join({dir, "data", "settings", "window.json"}), "{\"x\": 1}");
  }

  std::string launcher() const { return paths::join({root, "Launcher"}); }
  std::string apps() const { return paths::join({root, "Apps"}); }
  std::string inOld(const std::string& rel) const { return paths::join({old, rel}); }
  std::string inLauncher(const std::string& rel) const { return paths::join({launcher(), rel}); }
  void config(const std::string& text) { writeTestFile(inOld("data/config.json"), text); }
  // The backups of the new launcher's data file `name` (relative to data), by their paths.
  std::vector<std::string> backupsOf(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& e : files::listDir(inLauncher("data")).value)
      if (e.name.rfind(name + ".bak-setup-", 0) == 0) out.push_back(inLauncher("data/" + e.name));
    return out;
  }  // Expects one backup of the new launcher's accounts, holding `want`.
  void expectOneAccountsBackup(const std::string& want) {
    std::vector<std::string> kept;
    for (const std::string& b : backupsOf("accounts.json")) kept.push_back(readTestFile(b));
    EXPECT_EQ(kept, std::vector<std::string>{want}) << "accounts.json now: " << readTestFile(inLauncher("data/accounts.json"));
  }

  // The folder the new configuration names for its one product; empty, with a failure, when
  // it cannot be read or names another number of products.
  std::string productEntry() {
    launcherConfig cfg;
    if (Error err = readJSON(readTestFile(inLauncher("data/config.json")), cfg)) {
      ADD_FAILURE() << "the new configuration: " << err.message();
      return {};
    }
    auto targets = productTargets(cfg.InstallDir, cfg.Products, paths::join({downloads, "VEKO"}));
    if (targets.size() != 1) {
      ADD_FAILURE() << "the new configuration names " << targets.size() << " products";
      return {};
    }
    return targets[0].Dir;
  }
  void shortcut(const std::string& name, const std::string& target) {
    writeTestFile(paths::join({desktop, name}), "shortcut");
    lnkTargets[name] = target;
  }

  migrateOps ops() {
    migrateOps o;
    o.isRunningIn = [this](const std::string& exe, const std::string& folder) {
      for (const auto& [e, f] : runningNow)
        if (e == exe && paths::samePath(f, folder)) return true;
      return false;
    };
    o.diskFreeBytes = [this](const std::string&) { return Result<uint64_t>{freeBytes, {}}; };
    o.knownDirsReal = [this] { return known; };
    o.recycle = [this](const std::string& p) -> Error {
      if (beforeRecycle) beforeRecycle(p);
      recycled.push_back(paths::clean(p));
      for (const std::string& r : recycleRefuses)
        if (paths::samePath(r, p)) return errorf("%w（代码 0x%x）: %s", kinds::recycle, 5, p);
      // A folder the shell takes apart item by item until one is in use: some goes, the rest stays.
      for (const auto& [folder, file] : recycleBreaksOff)
        if (paths::samePath(folder, p)) {
          if (Error err = files::remove(paths::join({p, file}))) return err;
          return errorf("%w（代码 0x%x）: %s", kinds::recycle, 32, p);
        }
      // The trash folder lies on the temporary folder's volume: an item of the other volume
      // is dropped instead.
      if (!otherVolume.empty() && paths::isUnder(p, otherVolume)) return files::removeAll(p);
      return files::rename(p, paths::join({trash, std::to_string(recycled.size())}));
    };
    o.desktopDir = [this] { return Result<std::string>{desktop, {}}; };
    o.downloadsDir = [this] {
      if (!downloadsKnown) return Result<std::string>{{}, Error::make("SHGetKnownFolderPath 失败 0x80070002")};
      return Result<std::string>{downloads, {}};
    };
    o.shortcutReader = [this](const std::string& lnk) {
      auto it = lnkTargets.find(paths::lastElement(lnk));
      return Result<std::string>{it == lnkTargets.end() ? "" : it->second, readFailure};
    };
    o.writeShortcut = [this](const std::string& lnk, const std::string& target) {
      written.emplace_back(paths::lastElement(lnk), target);
      return writeFailure;
    };
    return o;
  }

  Result<std::vector<std::string>> run() {
    stages.clear();
    auto progress = [this](const std::string& s, int64_t, int64_t) {
      if (stages.empty() || stages.back() != s) stages.push_back(s);
    };
    return runMigrate(server.cfg(), *client, old, progress, root, ops());
  }

  // A run killed when the old launcher's turn came to go: the old folder stays, and the
  // journal never learns that the run got to its end (here its last write fails).
  Result<std::vector<std::string>> runKilledAtTheOldLauncher() {
    testing::FaultScope faults;
    beforeRecycle = [&](const std::string& p) {
      if (paths::samePath(p, old))
        faults.add(files::faults::Kind::accessDenied, files::faults::rename, inLauncher("data/setup-migrate.json"));
    };
    recycleRefuses = {old};
    auto got = run();
    beforeRecycle = nullptr;
    recycleRefuses.clear();
    return got;
  }

  // A first run that moves everything but is killed before the old launcher goes.
  void cutShortRun() {
    auto first = runKilledAtTheOldLauncher();
    ASSERT_TRUE(first.err.is(kinds::filesystem)) << first.err.message();
    ASSERT_TRUE(paths::fileExists(inOld("VEKO-Launcher.exe")));
    recycled.clear();
    written.clear();
  }

  // A journal with one entry, for VEKO(AI): its folders, then the rest of the entry as given
  // (", \"copied\": true", say, or nothing). journal() writes it into the new launcher.
  std::string journalEntry(const std::string& from, const std::string& to, const std::string& copied) {
    return "{\"moves\": {\"VEKO(AI)\": {\"from\": " + jsonText(from) + ", \"to\": " + jsonText(to) + copied + "}}}";
  }
  void journal(const std::string& from, const std::string& to, const std::string& copied) {
    writeTestFile(inLauncher("data/setup-migrate.json"), journalEntry(from, to, copied));
  }

  // Lays out afresh what a run killed while removing the source of a whole copy from `drive`
  // leaves: the whole copy (a.dat, b.dat) under its side name, and of the source only b.dat.
  // Gives the product's folder and its destination.
  void killedWhileTheSourceWent(const std::string& drive, std::string& from, std::string& to) {
    scene();
    otherVolume = drive;
    from = paths::join({drive, "VEKO-AI"});
    to = paths::join({apps(), "VEKO-AI"});
    ASSERT_FALSE(files::removeAll(from));
    writeTestFile(paths::join({from, "a.dat"}), "gone from the source");
    writeTestFile(paths::join({from, "b.dat"}), "still in the source");
    config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
    cutShortRun();
    ASSERT_FALSE(files::rename(to, to + ".setup-part"));
    writeTestFile(paths::join({from, "b.dat"}), "still in the source");
  }

  // The new launcher holds the package and the old launcher's data, with its own server
  // configuration and setup record.
  void expectNewLauncher() {
    EXPECT_EQ(readTestFile(inLauncher("VEKO-Launcher.exe")), "new exe");
    EXPECT_EQ(readTestFile(inLauncher("readme.txt")), "new readme");
    EXPECT_EQ(readTestFile(inLauncher("data/settings/window.json")), "{\"x\": 1}");
    EXPECT_EQ(readTestFile(inLauncher("data/server.json")), std::string(builtinServerJSON));
    auto rec = readRecord(launcher());
    EXPECT_FALSE(rec.err) << rec.err.message();
    EXPECT_EQ(rec.value.Files, (std::vector<std::string>{"VEKO-Launcher.exe", "resources", "readme.txt"}));
  }
  std::vector<std::string> cleaned(const std::vector<std::string>& ps) {
    std::vector<std::string> out;
    for (const std::string& p : ps) out.push_back(paths::clean(p));
    return out;
  }
};

TEST_F(Migrate, MovesTheInstallationUnderTheNewRoot) {
  std::string legacy = paths::join({downloads, "VEKO"});
  std::string variant = d / "games/3406_2";
  std::string other = d / "games/Other";
  writeTestFile(paths::join({legacy, "3406", "game.exe"}), "3406");
  writeTestFile(paths::join({legacy, "3406", "save", "slot1.dat"}), "slot");
  writeTestFile(paths::join({variant, "game.exe"}), "3406_2");
  writeTestFile(paths::join({other, "VEKO.exe"}), "ai");
  config("{\"theme\": \"dark\", \"products\": {"
         "\"3406联动\": {\"installedVer\": \"1.0.0\", \"pkgTitle\": \"\"}, "
         "\"3406联动#2\": {\"installedVer\": \"1.0.0\", \"installDir\": " + jsonText(variant) + "}, "
         "\"VEKO(AI)\": {\"installedVer\": \"1.0.0\", \"installDir\": " + jsonText(other) + "}, "
         "\"MOSS SIFTER\": {\"installedVer\": \"1.0.0\"}, "
         "\"Unknown\": {\"installedVer\": \"1.0.0\"}}, "
         "\"window\": {\"y\": 1, \"x\": 2}}");
  shortcut("launcher.lnk", inOld("VEKO-Launcher.exe"));
  shortcut("game.lnk", paths::join({legacy, "3406", "game.exe"}));
  shortcut("variant.lnk", paths::join({variant, "game.exe"}));
  shortcut("old-folder.lnk", old);
  shortcut("ai.lnk", paths::join({other, "VEKO.exe"}));

  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.value, (std::vector<std::string>{"Unknown", "VEKO(AI) " + other}))
      << "a product without a known folder and one that is not deletable are left to the user; "
         "MOSS SIFTER, whose folder is missing, is not reported";
  EXPECT_EQ(stages, (std::vector<std::string>{"check", "download", "extract", "place"}));

  expectNewLauncher();
  EXPECT_TRUE(readRecord(launcher()).value.Created);
  EXPECT_EQ(readTestFile(inLauncher("data/config.json")),
            "{\n"
            "  \"installDir\": " + jsonText(apps()) + ",\n"
            "  \"products\": {\n"
            "    \"3406联动\": {\n"
            "      \"installedVer\": \"1.0.0\",\n"
            "      \"pkgTitle\": \"\"\n"
            "    },\n"
            "    \"3406联动#2\": {\n"
            "      \"installedVer\": \"1.0.0\"\n"
            "    },\n"
            "    \"MOSS SIFTER\": {\n"
            "      \"installedVer\": \"1.0.0\"\n"
            "    },\n"
            "    \"Unknown\": {\n"
            "      \"installedVer\": \"1.0.0\"\n"
            "    },\n"
            "    \"VEKO(AI)\": {\n"
            "      \"installDir\": " + jsonText(other) + ",\n"
            "      \"installedVer\": \"1.0.0\"\n"
            "    }\n"
            "  },\n"
            "  \"theme\": \"dark\",\n"
            "  \"window\": {\n"
            "    \"y\": 1,\n"
            "    \"x\": 2\n"
            "  }\n"
            "}");

  EXPECT_EQ(readTestFile(paths::join({apps(), "3406", "save", "slot1.dat"})), "slot");
  EXPECT_EQ(readTestFile(paths::join({apps(), "3406_2", "game.exe"})), "3406_2");
  EXPECT_FALSE(paths::dirExists(paths::join({legacy, "3406"})));
  EXPECT_FALSE(paths::dirExists(variant));
  EXPECT_EQ(readTestFile(paths::join({other, "VEKO.exe"})), "ai") << "a product that is not deletable stays";

  EXPECT_EQ(written, (Pairs{{"game.lnk", paths::join({apps(), "3406", "game.exe"})},
                            {"launcher.lnk", inLauncher("VEKO-Launcher.exe")},
                            {"variant.lnk", paths::join({apps(), "3406_2", "game.exe"})}}))
      << "a shortcut to the old folder itself and one to a product that stays keep their targets";

  EXPECT_EQ(recycled, std::vector<std::string>{paths::clean(old)})
      << "the downloads folder is never recycled in place of the old folder";
  EXPECT_FALSE(paths::dirExists(old));
  EXPECT_TRUE(paths::dirExists(downloads));
}

TEST_F(Migrate, OldFolderOrItsParentGoesToTheRecycleBin) {
  struct Case {
    const char* name;
    std::string oldDir;
    std::vector<std::string> extraFiles;
    std::vector<std::string> refuse;
    std::vector<std::string> recycled;
    std::vector<std::string> manual;
  } cases[] = {
      {"a parent holding only the old folder goes instead", d / "Games/Old/Launcher", {}, {}, {d / "Games/Old"}, {}},
      {"a parent holding more stays", d / "Games/Old/Launcher", {d / "Games/Old/notes.txt"}, {},
       {d / "Games/Old/Launcher"}, {}},
      {"the legacy apps folder is never the parent that goes", d / "Downloads/VEKO/Launcher", {}, {},
       {d / "Downloads/VEKO/Launcher"}, {}},
      {"nor a well-known folder", d / "Desktop/Launcher", {}, {}, {d / "Desktop/Launcher"}, {}},
      {"a foreign file: own entries one by one", d / "Games/Old/Launcher", {d / "Games/Old/Launcher/notes.txt"}, {},
       {d / "Games/Old/Launcher/VEKO-Launcher.exe", d / "Games/Old/Launcher/data",
        d / "Games/Old/Launcher/resources", d / "Games/Old/Launcher/unins000.exe"},
       {}},
      {"a refusal becomes a manual item", d / "Games/Old/Launcher", {}, {d / "Games/Old"}, {d / "Games/Old"},
       {"旧启动器 " + paths::clean(d / "Games/Old")}},
      {"each refused own entry too", d / "Games/Old/Launcher", {d / "Games/Old/Launcher/notes.txt"},
       {d / "Games/Old/Launcher/data"},
       {d / "Games/Old/Launcher/VEKO-Launcher.exe", d / "Games/Old/Launcher/data",
        d / "Games/Old/Launcher/resources", d / "Games/Old/Launcher/unins000.exe"},
       {"旧启动器 " + paths::clean(d / "Games/Old/Launcher/data")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    old = c.oldDir;
    scene();
    for (const std::string& f : c.extraFiles) writeTestFile(f, "foreign");
    recycleRefuses = c.refuse;
    auto got = run();
    ASSERT_FALSE(got.err) << got.err.message();
    EXPECT_EQ(got.value, c.manual);
    EXPECT_EQ(recycled, cleaned(c.recycled));
    for (const std::string& f : c.extraFiles) EXPECT_EQ(readTestFile(f), "foreign");
    EXPECT_EQ(readTestFile(inLauncher("data/settings/window.json")), "{\"x\": 1}");
  }
}

TEST_F(Migrate, WithoutAConfigurationTheLauncherStillMoves) {
  shortcut("launcher.lnk", inOld("VEKO-Launcher.exe"));
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_TRUE(got.value.empty());
  expectNewLauncher();
  EXPECT_EQ(readTestFile(inLauncher("data/config.json")), newInstallConfig(apps()))
      << "the install's first configuration is neither replaced nor rewritten";
  EXPECT_EQ(written, (Pairs{{"launcher.lnk", inLauncher("VEKO-Launcher.exe")}}));
  EXPECT_EQ(recycled, std::vector<std::string>{paths::clean(old)});
}

TEST_F(Migrate, WithoutADataFolderTheCopyFailsAfterTheInstall) {
  ASSERT_FALSE(files::removeAll(inOld("data")));
  auto got = run();
  EXPECT_TRUE(got.err.is(kinds::filesystem)) << got.err.message();
  const std::string head = kinds::filesystem.message() + ": 搬启动器的数据和设置失败: ";
  EXPECT_EQ(got.err.message().substr(0, head.size()), head) << got.err.message();
  EXPECT_TRUE(got.value.empty());
  EXPECT_EQ(readTestFile(inLauncher("VEKO-Launcher.exe")), "new exe");
  EXPECT_EQ(readTestFile(inOld("VEKO-Launcher.exe")), "old exe");
  EXPECT_TRUE(recycled.empty());
}

TEST_F(Migrate, TakenDestinationKeepsTheProductWhereItIs) {
  std::string games = d / "games";
  writeTestFile(paths::join({games, "3406", "game.exe"}), "3406");
  writeTestFile(paths::join({apps(), "3406", "other.txt"}), "already there");
  config("{\"installDir\": " + jsonText(games) + ", \"products\": {\"3406联动\": {\"installedVer\": \"1\"}}}");
  shortcut("game.lnk", paths::join({games, "3406", "game.exe"}));
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  std::string from = paths::join({games, "3406"});
  EXPECT_EQ(got.value, std::vector<std::string>{"3406联动 " + from});
  EXPECT_EQ(readTestFile(paths::join({from, "game.exe"})), "3406");
  EXPECT_EQ(readTestFile(paths::join({apps(), "3406", "other.txt"})), "already there");
  EXPECT_FALSE(paths::fileExists(paths::join({apps(), "3406", "game.exe"})));
  EXPECT_EQ(readTestFile(inLauncher("data/config.json")),
            "{\n  \"installDir\": " + jsonText(apps()) + ",\n  \"products\": {\n    \"3406联动\": {\n"
            "      \"installDir\": " + jsonText(from) + ",\n      \"installedVer\": \"1\"\n    }\n  }\n}");
  EXPECT_TRUE(written.empty());
}

TEST_F(Migrate, ProductMovedByACutShortRunKeptItsOldFolderInTheConfigurationAndShortcuts) {
  std::string from = d / "games/VEKO-AI";
  writeTestFile(paths::join({from, "VEKO.exe"}), "ai");
  shortcut("ai.lnk", paths::join({from, "VEKO.exe"}));
  config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
  cutShortRun();
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_TRUE(got.value.empty());
  EXPECT_EQ(readTestFile(inLauncher("data/config.json")),
            "{\n  \"installDir\": " + jsonText(apps()) + ",\n  \"products\": {\n    \"VEKO(AI)\": {\n"
            "      \"installedVer\": \"1\"\n    }\n  }\n}");
  EXPECT_EQ(readTestFile(paths::join({apps(), "VEKO-AI", "VEKO.exe"})), "ai");
  EXPECT_EQ(written, (Pairs{{"ai.lnk", paths::join({apps(), "VEKO-AI", "VEKO.exe"})}}));
}

TEST_F(Migrate, ProductCopiedAcrossDrivesByACutShortRunWasLostUnderItsCopysNameAndShortcuts) {
  OtherVolume drive(d);
  if (drive.path().empty()) GTEST_SKIP() << "no second file system reachable from the temporary folder";
  otherVolume = drive.path();
  std::string from = paths::join({drive.path(), "VEKO-AI"});
  writeTestFile(paths::join({from, "VEKO.exe"}), "ai");
  shortcut("ai.lnk", paths::join({from, "VEKO.exe"}));
  config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
  cutShortRun();
  // That run copied the product, recycled its source and was killed before the copy took
  // its final name.
  ASSERT_FALSE(paths::dirExists(from));
  ASSERT_FALSE(files::rename(paths::join({apps(), "VEKO-AI"}), paths::join({apps(), "VEKO-AI.setup-part"})));
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_TRUE(got.value.empty());
  EXPECT_EQ(readTestFile(paths::join({apps(), "VEKO-AI", "VEKO.exe"})), "ai");
  EXPECT_FALSE(paths::dirExists(paths::join({apps(), "VEKO-AI.setup-part"})));
  EXPECT_EQ(readTestFile(inLauncher("data/config.json")),
            "{\n  \"installDir\": " + jsonText(apps()) + ",\n  \"products\": {\n    \"VEKO(AI)\": {\n"
            "      \"installedVer\": \"1\"\n    }\n  }\n}");
  EXPECT_EQ(written, (Pairs{{"ai.lnk", paths::join({apps(), "VEKO-AI", "VEKO.exe"})}}));
}

// A product whose folder is missing while a folder of its name waits under the new apps
// folder was not moved there by an earlier run: the folder is the user's own. Taking it for
// the product would point the product (and a later uninstall of it) at the user's files,
// whether the product's entry names its own folder or lived under the shared one, which the
// new configuration moves to the new apps folder.
TEST_F(Migrate, MissingProductClaimsNoFolderOfTheSameName) {
  struct Case {
    const char* name;
    std::string missing;
    std::string entry;  // the product's entry in the old configuration
  } cases[] = {
      {"own folder", d / "games/VEKO-AI", "\"VEKO(AI)\": {\"installDir\": " + jsonText(d / "games/VEKO-AI") + "}"},
      {"under the shared folder", paths::join({downloads, "VEKO", "VEKO-AI"}), "\"VEKO(AI)\": {\"installedVer\": \"1\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene();
    writeTestFile(paths::join({apps(), "VEKO-AI", "notes.txt"}), "the user's own");
    config("{\"products\": {" + c.entry + "}}");
    shortcut("ai.lnk", paths::join({c.missing, "VEKO.exe"}));
    auto got = run();
    ASSERT_FALSE(got.err) << got.err.message();
    EXPECT_TRUE(got.value.empty());
    std::string named = productEntry();
    ASSERT_FALSE(named.empty());
    EXPECT_EQ(named, c.missing) << "the missing product keeps its folder";
    EXPECT_TRUE(written.empty()) << "its shortcut keeps its target";
    EXPECT_EQ(readTestFile(paths::join({apps(), "VEKO-AI", "notes.txt"})), "the user's own");
  }
}

// A run killed while copying a product across drives leaves part of the copy under the side
// name. When the product's folder is missing at the rerun for another reason than a finished
// copy (its drive is not plugged in), that part must not take the product's place.
TEST_F(Migrate, PartialCopyOfAKilledRunIsNotTakenForTheProductWhileItsDriveIsAway) {
  std::string from = d / "usb/VEKO-AI";
  std::string to = paths::join({apps(), "VEKO-AI"});
  writeTestFile(paths::join({from, "a.dat"}), "first file of many");
  writeTestFile(paths::join({from, "b.dat"}), "the rest");
  config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
  shortcut("ai.lnk", paths::join({from, "a.dat"}));
  cutShortRun();
  // Turned into what a run killed during the copy leaves: the product still at its folder
  // (the journal naming its move), the first of its files under the copy's side name.
  ASSERT_FALSE(files::rename(to, to + ".setup-part"));
  ASSERT_FALSE(files::mkdirAll(from));
  ASSERT_FALSE(files::rename(paths::join({to + ".setup-part", "b.dat"}), paths::join({from, "b.dat"})));
  writeTestFile(paths::join({from, "a.dat"}), "first file of many");
  // Then the product's drive is away when the user runs the migration again.
  ASSERT_FALSE(files::rename(from, d / "usb-unplugged"));
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_FALSE(paths::dirExists(to)) << "the partial copy took the product's name";
  EXPECT_TRUE(written.empty()) << "the shortcut was repointed into the partial copy";
}

// A run killed while the source of a finished copy across drives was going (a drive without
// a recycle bin loses it file by file) leaves the whole copy under its side name, the journal
// noting it as whole, and part of the source. The rerun must not throw the whole copy away
// and carry on with what is left of the source.
TEST_F(Migrate, RerunKeepsTheWholeCopyOfARunKilledWhileItsSourceWasGoing) {
  OtherVolume drive(d);
  if (drive.path().empty()) GTEST_SKIP() << "no second file system reachable from the temporary folder";
  otherVolume = drive.path();
  std::string from = paths::join({drive.path(), "VEKO-AI"});
  std::string to = paths::join({apps(), "VEKO-AI"});
  writeTestFile(paths::join({from, "a.dat"}), "gone from the source");
  writeTestFile(paths::join({from, "b.dat"}), "still in the source");
  config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
  cutShortRun();
  // Turned into what a run killed while removing the source leaves: the whole copy under its
  // side name (the journal says it is whole), and of the source only what was not yet removed.
  ASSERT_TRUE(readTestFile(inLauncher("data/setup-migrate.json")).find("\"copied\": true") != std::string::npos);
  ASSERT_FALSE(files::rename(to, to + ".setup-part"));
  writeTestFile(paths::join({from, "b.dat"}), "still in the source");
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(readTestFile(paths::join({to, "a.dat"})), "gone from the source") << "the whole copy was removed";
  EXPECT_EQ(readTestFile(paths::join({to, "b.dat"})), "still in the source");
  EXPECT_FALSE(paths::dirExists(from)) << "what was left of the source goes to the recycle bin";
  EXPECT_TRUE(got.value.empty());
}

// Whether some file below dir (the fake recycle bin included) still holds these bytes.
bool keptSomewhere(const std::string& dir, const std::string& bytes) {
  bool found = false;
  files::walk(dir, [&](const std::string& path, const files::Info& info, const Error&) {
    if (info.isRegular && readTestFile(path) == bytes) found = true;
    return found ? files::WalkAction::stop : files::WalkAction::next;
  });
  return found;
}

// The journal lies in the launcher's data folder, where the user and other programs can
// write. When it cannot vouch for the copy, the rerun after a run killed while the source of
// a whole copy was going knows nothing of that copy; the copy under its side name may be the
// only whole one left, so it must not be deleted outright. Only an entry that says the copy
// was not finished vouches that it is a copy cut short: one that says nothing of it (as the
// journal was written before it noted finished copies) or says null knows nothing.
TEST_F(Migrate, JournalThatCannotVouchLetsARerunDeleteTheWholeCopyOutright) {
  OtherVolume drive(d);
  if (drive.path().empty()) GTEST_SKIP() << "no second file system reachable from the temporary folder";
  // The journal's text as the rerun finds it, from the one the run wrote and the move's folders.
  using Journal = std::function<std::string(const std::string& written, const std::string& from, const std::string& to)>;
  struct Case {
    const char* name;
    Journal journal;
  } cases[] = {
      {"cut off", [](auto&, auto&, auto&) { return std::string("{\"moves\": {\"VEKO(AI)\": {\"copied\": tr"); }},
      {"another entry of the wrong type",
       [](const std::string& written, auto&, auto&) {
         // An entry for another product that the reader cannot take; this product's is intact.
         std::string j = written;
         j.insert(j.find('{', j.find("\"moves\"")) + 1, "\n    \"MOSS SIFTER\": {\"from\": 7},");
         return j;
       }},
      {"no copied member", [&](auto&, auto& from, auto& to) { return journalEntry(from, to, ""); }},
      {"copied is null", [&](auto&, auto& from, auto& to) { return journalEntry(from, to, ", \"copied\": null"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string from, to;
    killedWhileTheSourceWent(drive.path(), from, to);
    std::string written = readTestFile(inLauncher("data/setup-migrate.json"));
    ASSERT_NE(written.find("\"copied\": true"), std::string::npos);
    writeTestFile(inLauncher("data/setup-migrate.json"), c.journal(written, from, to));
    run();
    EXPECT_TRUE(keptSomewhere(d.path(), "gone from the source")) << "the only whole copy was deleted outright";
  }
}

// When the journal cannot vouch for what stands under the copy's side name, that folder may
// be the only whole copy. The run must not end as if all went well: either the product is
// whole at its new place, or the user is told where its missing files are.
TEST_F(Migrate, SideNameFolderRecycledUnreportedWhileTheProductMovesWithoutItsFiles) {
  OtherVolume drive(d);
  if (drive.path().empty()) GTEST_SKIP() << "no second file system reachable from the temporary folder";
  struct Case {
    const char* name;
    std::string journal;  // the journal's text as the rerun finds it
  } cases[] = {
      {"cut off", "{\"moves\": {\"VEKO(AI)\": {\"copied\": tr"},
      {"no journal", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string from, to;
    killedWhileTheSourceWent(drive.path(), from, to);
    if (c.journal.empty())
      ASSERT_FALSE(files::remove(inLauncher("data/setup-migrate.json")));
    else
      writeTestFile(inLauncher("data/setup-migrate.json"), c.journal);
    // Twice: the old launcher folder stays, as after a run killed before it went, and the
    // first run must leave nothing that lets the second take the copy for one cut short.
    recycleRefuses = {old};
    for (int attempt = 1; attempt <= 2; ++attempt) {
      SCOPED_TRACE(attempt);
      auto got = run();
      ASSERT_FALSE(got.err) << got.err.message();
      bool told = false;
      for (const std::string& item : got.value)
        if (item.find(".setup-part") != std::string::npos) told = true;
      EXPECT_TRUE(paths::fileExists(paths::join({to, "a.dat"})) || told)
          << "the product's a.dat went to the recycle bin with the copy, and the result lists "
          << got.value.size() << " items, none of them that copy";
      EXPECT_TRUE(keptSomewhere(d.path(), "gone from the source")) << "the only whole copy was deleted outright";
    }
  }
}

// A journal entry names the product's folder and a destination. A destination other than the
// product's place under the new apps folder is not one this program chose: taking it for a
// whole copy sends the product itself to the recycle bin as "what is left of the source" and
// repoints its shortcuts into a folder of the user's.
TEST_F(Migrate, JournalEntryLeadingOutOfTheAppsFolderSendsTheProductToTheRecycleBin) {
  std::string from = d / "games/VEKO-AI";
  std::string saves = d / "Saves";
  config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
  cutShortRun();  // installs the new launcher; the product is not there yet
  writeTestFile(paths::join({from, "VEKO.exe"}), "ai");
  writeTestFile(paths::join({saves, "mine.txt"}), "the user's own");
  shortcut("ai.lnk", paths::join({from, "VEKO.exe"}));
  journal(from, saves, ", \"copied\": true");
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_TRUE(paths::fileExists(paths::join({from, "VEKO.exe"})) ||
              paths::fileExists(paths::join({apps(), "VEKO-AI", "VEKO.exe"})))
      << "the product went to the recycle bin";
  for (const auto& [lnk, target] : written) EXPECT_FALSE(paths::isUnder(target, saves)) << lnk << " -> " << target;
  EXPECT_EQ(readTestFile(paths::join({saves, "mine.txt"})), "the user's own");
}

// The journal lies where the user (and any program) writes. An entry that names the product's
// own place under the new apps folder as a whole copy, while the user's own folder stands
// there and the product's folder is whole, must not send the product to the recycle bin as
// "what is left of the source", nor make the user's folder the product's.
TEST_F(Migrate, JournalEntryForThePlannedDestinationSendsTheProductToTheRecycleBin) {
  std::string from = d / "games/VEKO-AI";
  std::string to = paths::join({apps(), "VEKO-AI"});
  config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
  cutShortRun();  // installs the new launcher; the product is not there yet
  writeTestFile(paths::join({from, "VEKO.exe"}), "ai");
  writeTestFile(paths::join({to, "mine.txt"}), "the user's own");
  shortcut("ai.lnk", paths::join({from, "VEKO.exe"}));
  journal(from, to, ", \"copied\": true");
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_TRUE(paths::fileExists(paths::join({from, "VEKO.exe"})) || paths::fileExists(paths::join({to, "VEKO.exe"})))
      << "the product went to the recycle bin";
  std::string named = productEntry();
  ASSERT_FALSE(named.empty());
  EXPECT_TRUE(paths::fileExists(paths::join({named, "VEKO.exe"}))) << "the entry names " << named;
  EXPECT_EQ(readTestFile(paths::join({to, "mine.txt"})), "the user's own");
}

// A journal entry that notes a whole copy at the product's place under the new apps folder
// sends the product's folder to the recycle bin as "what is left of the source" once that
// place holds all the folder holds. The place may hold it without being a copy: a link
// that leads back to the product's folder, a product folder that is itself a link (moved
// to another drive by the user, a link left in its place), an older copy of the user's
// whose files have the same names and sizes. The entry must then still name the product.
TEST_F(Migrate, JournalEntryNotingAWholeCopyIsBelievedForWhatIsNoCopy) {
  struct Case {
    const char* name;
    bool linkAtTheDestination;   // the destination is a link to the product's folder
    bool productFolderIsALink;   // the product's files lie elsewhere, its folder leads there
    std::string usersExe;        // VEKO.exe in a folder of the user's at the destination
  } cases[] = {
      {"a link at the destination leading to the product's folder", true, false, ""},
      {"the product's folder is a link, the user's folder at the destination", false, true, ""},
      {"the user's older copy with the same names and sizes", false, false, "AI"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene();
    std::string from = d / "games/VEKO-AI";
    std::string files = c.productFolderIsALink ? d / "E-drive/VEKO-AI" : from;
    std::string to = paths::join({apps(), "VEKO-AI"});
    config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
    cutShortRun();  // installs the new launcher; the product is not there yet
    writeTestFile(paths::join({files, "VEKO.exe"}), "ai");
    std::vector<std::unique_ptr<testing::FolderLink>> links;
    if (c.productFolderIsALink) {
      ASSERT_FALSE(files::mkdirAll(paths::parent(from)));
      links.push_back(std::make_unique<testing::FolderLink>(files, from));
    }
    if (c.linkAtTheDestination) {
      ASSERT_FALSE(files::mkdirAll(apps()));
      links.push_back(std::make_unique<testing::FolderLink>(from, to));
    } else {
      writeTestFile(paths::join({to, "mine.txt"}), "the user's own");
      if (!c.usersExe.empty()) writeTestFile(paths::join({to, "VEKO.exe"}), c.usersExe);
    }
    shortcut("ai.lnk", paths::join({from, "VEKO.exe"}));
    journal(from, to, ", \"copied\": true");
    auto got = run();
    ASSERT_FALSE(got.err) << got.err.message();
    std::string named = productEntry();
    ASSERT_FALSE(named.empty());
    EXPECT_EQ(readTestFile(paths::join({named, "VEKO.exe"})), "ai")
        << "the entry names " << named << "; recycled: " << ::testing::PrintToString(recycled);
  }
}

// A whole copy vouched for by the journal is a second folder; the product's folder, reached
// under its own name and under the copy's place, is no copy of itself. When both names lead
// to one folder (the product already lies at its place under the new apps folder, or a link on
// the way to either makes it so), taking it for a whole copy sends the product to the recycle
// bin as "what is left of the source" while the run reports nothing to deal with.
TEST_F(Migrate, JournalEntryNotingTheProductsOwnFolderAsItsCopySendsItToTheRecycleBin) {
  struct Case {
    const char* name;
    std::string from;     // the product's folder as the old configuration names it
    std::string files;    // where its files really lie
    std::string linkAt;   // a folder link made here, leading to linkTo ("" for none)
    std::string linkTo;
  } cases[] = {
      {"the product already lies at its place under the new apps folder", paths::join({apps(), "VEKO-AI"}),
       paths::join({apps(), "VEKO-AI"}), "", ""},
      {"the new apps folder is a link to the folder that holds the product", d / "games/VEKO-AI",
       d / "games/VEKO-AI", apps(), d / "games"},
      {"the folder that holds the product is a link to the new apps folder", d / "games/VEKO-AI",
       paths::join({apps(), "VEKO-AI"}), d / "games", apps()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene();
    std::string to = paths::join({apps(), "VEKO-AI"});
    config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(c.from) + "}}}");
    cutShortRun();  // installs the new launcher; the product is not there yet
    writeTestFile(paths::join({c.files, "VEKO.exe"}), "ai");
    std::unique_ptr<testing::FolderLink> link;
    if (!c.linkAt.empty()) {
      ASSERT_FALSE(files::mkdirAll(paths::parent(c.linkAt)));
      ASSERT_FALSE(files::mkdirAll(c.linkTo));
      link = std::make_unique<testing::FolderLink>(c.linkTo, c.linkAt);
    }
    journal(c.from, to, ", \"copied\": true");
    auto got = run();
    ASSERT_FALSE(got.err) << got.err.message();
    EXPECT_EQ(readTestFile(paths::join({c.files, "VEKO.exe"})), "ai")
        << "the product went to the recycle bin; recycled: " << ::testing::PrintToString(recycled)
        << "; the result lists " << ::testing::PrintToString(got.value);
  }
}

// Journals written before entries noted finished copies name each move by its two folders
// alone. Such a build let a copy take its place only once whole and its source gone, so a
// missing product whose destination stands there was moved. A rerun by this build after a
// run of that build was killed must still find the product, or tell the user where it is:
// an entry naming a folder that is gone leaves the product unreachable, reported as success.
TEST_F(Migrate, ProductMovedByAnOlderBuildsKilledRunIsLostSilently) {
  OtherVolume drive(d);
  struct Case {
    const char* name;
    bool acrossDrives;
    bool copyKeptItsSideName;  // killed after the source went, before the copy took its name
  } cases[] = {
      {"renamed on one drive", false, false},
      {"copied across drives, the source gone, the copy under its side name", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.acrossDrives && drive.path().empty()) continue;
    scene();
    otherVolume = c.acrossDrives ? drive.path() : "";
    std::string from = c.acrossDrives ? paths::join({drive.path(), "VEKO-AI"}) : d / "games/VEKO-AI";
    std::string to = paths::join({apps(), "VEKO-AI"});
    ASSERT_FALSE(files::removeAll(from));
    writeTestFile(paths::join({from, "VEKO.exe"}), "ai");
    shortcut("ai.lnk", paths::join({from, "VEKO.exe"}));
    config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
    cutShortRun();
    ASSERT_FALSE(paths::dirExists(from));
    std::string whole = to;  // where the product's files are now
    if (c.copyKeptItsSideName) {
      whole = to + ".setup-part";
      ASSERT_FALSE(files::rename(to, whole));
    }
    journal(from, to, "");  // as the older build wrote it
    auto got = run();
    ASSERT_FALSE(got.err) << got.err.message();
    ASSERT_EQ(readTestFile(paths::join({whole, "VEKO.exe"})), "ai");
    std::string named = productEntry();
    ASSERT_FALSE(named.empty());
    bool told = std::find(got.value.begin(), got.value.end(), "VEKO(AI) " + whole) != got.value.end();
    EXPECT_TRUE(paths::fileExists(paths::join({named, "VEKO.exe"})) || told)
        << "the entry names " << named << ", the result lists " << ::testing::PrintToString(got.value)
        << ", the shortcuts written: " << ::testing::PrintToString(written);
  }
}

// A journal entry noting a whole copy takes the copy for the product once it holds every file
// of the product's folder. A product folder that holds no file (its files were never placed,
// or the user cleared them and kept the folder) is held by any folder at all: the user's own
// folder at the product's place under the new apps folder becomes the product's, to be taken
// along by a later uninstall of the product.
TEST_F(Migrate, JournalEntryMakesTheUsersFolderTheProductsWhenTheProductFolderHoldsNoFile) {
  std::string from = d / "games/VEKO-AI";
  std::string to = paths::join({apps(), "VEKO-AI"});
  config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
  cutShortRun();  // installs the new launcher; the product is not there yet
  ASSERT_FALSE(files::mkdirAll(paths::join({from, "saves"})));
  writeTestFile(paths::join({to, "mine.txt"}), "the user's own");
  journal(from, to, ", \"copied\": true");
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  std::string named = productEntry();
  ASSERT_FALSE(named.empty());
  EXPECT_FALSE(paths::samePath(named, to))
      << "the user's folder is the product's now; recycled: " << ::testing::PrintToString(recycled);
  EXPECT_EQ(readTestFile(paths::join({to, "mine.txt"})), "the user's own");
}

// A run killed while the source of a whole copy across drives was going leaves the copy,
// noted whole, under its side name, and part of the source, which the product may have
// written to since (it ran from there). The rerun keeps the product at the copy and names
// what is left of the source for the user to judge; when that folder lies inside the old
// launcher folder, the clean-up of the old launcher must not take it along (on a drive
// without a recycle bin, for good).
TEST_F(Migrate, LeftSourceNamedForTheUserGoesWithTheOldLauncher) {
  OtherVolume drive(d);
  if (drive.path().empty()) GTEST_SKIP() << "no second file system reachable from the temporary folder";
  old = paths::join({drive.path(), "Programs", "Launcher"});
  scene();
  writeTestFile(paths::join({drive.path(), "Programs", "other.txt"}), "not the launcher's");
  otherVolume = drive.path();
  std::string from = paths::join({old, "resources", "VEKO-AI"});
  std::string to = paths::join({apps(), "VEKO-AI"});
  writeTestFile(paths::join({from, "a.dat"}), "gone from the source");
  writeTestFile(paths::join({from, "b.dat"}), "still in the source");
  config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
  std::string entry = readTestFile(inOld("data/config.json"));
  ASSERT_FALSE(run().err);
  // That run is taken as killed before the old launcher went: its files are back.
  makeOld(old);
  config(entry);
  ASSERT_FALSE(paths::dirExists(from));
  ASSERT_FALSE(files::rename(to, to + ".setup-part"));
  writeTestFile(paths::join({from, "b.dat"}), "still in the source");
  writeTestFile(paths::join({from, "c.dat"}), "a save made since");
  recycled.clear();
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  ASSERT_NE(std::find(got.value.begin(), got.value.end(), "VEKO(AI) " + from), got.value.end())
      << ::testing::PrintToString(got.value);
  EXPECT_TRUE(keptSomewhere(d.path(), "a save made since") || keptSomewhere(drive.path(), "a save made since"))
      << "the folder named for the user went with the old launcher; recycled: " << ::testing::PrintToString(recycled);
}

#ifdef __linux__
// Two names of one folder need no link between them: the folder that holds the new apps
// folder can be reached under a share or a mount as well. Where the product's folder is its
// own place under the new apps folder by such a name, its files are no copy of themselves,
// and a journal entry noting a whole copy must not send them to the recycle bin as what is
// left of the source (from a share, the shell deletes them for good).
TEST_F(Migrate, JournalEntryNotingTheProductsOwnFolderUnderASecondNameWithoutALinkSendsItToTheRecycleBin) {
  std::string games = d / "games";
  std::string from = paths::join({games, "VEKO-AI"});
  std::string to = paths::join({apps(), "VEKO-AI"});
  config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
  cutShortRun();  // installs the new launcher; the product is not there yet
  writeTestFile(paths::join({from, "VEKO.exe"}), "ai");
  ASSERT_FALSE(files::removeAll(apps()));
  testing::SecondName mount(games, apps());
  if (mount.path().empty()) GTEST_SKIP() << "this process may not mount a folder under a second name";
  ASSERT_EQ(readTestFile(paths::join({to, "VEKO.exe"})), "ai");
  journal(from, to, ", \"copied\": true");
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(readTestFile(paths::join({to, "VEKO.exe"})), "ai")
      << "the product went to the recycle bin; recycled: " << ::testing::PrintToString(recycled)
      << "; the result lists " << ::testing::PrintToString(got.value);
}

// A copy noted whole holds the product's files only where they are other files: a folder of
// the copy that is the product's own folder under a second name made the product's files
// pass as their copy, and the product went to the recycle bin with the only copy of them.
TEST_F(Migrate, JournalEntryNotingACopyThatHoldsTheProductsOwnFolderUnderASecondName) {
  std::string from = d / "games/VEKO-AI";
  std::string to = paths::join({apps(), "VEKO-AI"});
  config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
  cutShortRun();
  writeTestFile(paths::join({from, "VEKO.exe"}), "ai");
  writeTestFile(paths::join({from, "saves", "save.dat"}), "save");
  writeTestFile(paths::join({to, "VEKO.exe"}), "ai");
  testing::SecondName mount(paths::join({from, "saves"}), paths::join({to, "saves"}));
  if (mount.path().empty()) GTEST_SKIP() << "this process may not mount a folder under a second name";
  journal(from, to, ", \"copied\": true");
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(readTestFile(paths::join({from, "saves", "save.dat"})), "save")
      << "recycled: " << ::testing::PrintToString(recycled);
  for (const std::string& r : recycled) EXPECT_FALSE(paths::samePath(r, from)) << r;
}

// The product's folder, mounted from a folder inside its noted copy, is no source beside the
// copy: recycled as what is left of it, it takes that part of the copy along.
TEST_F(Migrate, JournalEntryNotingACopyThatHoldsTheProductsFolderUnderASecondName) {
  std::string from = d / "games/VEKO-AI";
  std::string to = paths::join({apps(), "VEKO-AI"});
  config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
  cutShortRun();
  writeTestFile(paths::join({to, "VEKO.exe"}), "ai");
  writeTestFile(paths::join({to, "inner", "VEKO.exe"}), "ai");
  ASSERT_FALSE(files::mkdirAll(d / "games"));
  testing::SecondName mount(paths::join({to, "inner"}), from);
  if (mount.path().empty()) GTEST_SKIP() << "this process may not mount a folder under a second name";
  journal(from, to, ", \"copied\": true");
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(readTestFile(paths::join({to, "inner", "VEKO.exe"})), "ai");
  for (const std::string& r : recycled) EXPECT_FALSE(paths::samePath(r, from)) << r;
}
#endif

// An entry names a product's move while something stands at its place and another folder
// under the copy's side name: the entry vouches for what stands at the place, not for the
// side-name folder, which may hold the product's only whole copy (an older build that wrote
// no "copied", or a copy that never took its name). That folder must be named for the user,
// and a shortcut into it must keep leading to a file.
TEST_F(Migrate, SideNameFolderGoesUnreportedWhileSomethingStandsAtItsPlace) {
  struct Case {
    const char* name;
    bool sourceLeft;     // what is left of the product's folder, all of it held at its place
    std::string copied;  // the rest of the entry
  } cases[] = {
      {"missing product, entry of an older build silent on the copy", false, ""},
      {"missing product, entry noting the copy whole", false, ", \"copied\": true"},
      {"what is left of the source, entry noting the copy whole", true, ", \"copied\": true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene();
    std::string from = d / "games/VEKO-AI";
    std::string to = paths::join({apps(), "VEKO-AI"});
    std::string part = to + ".setup-part";
    config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
    cutShortRun();  // installs the new launcher; the product is not there
    writeTestFile(paths::join({to, "VEKO.exe"}), "ai");
    if (c.sourceLeft) writeTestFile(paths::join({from, "VEKO.exe"}), "ai");
    writeTestFile(paths::join({part, "VEKO.exe"}), "ai");
    writeTestFile(paths::join({part, "save.dat"}), "the only save");
    shortcut("save.lnk", paths::join({part, "save.dat"}));
    journal(from, to, c.copied);
    auto got = run();
    ASSERT_FALSE(got.err) << got.err.message();
    EXPECT_TRUE(keptSomewhere(d.path(), "the only save"));
    EXPECT_NE(std::find(got.value.begin(), got.value.end(), "VEKO(AI) " + part), got.value.end())
        << "the result lists " << ::testing::PrintToString(got.value) << "; the entry names " << productEntry();
    for (const auto& [lnk, target] : written)
      EXPECT_TRUE(paths::fileExists(target)) << lnk << " now leads to " << target << ", where nothing is";
  }
}

// A product folder that holds the new root stays, whatever the journal says of it: sending
// what is left of it to the recycle bin would take the new launcher, its configuration and
// the apps folder along.
TEST_F(Migrate, LeftoverOfANotedCopyIsRecycledWithTheNewRootInside) {
  std::string from = d / "games/VEKO-AI";
  root = paths::join({from, "VEKO"});
  std::string to = paths::join({apps(), "VEKO-AI"});
  writeTestFile(paths::join({from, "VEKO.exe"}), "ai");
  config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
  cutShortRun();
  ASSERT_EQ(readTestFile(paths::join({from, "VEKO.exe"})), "ai") << "the product stayed";
  // A link the user made so that the product is found under the new apps folder too.
  ASSERT_FALSE(files::mkdirAll(apps()));
  testing::FolderLink link(from, to);
  journal(from, to, ", \"copied\": true");
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(readTestFile(inLauncher("VEKO-Launcher.exe")), "new exe") << "recycled: " << ::testing::PrintToString(recycled);
  EXPECT_EQ(readTestFile(paths::join({from, "VEKO.exe"})), "ai");
}

// Once the source of a whole copy across drives went to the recycle bin, the copy is the
// product even when it cannot take its final name (under Windows a file in it held open, by
// a virus scanner for one; here a file standing at that name): the product's entry must not
// name the folder that went.
TEST_F(Migrate, CopyThatCannotTakeItsNameAfterItsSourceWentLeavesTheEntryAtTheGoneSource) {
  OtherVolume drive(d);
  if (drive.path().empty()) GTEST_SKIP() << "no second file system reachable from the temporary folder";
  otherVolume = drive.path();
  std::string from = paths::join({drive.path(), "VEKO-AI"});
  std::string to = paths::join({apps(), "VEKO-AI"});
  writeTestFile(paths::join({from, "VEKO.exe"}), "ai");
  config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
  migrateOps o = ops();
  auto recycle = o.recycle;
  o.recycle = [&](const std::string& p) {
    Error err = recycle(p);
    if (paths::samePath(p, from)) writeTestFile(to, "in the way of the rename");
    return err;
  };
  auto got = runMigrate(server.cfg(), *client, old, [](const std::string&, int64_t, int64_t) {}, root, o);
  ASSERT_FALSE(got.err) << got.err.message();
  ASSERT_FALSE(paths::dirExists(from)) << "the source went to the recycle bin";
  if (!paths::dirExists(to + ".setup-part") && paths::dirExists(to))
    GTEST_SKIP() << "here a rename puts a folder in the place of a file, so the file does not stand in its way";
  ASSERT_EQ(readTestFile(paths::join({to + ".setup-part", "VEKO.exe"})), "ai") << "the whole copy waits";
  std::string named = productEntry();
  ASSERT_FALSE(named.empty());
  EXPECT_FALSE(paths::samePath(named, from)) << "the entry names the folder that went to the recycle bin";
  EXPECT_TRUE(paths::samePath(named, to + ".setup-part")) << named;
  EXPECT_NE(std::find(got.value.begin(), got.value.end(), "VEKO(AI) " + to + ".setup-part"), got.value.end())
      << "the user is not told where the copy is";
}

// A product folder written with a final "." element is the folder itself to Windows, and is
// judged so when deciding whether it may move; its destination must be judged on the same
// name, or the product folder takes the place of the new apps folder itself.
TEST_F(Migrate, ProductFolderEndingInADotElementBecomesTheAppsFolder) {
  for (const char* ending : {"\\.", "\\.\\"}) {
    SCOPED_TRACE(ending);
    scene();
    std::string from = d / "games/VEKO-AI";
    writeTestFile(paths::join({from, "VEKO.exe"}), "ai");
    config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from + ending) +
           "}}}");
    auto got = run();
    ASSERT_FALSE(got.err) << got.err.message();
    EXPECT_FALSE(paths::fileExists(paths::join({apps(), "VEKO.exe"}))) << "the product's files lie loose in the apps folder";
    EXPECT_TRUE(paths::fileExists(paths::join({from, "VEKO.exe"})) ||
                paths::fileExists(paths::join({apps(), "VEKO-AI", "VEKO.exe"})))
        << "the product is neither where it was nor where its entry now says";
  }
}

// The whole copy that could not take its name is the product under its side name. The run
// that left it so is followed by another (the old launcher folder stayed, as after a run
// killed before it went) while the copy still cannot take its name: the configuration must
// not go back to naming the source, which is in the recycle bin.
TEST_F(Migrate, RerunAfterACopyThatCannotTakeItsNameNamesTheGoneSourceAgain) {
  OtherVolume drive(d);
  if (drive.path().empty()) GTEST_SKIP() << "no second file system reachable from the temporary folder";
  otherVolume = drive.path();
  std::string from = paths::join({drive.path(), "VEKO-AI"});
  std::string to = paths::join({apps(), "VEKO-AI"});
  writeTestFile(paths::join({from, "VEKO.exe"}), "ai");
  config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
  recycleRefuses = {old};
  migrateOps o = ops();
  auto recycle = o.recycle;
  o.recycle = [&](const std::string& p) {
    Error err = recycle(p);
    if (paths::samePath(p, from)) writeTestFile(to, "in the way of the rename");
    return err;
  };
  auto first = runMigrate(server.cfg(), *client, old, [](const std::string&, int64_t, int64_t) {}, root, o);
  ASSERT_FALSE(first.err) << first.err.message();
  ASSERT_FALSE(paths::dirExists(from)) << "the source went to the recycle bin";
  if (!paths::dirExists(to + ".setup-part") && paths::dirExists(to))
    GTEST_SKIP() << "here a rename puts a folder in the place of a file, so the file does not stand in its way";
  ASSERT_TRUE(paths::fileExists(inOld("VEKO-Launcher.exe")));

  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  ASSERT_EQ(readTestFile(paths::join({to + ".setup-part", "VEKO.exe"})), "ai") << "the whole copy waits";
  std::string named = productEntry();
  ASSERT_FALSE(named.empty());
  EXPECT_FALSE(paths::samePath(named, from)) << "the entry names the folder that went to the recycle bin";
  EXPECT_TRUE(paths::samePath(named, to + ".setup-part")) << named;
}

// The run that leaves the product under its copy's side name points the product's shortcuts
// there. A rerun (the old launcher folder stayed) that finds the copy free gives it its
// name; the shortcuts must follow it, not lead into the side name that is gone.
TEST_F(Migrate, RerunThatGivesTheCopyItsNameLeavesShortcutsInTheGoneSideName) {
  OtherVolume drive(d);
  if (drive.path().empty()) GTEST_SKIP() << "no second file system reachable from the temporary folder";
  otherVolume = drive.path();
  std::string from = paths::join({drive.path(), "VEKO-AI"});
  std::string to = paths::join({apps(), "VEKO-AI"});
  std::string part = to + ".setup-part";
  writeTestFile(paths::join({from, "VEKO.exe"}), "ai");
  shortcut("ai.lnk", paths::join({from, "VEKO.exe"}));
  config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
  recycleRefuses = {old};
  migrateOps o = ops();
  auto recycle = o.recycle;
  o.recycle = [&](const std::string& p) {
    Error err = recycle(p);
    if (paths::samePath(p, from)) writeTestFile(to, "in the way of the rename");
    return err;
  };
  auto first = runMigrate(server.cfg(), *client, old, [](const std::string&, int64_t, int64_t) {}, root, o);
  ASSERT_FALSE(first.err) << first.err.message();
  if (!paths::dirExists(part) && paths::dirExists(to))
    GTEST_SKIP() << "here a rename puts a folder in the place of a file, so the file does not stand in its way";
  ASSERT_EQ(written, (Pairs{{"ai.lnk", paths::join({part, "VEKO.exe"})}}));
  lnkTargets["ai.lnk"] = written.front().second;  // the shortcut now leads there
  written.clear();

  // The file in the way is gone at the rerun.
  ASSERT_FALSE(files::remove(to));
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  ASSERT_EQ(readTestFile(paths::join({to, "VEKO.exe"})), "ai") << "the copy took its name";
  ASSERT_FALSE(paths::dirExists(part));
  EXPECT_EQ(written, (Pairs{{"ai.lnk", paths::join({to, "VEKO.exe"})}})) << "the shortcut leads into the gone side name";
}

// A folder that can be neither renamed nor recycled while it lives, as a folder with a file
// held open is under Windows (here the file system's immutable flag, where it can be set).
class HeldFolder {
 public:
  explicit HeldFolder(const std::string& dir) : dir_(dir) { held_ = flag(true); }
  ~HeldFolder() { release(); }
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  bool held() const { return held_; }
  void release() {
    if (held_) flag(false);
    held_ = false;
  }

 private:
  bool flag(bool on) {
#ifdef __linux__
    std::string native = dir_;
    std::replace(native.begin(), native.end(), '\\', '/');
    int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
#else
    (void)on;
    return false;
#endif
  }
  std::string dir_;
  bool held_ = false;
};

// A run killed while the source of a whole copy across drives was going leaves the whole
// copy under its side name, the journal noting it whole. When the rerun finds that copy
// held (it can take neither its name nor go to the recycle bin), the journal must go on
// saying the copy is whole: a third run, once the copy is free, must not take it for a copy
// cut short and delete it outright.
TEST_F(Migrate, HeldWholeCopyIsNotedAsCutShortAndDeletedOutrightByTheNextRun) {
  OtherVolume drive(d);
  if (drive.path().empty()) GTEST_SKIP() << "no second file system reachable from the temporary folder";
  otherVolume = drive.path();
  std::string from = paths::join({drive.path(), "VEKO-AI"});
  std::string to = paths::join({apps(), "VEKO-AI"});
  std::string part = to + ".setup-part";
  writeTestFile(paths::join({from, "a.dat"}), "gone from the source");
  writeTestFile(paths::join({from, "b.dat"}), "still in the source");
  config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
  cutShortRun();
  ASSERT_NE(readTestFile(inLauncher("data/setup-migrate.json")).find("\"copied\": true"), std::string::npos);
  ASSERT_FALSE(files::rename(to, part));
  writeTestFile(paths::join({from, "b.dat"}), "still in the source");

  // The second run finds the whole copy held.
  HeldFolder held(part);
  if (!held.held()) GTEST_SKIP() << "no way here to hold a folder against rename";
  recycleRefuses = {old};
  auto second = run();
  ASSERT_FALSE(second.err) << second.err.message();
  held.release();
  ASSERT_EQ(readTestFile(paths::join({part, "a.dat"})), "gone from the source") << "the whole copy waits";
  EXPECT_NE(readTestFile(inLauncher("data/setup-migrate.json")).find("\"copied\": true"), std::string::npos)
      << readTestFile(inLauncher("data/setup-migrate.json"));

  // The third run finds it free.
  recycleRefuses.clear();
  recycled.clear();
  auto third = run();
  ASSERT_FALSE(third.err) << third.err.message();
  EXPECT_TRUE(keptSomewhere(d.path(), "gone from the source")) << "the only whole copy was deleted outright";
}

// The source of a whole copy across drives that goes only in part (one of its files is in
// use) is no longer the product; the configuration must not name it while the whole copy
// waits under the new apps folder.
TEST_F(Migrate, SourceThatWentInPartLeavesTheProductAtItsWholeCopy) {
  OtherVolume drive(d);
  if (drive.path().empty()) GTEST_SKIP() << "no second file system reachable from the temporary folder";
  std::string from = paths::join({drive.path(), "VEKO-AI"});
  std::string to = paths::join({apps(), "VEKO-AI"});
  writeTestFile(paths::join({from, "a.dat"}), "went with the part that was recycled");
  writeTestFile(paths::join({from, "b.dat"}), "in use");
  config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
  recycleBreaksOff = {{from, "a.dat"}};
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  ASSERT_EQ(readTestFile(paths::join({to, "a.dat"})), "went with the part that was recycled");
  ASSERT_FALSE(paths::fileExists(paths::join({from, "a.dat"})));
  std::string named = productEntry();
  ASSERT_FALSE(named.empty());
  EXPECT_EQ(named, to) << "the product is named at its broken source";
  EXPECT_EQ(got.value, std::vector<std::string>{"VEKO(AI) " + from}) << "what is left of the source is the user's";
}

// A run killed while the source of a whole copy across drives was going leaves the copy,
// noted whole, and part of the source. Before the rerun the product may still run from
// what is left of its source (its shortcuts still lead there) and write to it. The files
// that went from the source are then only in the copy: the product's entry must not name
// the source without the user being told where the copy is.
TEST_F(Migrate, ChangedRestOfTheSourceLeavesTheEntryThereAndTheWholeCopyUntold) {
  OtherVolume drive(d);
  if (drive.path().empty()) GTEST_SKIP() << "no second file system reachable from the temporary folder";
  struct Case {
    const char* name;
    std::string file;  // written into what is left of the source before the rerun
    std::string bytes;
  } cases[] = {
      {"a file left there grew", "b.dat", "still in the source, and played since"},
      {"a new file", "c.dat", "a save made since"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string from, to;
    killedWhileTheSourceWent(drive.path(), from, to);
    writeTestFile(paths::join({from, c.file}), c.bytes);
    auto got = run();
    ASSERT_FALSE(got.err) << got.err.message();
    std::string named = productEntry();
    ASSERT_FALSE(named.empty());
    std::string whole;  // the folder that now holds the file that went from the source
    for (const std::string& dir : {to, to + ".setup-part"})
      if (paths::fileExists(paths::join({dir, "a.dat"}))) whole = dir;
    ASSERT_FALSE(whole.empty()) << "the copy is gone";
    bool told = std::find(got.value.begin(), got.value.end(), "VEKO(AI) " + whole) != got.value.end();
    EXPECT_TRUE(paths::fileExists(paths::join({named, "a.dat"})) || told)
        << "the entry names " << named << ", which misses a.dat, and the result lists "
        << ::testing::PrintToString(got.value) << ", not " << whole;
  }
}

// The copy is whole once it is made, whatever becomes of the source: the product is at the
// copy, and the source that stays is the user's to deal with.
TEST_F(Migrate, CrossDriveMoveWhoseSourceCannotBeRecycledEndsAtItsWholeCopy) {
  OtherVolume drive(d);
  if (drive.path().empty()) GTEST_SKIP() << "no second file system reachable from the temporary folder";
  std::string from = paths::join({drive.path(), "3406"});
  writeTestFile(paths::join({from, "game.exe"}), "3406");
  writeTestFile(paths::join({from, "save", "slot1.dat"}), "slot");
  config("{\"products\": {\"3406联动\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
  shortcut("game.lnk", paths::join({from, "game.exe"}));
  recycleRefuses = {from};
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.value, std::vector<std::string>{"3406联动 " + from});
  EXPECT_EQ(readTestFile(paths::join({from, "save", "slot1.dat"})), "slot") << "the source stays";
  EXPECT_EQ(readTestFile(paths::join({apps(), "3406", "save", "slot1.dat"})), "slot") << "the copy stays";
  EXPECT_EQ(readTestFile(inLauncher("data/config.json")),
            "{\n  \"installDir\": " + jsonText(apps()) + ",\n  \"products\": {\n    \"3406联动\": {\n"
            "      \"installedVer\": \"1\"\n    }\n  }\n}");
  EXPECT_EQ(written, (Pairs{{"game.lnk", paths::join({apps(), "3406", "game.exe"})}}));
  EXPECT_EQ(recycled, cleaned({from, old}));
}

TEST_F(Migrate, RunningProductStopsAfterInstallAndDataCopy) {
  std::string games = d / "games";
  writeTestFile(paths::join({games, "VEKO-AI", "VEKO.exe"}), "ai");
  writeTestFile(paths::join({games, "3406", "game.exe"}), "3406");
  const std::string text = "{\"installDir\": " + jsonText(games) +
                           ", \"products\": {\"3406联动\": {\"installedVer\": \"1\"}, \"VEKO(AI)\": "
                           "{\"installedVer\": \"1\"}}}";
  config(text);
  runningNow = {{"VEKO.exe", paths::join({games, "VEKO-AI"})}};
  auto got = run();
  EXPECT_TRUE(got.err.is(kinds::running));
  EXPECT_EQ(got.err.message(), kinds::running.message() + "：VEKO.exe");
  EXPECT_TRUE(got.value.empty());
  expectNewLauncher();
  EXPECT_EQ(readTestFile(inLauncher("data/config.json")), text) << "the copy, not yet rewritten";
  EXPECT_TRUE(paths::dirExists(paths::join({games, "3406"})));
  EXPECT_EQ(readTestFile(inOld("VEKO-Launcher.exe")), "old exe");
  EXPECT_TRUE(recycled.empty());

  runningNow.clear();
  got = run();
  ASSERT_FALSE(got.err) << "a second run updates the launcher it installed: " << got.err.message();
  EXPECT_EQ(readTestFile(inLauncher("VEKO-Launcher.exe")), "new exe");
  EXPECT_EQ(readTestFile(paths::join({apps(), "VEKO-AI", "VEKO.exe"})), "ai");
  EXPECT_EQ(readTestFile(paths::join({apps(), "3406", "game.exe"})), "3406");
}

TEST_F(Migrate, RefusalsComeBeforeAnythingIsWritten) {
  std::unique_ptr<testing::FolderLink> link;
  std::unique_ptr<testing::SecondName> second;
  struct Case {
    const char* name;
    std::function<void()> setUp;
    Error kind;           // the kind found on the error, if any
    std::string message;  // the whole message; empty to check the kind's message as a prefix
  } cases[] = {
      {"no launcher in the old folder", [&] { ASSERT_FALSE(files::remove(inOld("VEKO-Launcher.exe"))); },
       kinds::notlauncher, kinds::notlauncher.message()},
      {"an old folder that is not absolute", [&] { old = "VEKO-Launcher-old"; }, kinds::notlauncher,
       kinds::notlauncher.message()},
      {"the old launcher runs", [&] { runningNow = {{"VEKO-Launcher.exe", old}}; }, kinds::running,
       kinds::running.message() + "：VEKO-Launcher.exe"},
      {"an invalid configuration", [&] { config("[1]"); }, kinds::badconfig, ""},
      {"a configuration whose rewrite would pass 64 MiB",
       [&] { config("{\"a\":" + std::string(9999, '[') + std::string(9999, ']') + "}"); }, kinds::badconfig, ""},
      {"an empty root", [&] { root = ""; }, kinds::notabs, kinds::notabs.message()},
      {"a relative root", [&] { root = "games\\VEKO"; }, kinds::notabs, kinds::notabs.message()},
      {"a protected root", [&] { root = "C:\\Program Files\\VEKO"; }, kinds::protected_,
       kinds::protected_.message()},
      {"a drive root", [&] { root = "D:\\"; }, kinds::driveroot, kinds::driveroot.message()},
      {"a root Windows takes for a stream", [&] { root = "D:\\VEKO:"; }, kinds::pathchars,
       kinds::pathchars.message()},
      {"a root that names a device", [&] { root = "D:\\VEKO\\con"; }, kinds::notabs, kinds::notabs.message()},
      {"the old folder is the new launcher folder",
       [&] {
         old = launcher();
         makeOld(old);
       },
       Error{}, "旧启动器目录就是新的启动器目录或在它里面，没法搬家"},
      {"the old folder lies inside the new launcher folder",
       [&] {
         old = paths::join({launcher(), "old"});
         makeOld(old);
       },
       Error{}, "旧启动器目录就是新的启动器目录或在它里面，没法搬家"},
      {"the root is the old folder", [&] { root = old; }, Error{}, "新的总目录在旧启动器目录里面，没法搬家"},
      {"the root lies inside the old folder", [&] { root = inOld("New"); }, Error{},
       "新的总目录在旧启动器目录里面，没法搬家"},
      // Names that only the file system tells apart: copying the data folder onto itself
      // emptied every file of it, and the launcher itself went as the old one.
      {"the old folder is the new launcher folder through a link",
       [&] {
         makeOld(launcher());
         link = std::make_unique<testing::FolderLink>(root, d / "alias");
         old = paths::join({d / "alias", "Launcher"});
       },
       Error{}, "旧启动器目录就是新的启动器目录或在它里面，没法搬家"},
      {"the old folder is the new launcher folder under a second drive or mount",
       [&] {
         makeOld(launcher());
         second = std::make_unique<testing::SecondName>(root, d / "mnt");
         old = paths::join({second->path(), "Launcher"});
       },
       Error{}, "旧启动器目录就是新的启动器目录或在它里面，没法搬家"},
      {"the root lies inside the old folder through a link",
       [&] {
         link = std::make_unique<testing::FolderLink>(old, d / "alias");
         root = paths::join({d / "alias", "New"});
       },
       Error{}, "新的总目录在旧启动器目录里面，没法搬家"},
  };
  const std::string defaultOld = old, defaultRoot = root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Second names go before the scene is laid out again, which would empty through them.
    second.reset();
    link.reset();
    old = defaultOld;
    root = defaultRoot;
    scene();
    config("{\"products\": {}}");
    c.setUp();
    if (second && second->path().empty()) {
      std::cout << "skipped: " << c.name << ": this process may not make a second name for a folder\n";
      continue;
    }
    auto before = testing::treeOf(d.path());
    auto got = run();
    ASSERT_TRUE(got.err);
    if (c.kind) {
      EXPECT_TRUE(got.err.is(c.kind)) << got.err.message();
    } else {
      EXPECT_EQ(codeFor(got.err), "unknown") << got.err.message();
    }
    if (c.message.empty()) {
      EXPECT_EQ(got.err.message().rfind(c.kind.message(), 0), 0u) << got.err.message();
    } else {
      EXPECT_EQ(got.err.message(), c.message);
    }
    EXPECT_TRUE(got.value.empty());
    EXPECT_EQ(testing::treeOf(d.path()), before) << "nothing written";
    EXPECT_TRUE(server.requests().empty()) << "no update check";
    EXPECT_TRUE(recycled.empty());
  }
  second.reset();
  link.reset();
}

TEST_F(Migrate, ConfigurationErrorsKeepTheirMeaning) {
  // A configuration that is not a JSON object.
  config("{\"products\": ");
  auto got = run();
  EXPECT_TRUE(got.err.is(kinds::badconfig));
  const std::string tail = "，没法搬家；可以先选「修复」";
  ASSERT_GE(got.err.message().size(), tail.size());
  EXPECT_EQ(got.err.message().substr(got.err.message().size() - tail.size()), tail) << got.err.message();

  // A configuration that cannot be read for another reason than absence: its error, no kind.
  ASSERT_FALSE(files::remove(inOld("data/config.json")));
  ASSERT_FALSE(files::mkdirAll(inOld("data/config.json")));
  got = run();
  ASSERT_TRUE(got.err);
  EXPECT_EQ(codeFor(got.err), "unknown") << got.err.message();
  EXPECT_TRUE(got.err.isPathError()) << got.err.message();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Migrate, InstallErrorsComeBackUnchanged) {
  freeBytes = 10;
  auto got = run();
  EXPECT_TRUE(got.err.is(kinds::diskspace)) << got.err.message();
  EXPECT_TRUE(got.value.empty());
  EXPECT_EQ(readTestFile(inOld("VEKO-Launcher.exe")), "old exe");
  EXPECT_TRUE(recycled.empty());
}

TEST_F(Migrate, ProductFoldersThatAreNotAbsoluteAreLeftToTheUser) {
  struct Case {
    const char* name;
    bool downloadsKnown;
    std::string product;  // the entry of 3406联动
    std::string manual;
    std::string entryAfter;  // the entry's members in the new configuration
  } cases[] = {
      {"no software folder and no downloads folder", false, "{\"installedVer\": \"1\"}", "3406联动 3406",
       "      \"installedVer\": \"1\"\n"},
      {"a relative folder of its own", true, "{\"installedVer\": \"1\", \"installDir\": \"games\\\\3406\"}",
       "3406联动 games\\3406", "      \"installedVer\": \"1\",\n      \"installDir\": \"games\\\\3406\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scene();
    downloadsKnown = c.downloadsKnown;
    config("{\"products\": {\"3406联动\": " + c.product + "}}");
    auto got = run();
    ASSERT_FALSE(got.err) << got.err.message();
    EXPECT_EQ(got.value, std::vector<std::string>{c.manual});
    EXPECT_EQ(readTestFile(inLauncher("data/config.json")),
              "{\n  \"installDir\": " + jsonText(apps()) + ",\n  \"products\": {\n    \"3406联动\": {\n" +
                  c.entryAfter + "    }\n  }\n}")
        << "the entry keeps what the old configuration wrote";
  }
}

TEST_F(Migrate, ShortcutIntoAProductMovedOutOfTheOldFolderFollowsTheProduct) {
  std::string inside = inOld("3406");
  writeTestFile(paths::join({inside, "game.exe"}), "3406");
  config("{\"products\": {\"3406联动\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(inside) + "}}}");
  shortcut("game.lnk", paths::join({inside, "game.exe"}));
  shortcut("launcher.lnk", inOld("VEKO-Launcher.exe"));
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_TRUE(got.value.empty());
  EXPECT_EQ(readTestFile(paths::join({apps(), "3406", "game.exe"})), "3406");
  EXPECT_EQ(written, (Pairs{{"game.lnk", paths::join({apps(), "3406", "game.exe"})},
                            {"launcher.lnk", inLauncher("VEKO-Launcher.exe")}}));
  EXPECT_EQ(recycled, std::vector<std::string>{paths::clean(old)}) << "with the product gone, the folder goes whole";
}

// A shortcut that could not be repointed, and a desktop whose shortcuts could not be read at
// all (PowerShell missing, refused or silent), are told as manual items naming what to fix.
TEST_F(Migrate, ShortcutsThatCouldNotBeRepointedAreManualItems) {
  std::string inside = inOld("3406");
  writeTestFile(paths::join({inside, "game.exe"}), "3406");
  config("{\"products\": {\"3406联动\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(inside) + "}}}");
  shortcut("game.lnk", paths::join({inside, "game.exe"}));
  writeFailure = Error::make("powershell.exe 退出码 1");
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  const std::string to = paths::join({apps(), "3406", "game.exe"});
  EXPECT_EQ(got.value, std::vector<std::string>{"快捷方式 " + paths::join({desktop, "game.lnk"}) + " 没能改指向 " +
                                                to + "，请手动修改（powershell.exe 退出码 1）"});
}

TEST_F(Migrate, DesktopThatCouldNotBeReadIsAManualItem) {
  shortcut("game.lnk", inOld("VEKO-Launcher.exe"));
  readFailure = Error::make("PowerShell 没有读出快捷方式，可能受系统策略限制");
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.value, std::vector<std::string>{
                           "桌面上的快捷方式没法读取，请手动检查（PowerShell 没有读出快捷方式，可能受系统策略限制）"});
  EXPECT_TRUE(written.empty());
}

TEST_F(Migrate, ShortcutIntoANestedProductFollowsTheInnermostMove) {
  std::string outer = d / "games/3406";
  std::string inner = paths::join({outer, "VEKO-AI"});
  writeTestFile(paths::join({outer, "game.exe"}), "3406");
  writeTestFile(paths::join({inner, "VEKO.exe"}), "ai");
  config("{\"products\": {\"3406联动\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(outer) +
         "}, \"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(inner) + "}}}");
  shortcut("ai.lnk", paths::join({inner, "VEKO.exe"}));
  shortcut("game.lnk", paths::join({outer, "game.exe"}));
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(readTestFile(paths::join({apps(), "VEKO-AI", "VEKO.exe"})), "ai");
  EXPECT_EQ(written, (Pairs{{"ai.lnk", paths::join({apps(), "VEKO-AI", "VEKO.exe"})},
                            {"game.lnk", paths::join({apps(), "3406", "game.exe"})}}));
}

// Only what the new launcher has is found under the new launcher folder; a shortcut to
// anything else in the old folder would point at nothing there.
TEST_F(Migrate, ShortcutIntoTheOldFolderFollowsOnlyWhatTheNewLauncherHas) {
  std::string staying = inOld("Games/Tally");
  writeTestFile(paths::join({staying, "MossTally.exe"}), "moss");
  writeTestFile(inOld("mysaves/save.txt"), "mine");
  writeTestFile(inOld("data/notes.txt"), "notes");
  config("{\"products\": {\"MOSS SIFTER\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(staying) + "}}}");
  shortcut("moss.lnk", paths::join({staying, "MossTally.exe"}));
  shortcut("save.lnk", inOld("mysaves/save.txt"));
  shortcut("notes.lnk", inOld("data/notes.txt"));
  shortcut("launcher.lnk", inOld("VEKO-Launcher.exe"));
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.value, std::vector<std::string>{"MOSS SIFTER " + staying});
  EXPECT_EQ(written, (Pairs{{"launcher.lnk", inLauncher("VEKO-Launcher.exe")},
                            {"notes.lnk", inLauncher("data/notes.txt")}}));
  EXPECT_EQ(readTestFile(paths::join({staying, "MossTally.exe"})), "moss");
  EXPECT_EQ(readTestFile(inOld("mysaves/save.txt")), "mine");
}

TEST_F(Migrate, OldEntryHoldingALinkStaysAndTheUserIsTold) {
  std::string pictures = d / "MyPictures";
  writeTestFile(paths::join({pictures, "holiday.jpg"}), "jpg");
  writeTestFile(inOld("resources/ui.pak"), "ui");
  testing::FolderLink link(pictures, inOld("resources/pictures"));
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.value, std::vector<std::string>{"旧启动器 " + inOld("resources") + "（是链接或里面有链接，请手动处理）"});
  EXPECT_EQ(readTestFile(inOld("resources/ui.pak")), "ui");
  EXPECT_EQ(readTestFile(paths::join({pictures, "holiday.jpg"})), "jpg");
}

// A migration into a root whose launcher is already in use replaced its settings and
// accounts with the old launcher's, with no copy of them left. Each replaced file is backed
// up first and named in the result; a rerun of that migration backs up nothing again.
TEST_F(Migrate, DataOfTheLauncherAlreadyAtTheRootIsBackedUpBeforeItIsReplaced) {
  writeTestFile(inLauncher("VEKO-Launcher.exe"), "installed exe");
  writeTestFile(inLauncher("data/config.json"), "{\"products\": {\"3406联动\": {\"installedVer\": \"1\"}}}");
  writeTestFile(inLauncher("data/accounts.json"), "new accounts");
  writeTestFile(inLauncher("data/only-new.txt"), "mine");
  writeTestFile(inOld("data/accounts.json"), "old accounts");
  config("{\"products\": {}}");
  auto got = runKilledAtTheOldLauncher();  // for the rerun below
  ASSERT_TRUE(got.err.is(kinds::filesystem)) << got.err.message();
  EXPECT_EQ(readTestFile(inLauncher("data/accounts.json")), "old accounts");
  EXPECT_EQ(readTestFile(inLauncher("data/only-new.txt")), "mine");
  auto accounts = backupsOf("accounts.json");
  auto configs = backupsOf("config.json");
  ASSERT_EQ(accounts.size(), 1u);
  ASSERT_EQ(configs.size(), 1u);
  EXPECT_EQ(readTestFile(accounts[0]), "new accounts");
  EXPECT_NE(readTestFile(configs[0]).find("3406"), std::string::npos);
  for (const std::string& b : {accounts[0], configs[0]})
    EXPECT_NE(std::find(got.value.begin(), got.value.end(), "新启动器原有数据的备份 " + b), got.value.end())
        << ::testing::PrintToString(got.value);
  auto again = run();
  ASSERT_FALSE(again.err) << again.err.message();
  EXPECT_EQ(backupsOf("accounts.json").size(), 1u);
  EXPECT_EQ(backupsOf("config.json").size(), 1u) << ::testing::PrintToString(again.value);
}

// A journal outlives the migration that wrote it. An old launcher put back at the same place
// later (reinstalled, or restored from the recycle bin) and migrated again is no rerun of a
// run cut short: the new launcher's data, in use since, is the user's and must be backed up
// before the old launcher's replaces it.
TEST_F(Migrate, SecondMigrationFromTheSamePlaceBacksUpTheNewLaunchersData) {
  config("{\"products\": {}}");
  auto first = run();
  ASSERT_FALSE(first.err) << first.err.message();
  ASSERT_FALSE(paths::fileExists(inOld("VEKO-Launcher.exe")));  // the old launcher went
  writeTestFile(inLauncher("data/accounts.json"), "accounts made in the new launcher");
  makeOld(old);
  writeTestFile(inOld("data/accounts.json"), "old accounts");
  config("{\"products\": {}}");
  auto second = run();
  ASSERT_FALSE(second.err) << second.err.message();
  expectOneAccountsBackup("accounts made in the new launcher");
}

// The journal of a finished migration from another old launcher, on a drive that is gone now
// (here a loop of links: nothing the file system can find), names no rerun of this one.
TEST_F(Migrate, JournalOfAnOldFolderThatCannotBeFoundStillBacksUpTheNewLaunchersData) {
  writeTestFile(inLauncher("VEKO-Launcher.exe"), "installed exe");
  writeTestFile(inLauncher("data/accounts.json"), "new accounts");
  testing::FolderLink loop(d / "loop", d / "loop");
  writeTestFile(inLauncher("data/setup-migrate.json"),
                "{\"old\": " + jsonText(d / "loop/VEKO-Launcher-old") + ", \"moves\": {}}");
  writeTestFile(inOld("data/accounts.json"), "old accounts");
  config("{\"products\": {}}");
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  expectOneAccountsBackup("new accounts");
}

// The backups are made before the data copy; a copy that then fails (a file in use, a full
// disk) must still leave the user told where the new launcher's own data went, by the failure
// or by the run that finishes the migration.
TEST_F(Migrate, BackupsMadeBeforeAFailedDataCopyAreReportedByTheRunThatFinishes) {
  writeTestFile(inLauncher("VEKO-Launcher.exe"), "installed exe");
  writeTestFile(inLauncher("data/accounts.json"), "new accounts");
  ASSERT_FALSE(files::mkdirAll(inLauncher("data/zz-blocked/x")));  // a folder where the old launcher has a file
  writeTestFile(inOld("data/accounts.json"), "old accounts");
  writeTestFile(inOld("data/zz-blocked"), "old file");
  config("{\"products\": {}}");
  auto first = run();
  ASSERT_TRUE(first.err);
  std::vector<std::string> backups = backupsOf("accounts.json");
  std::string backup = backups.empty() ? "" : backups.back();
  ASSERT_FALSE(backup.empty());
  ASSERT_EQ(readTestFile(backup), "new accounts");
  ASSERT_FALSE(files::removeAll(inLauncher("data/zz-blocked")));
  auto again = run();
  ASSERT_FALSE(again.err) << again.err.message();
  bool told = first.err.message().find(backup) != std::string::npos;
  for (const std::string& item : again.value) told = told || item.find(backup) != std::string::npos;
  EXPECT_TRUE(told) << "failure: " << first.err.message() << "\nrerun: " << ::testing::PrintToString(again.value);
}

// A run cut short after the install's data fix-up wrote data\config.json, and before the
// migration went on, left the rerun taking that file for the user's own: it was backed up and
// reported as the new launcher's data, which the new launcher never had.
TEST_F(Migrate, RunCutShortAfterTheDataFixUpLeavesItsOwnFilesWithoutBackup) {
  config("{\"products\": {}}");
  {
    testing::FaultScope scope;
    scope.add(files::faults::Kind::accessDenied, files::faults::rename, recordPath(launcher()));
    ASSERT_TRUE(run().err);
  }
  ASSERT_TRUE(paths::fileExists(inLauncher("data/config.json")));
  auto again = run();
  ASSERT_FALSE(again.err) << again.err.message();
  EXPECT_EQ(again.value, std::vector<std::string>{});
  for (const auto& e : files::listDir(inLauncher("data")).value)
    EXPECT_EQ(e.name.find(".bak-setup-"), std::string::npos) << e.name;
}

// The journal names the backups before they are made. One that cannot be written (a scanner
// holds it) stops the run before anything of the user's moves; the run that finishes the
// migration backs the data up and says where it went.
TEST_F(Migrate, BackupsMadeBeforeTheJournalCouldBeWrittenAreReportedByTheFailureOrTheRerun) {
  writeTestFile(inLauncher("VEKO-Launcher.exe"), "installed exe");
  writeTestFile(inLauncher("data/accounts.json"), "new accounts");
  writeTestFile(inOld("data/accounts.json"), "old accounts");
  config("{\"products\": {}}");
  Result<std::vector<std::string>> first;
  {
    testing::FaultScope faults;
    faults.add(files::faults::Kind::sharing, files::faults::rename, inLauncher("data/setup-migrate.json"));
    first = run();
  }
  ASSERT_TRUE(first.err);
  auto again = run();
  ASSERT_FALSE(again.err) << again.err.message();
  std::vector<std::string> backups = backupsOf("accounts.json");
  std::string backup = backups.empty() ? "" : backups.back();
  ASSERT_FALSE(backup.empty()) << "the new launcher's accounts are nowhere";
  EXPECT_EQ(readTestFile(backup), "new accounts");
  bool told = first.err.message().find(backup) != std::string::npos;
  for (const std::string& item : first.value) told = told || item.find(backup) != std::string::npos;
  for (const std::string& item : again.value) told = told || item.find(backup) != std::string::npos;
  EXPECT_TRUE(told) << "failure: " << first.err.message() << " " << ::testing::PrintToString(first.value)
                    << "\nrerun: " << ::testing::PrintToString(again.value);
}

// A run killed among its backups (here the second cannot be made; the kill loses the run's
// answer) is followed by a rerun that makes the rest and names them all, the first one too.
TEST_F(Migrate, RerunAfterARunCutShortAmongItsBackupsMakesTheRestAndNamesThemAll) {
  writeTestFile(inLauncher("VEKO-Launcher.exe"), "installed exe");
  writeTestFile(inLauncher("data/accounts.json"), "new accounts");
  writeTestFile(inLauncher("data/zz.json"), "new zz");
  writeTestFile(inOld("data/accounts.json"), "old accounts");
  writeTestFile(inOld("data/zz.json"), "old zz");
  config("{\"products\": {}}");
  {
    testing::FaultScope faults;
    faults.add(files::faults::Kind::sharing, files::faults::rename, inLauncher("data/zz.json"));
    ASSERT_TRUE(run().err);
  }
  auto again = run();
  ASSERT_FALSE(again.err) << again.err.message();
  std::map<std::string, std::string> told;  // what each backup the rerun names holds
  for (const std::string& item : again.value)
    if (item.rfind("新启动器原有数据的备份 ", 0) == 0) {
      std::string path = item.substr(std::string("新启动器原有数据的备份 ").size());
      told[paths::lastElement(path).substr(0, paths::lastElement(path).find(".bak-setup-"))] = readTestFile(path);
    }
  EXPECT_EQ(told, (std::map<std::string, std::string>{{"accounts.json", "new accounts"}, {"zz.json", "new zz"}}))
      << ::testing::PrintToString(again.value);
  EXPECT_EQ(readTestFile(inLauncher("data/zz.json")), "old zz");
}

// A run killed when the journal's first write starts (acted out by leaving the run there)
// delivers no report; the rerun is then the only run that can tell the user where the new
// launcher's accounts went.
TEST_F(Migrate, BackupsOfARunKilledBeforeTheJournalNamedThemAreReportedByTheRerun) {
  writeTestFile(inLauncher("VEKO-Launcher.exe"), "installed exe");
  writeTestFile(inLauncher("data/accounts.json"), "new accounts");
  writeTestFile(inOld("data/accounts.json"), "old accounts");
  config("{\"products\": {}}");
  struct killed {};
  {
    testing::FaultScope faults;
    files::faults::setTrace([&](files::faults::Op op, const std::string& path) {
      if (op == files::faults::open && path.find("setup-migrate.json.setup-new") != std::string::npos) throw killed{};
    });
    EXPECT_THROW(run(), killed);
  }
  auto again = run();
  ASSERT_FALSE(again.err) << again.err.message();
  std::vector<std::string> backups = backupsOf("accounts.json");
  ASSERT_EQ(backups.size(), 1u) << "the new launcher's accounts are nowhere, or backed up twice";
  std::string backup = backups.front();
  EXPECT_EQ(readTestFile(backup), "new accounts");
  bool told = std::find(again.value.begin(), again.value.end(), "新启动器原有数据的备份 " + backup) != again.value.end();
  EXPECT_TRUE(told) << "rerun: " << ::testing::PrintToString(again.value)
                    << "\naccounts.json now: " << readTestFile(inLauncher("data/accounts.json"));
}

// A data file that holds the old launcher's bytes or only their beginning (a copy cut short
// by a kill, or an empty file) loses nothing to the copy: no backup of it is made or reported.
TEST_F(Migrate, DataFileHoldingTheBeginningOfTheOldOneNeedsNoBackup) {
  writeTestFile(inLauncher("VEKO-Launcher.exe"), "installed exe");
  writeTestFile(inLauncher("data/accounts.json"), "old acc");
  writeTestFile(inLauncher("data/empty.json"), "");
  writeTestFile(inLauncher("data/longer.json"), "old longer, and more");
  writeTestFile(inOld("data/accounts.json"), "old accounts");
  writeTestFile(inOld("data/empty.json"), "old empty");
  writeTestFile(inOld("data/longer.json"), "old longer");
  config("{\"products\": {}}");
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_TRUE(backupsOf("accounts.json").empty());
  EXPECT_TRUE(backupsOf("empty.json").empty());
  ASSERT_EQ(backupsOf("longer.json").size(), 1u) << "more than the old bytes is the user's";
  EXPECT_EQ(got.value, std::vector<std::string>{"新启动器原有数据的备份 " + backupsOf("longer.json")[0]});
  EXPECT_EQ(readTestFile(inLauncher("data/accounts.json")), "old accounts");
}

// An old launcher that could not go to the recycle bin (a drive without one, a file in use)
// stays, and the user may migrate it again much later, after using the new launcher. What
// the new launcher wrote since is the user's and must be backed up before the old launcher's
// data replaces it, as for any migration into a launcher in use.
TEST_F(Migrate, LaterMigrationOfAnOldLauncherThatCouldNotGoBacksUpWhatTheNewLauncherWroteSince) {
  writeTestFile(inOld("data/accounts.json"), "old accounts");
  config("{\"products\": {}}");
  recycleRefuses = {old};
  auto first = run();
  ASSERT_FALSE(first.err) << first.err.message();
  ASSERT_TRUE(paths::fileExists(inOld("VEKO-Launcher.exe")));
  recycleRefuses.clear();
  writeTestFile(inLauncher("data/accounts.json"), "accounts made in the new launcher");
  auto second = run();
  ASSERT_FALSE(second.err) << second.err.message();
  expectOneAccountsBackup("accounts made in the new launcher");
}

// A migration whose install step fails after the program files are placed (here the install
// record cannot be written) now leaves a journal that names this old folder as unfinished.
// The new launcher is there and the user may use it before migrating the old one again much
// later: what it wrote since is the user's and must be backed up before the old launcher's
// data replaces it, as it was when such a failure left no journal.
TEST_F(Migrate, LaterMigrationAfterAFailedInstallStepBacksUpWhatTheNewLauncherWroteSince) {
  writeTestFile(inOld("data/accounts.json"), "old accounts");
  config("{\"products\": {}}");
  {
    testing::FaultScope scope;
    scope.add(files::faults::Kind::accessDenied, files::faults::rename, recordPath(launcher()));
    ASSERT_TRUE(run().err);
  }
  ASSERT_TRUE(paths::fileExists(inLauncher("VEKO-Launcher.exe")));
  writeTestFile(inLauncher("data/accounts.json"), "accounts made in the new launcher");
  auto second = run();
  ASSERT_FALSE(second.err) << second.err.message();
  expectOneAccountsBackup("accounts made in the new launcher");
}

// The old launcher could not go to the recycle bin because a file in it was in use; the
// user closes what held it and runs the same migration again at once. The new launcher's
// data folder holds only what the first run wrote there (the old launcher's data and the
// configuration it rewrote): none of it is the new launcher's own, to be backed up and
// reported as such.
TEST_F(Migrate, ImmediateRetryAfterTheOldLauncherWasHeldBacksUpNothingOfTheFirstRuns) {
  writeTestFile(inOld("data/accounts.json"), "old accounts");
  config("{\"products\": {}}");
  recycleRefuses = {old};
  auto first = run();
  ASSERT_FALSE(first.err) << first.err.message();
  ASSERT_TRUE(paths::fileExists(inOld("VEKO-Launcher.exe")));
  recycleRefuses.clear();
  auto again = run();
  ASSERT_FALSE(again.err) << again.err.message();
  EXPECT_FALSE(paths::fileExists(inOld("VEKO-Launcher.exe")));
  std::vector<std::string> backups;
  for (const auto& e : files::listDir(inLauncher("data")).value)
    if (e.name.find(".bak-setup-") != std::string::npos) backups.push_back(e.name);
  EXPECT_EQ(backups, std::vector<std::string>{}) << "rerun: " << ::testing::PrintToString(again.value);
}

// A product folder that is a link leads to a folder that may be the user's own: renamed on
// the root's drive it went into the new apps folder, leaving the link dangling.
TEST_F(Migrate, ProductFolderThatIsALinkIsNeverMoved) {
  std::string mine = d / "MyGames/VEKO-AI";
  std::string from = d / "games/VEKO-AI";
  writeTestFile(paths::join({mine, "VEKO.exe"}), "ai");
  writeTestFile(paths::join({mine, "mine.txt"}), "mine");
  ASSERT_FALSE(files::mkdirAll(d / "games"));
  testing::FolderLink link(mine, from);
  config("{\"products\": {\"VEKO(AI)\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(from) + "}}}");
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.value, std::vector<std::string>{"VEKO(AI) " + from + "（是链接，请手动处理）"});
  EXPECT_EQ(readTestFile(paths::join({mine, "mine.txt"})), "mine");
  EXPECT_TRUE(files::lstat(from).value.isLink);
  EXPECT_TRUE(files::lstat(paths::join({apps(), "VEKO-AI"})).err.isNotExist());
  EXPECT_EQ(productEntry(), from);
  for (const std::string& r : recycled) EXPECT_FALSE(paths::samePath(r, from) || paths::samePath(r, mine)) << r;
}

TEST_F(Migrate, ProductFolderHoldingTheNewRootStays) {
  std::string product = d / "games/3406";
  writeTestFile(paths::join({product, "game.exe"}), "3406");
  root = paths::join({product, "VEKO"});
  config("{\"products\": {\"3406联动\": {\"installedVer\": \"1\", \"installDir\": " + jsonText(product) + "}}}");
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.value, std::vector<std::string>{"3406联动 " + product + "（里面有新的安装目录，请手动处理）"});
  EXPECT_EQ(readTestFile(paths::join({product, "game.exe"})), "3406");
  EXPECT_FALSE(paths::dirExists(apps()));
}

// Nothing that stays (a product that is not moved, the new root) is recycled or moved along
// with a folder around it; nested product folders are decided inner first.
TEST_F(Migrate, FoldersHoldingWhatStaysAreNotSweptUp) {
  struct Product {
    const char* key;
    std::string dir;
  };
  struct Case {
    const char* name;
    std::string oldDir;
    std::vector<Product> products;
    std::vector<std::string> takenDestinations;  // names already under the new apps folder
    std::vector<std::string> manual;
    std::vector<std::string> stayed;  // product folders still in place afterwards
    std::vector<std::string> movedTo;  // names under the new apps folder afterwards
  } cases[] = {
      {"a product that stays inside an own entry of the old folder",
       d / "Games/Old/Launcher",
       {{"3406联动", d / "Games/Old/Launcher/resources/3406"}},
       {"3406"},
       {"3406联动 " + (d / "Games/Old/Launcher/resources/3406"),
        "旧启动器 " + paths::clean(d / "Games/Old/Launcher/resources") + "（里面有没搬走的产品 3406联动，请手动处理）"},
       {d / "Games/Old/Launcher/resources/3406"},
       {}},
      {"a product left to the user inside the old folder",
       d / "Games/Old/Launcher",
       {{"MOSS SIFTER", d / "Games/Old/Launcher/resources/Other"}},
       {},
       {"MOSS SIFTER " + (d / "Games/Old/Launcher/resources/Other"),
        "旧启动器 " + paths::clean(d / "Games/Old/Launcher/resources") + "（里面有没搬走的产品 MOSS SIFTER，请手动处理）"},
       {d / "Games/Old/Launcher/resources/Other"},
       {}},
      {"a product folder holding a product that stays",
       d / "Games/Old/Launcher",
       {{"3406联动", d / "games/3406"}, {"VEKO(AI)", d / "games/3406/Other"}},
       {},
       {"VEKO(AI) " + (d / "games/3406/Other"),
        "3406联动 " + (d / "games/3406") + "（里面有没搬走的产品 VEKO(AI)，请手动处理）"},
       {d / "games/3406", d / "games/3406/Other"},
       {}},
      {"nested product folders both move, the inner one first",
       d / "Games/Old/Launcher",
       {{"3406联动", d / "games/3406"}, {"VEKO(AI)", d / "games/3406/VEKO-AI"}},
       {},
       {},
       {},
       {"3406/game.exe", "VEKO-AI/game.exe"}},
      {"a product folder holding the old launcher folder",
       d / "games/3406/Launcher",
       {{"3406联动", d / "games/3406"}},
       {},
       {"3406联动 " + (d / "games/3406") + "（里面有旧启动器的文件夹，请手动处理）"},
       {d / "games/3406"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    old = c.oldDir;
    scene();
    std::string products;
    for (const Product& p : c.products) {
      writeTestFile(paths::join({p.dir, "game.exe"}), p.key);
      if (!products.empty()) products += ", ";
      products += jsonText(p.key) + ": {\"installedVer\": \"1\", \"installDir\": " + jsonText(p.dir) + "}";
    }
    for (const std::string& name : c.takenDestinations) writeTestFile(paths::join({apps(), name, "x"}), "taken");
    config("{\"products\": {" + products + "}}");
    auto got = run();
    ASSERT_FALSE(got.err) << got.err.message();
    EXPECT_EQ(got.value, c.manual);
    for (const std::string& dir : c.stayed) EXPECT_TRUE(paths::fileExists(paths::join({dir, "game.exe"}))) << dir;
    for (const std::string& rel : c.movedTo) EXPECT_TRUE(paths::fileExists(paths::join({apps(), rel}))) << rel;
    for (const std::string& r : recycled)
      for (const std::string& dir : c.stayed) EXPECT_FALSE(paths::samePath(r, dir) || paths::isUnder(dir, r)) << r;
  }
}

// A product folder with a file held open (a running tool, a scanner) will not rename on
// Windows. On one drive that is no reason to copy the product beside itself: the product
// stays where it is, named in the configuration there, and the user is told it is in use.
TEST_F(Migrate, ProductWithAFileInUseStaysAndIsReportedInUse) {
  std::string games = d / "games";
  std::string from = paths::join({games, "3406"});
  writeTestFile(paths::join({from, "game.exe"}), "3406");
  writeTestFile(paths::join({from, "save", "slot1.dat"}), "slot");
  config("{\"installDir\": " + jsonText(games) + ", \"products\": {\"3406联动\": {\"installedVer\": \"1\"}}}");
  testing::FaultScope scope;
  // A scanner reads the file and lets others read it too: only renames and removals meet it.
  scope.add(files::faults::Kind::sharing, files::faults::rename | files::faults::remove | files::faults::recycle,
            paths::join({from, "save", "slot1.dat"}));
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.value, std::vector<std::string>{"3406联动 " + from + "（里面有文件正被别的程序占用，请手动处理）"});
  EXPECT_LE(scope.waited(), std::chrono::milliseconds(10000));
  files::faults::reset();
  EXPECT_EQ(readTestFile(paths::join({from, "save", "slot1.dat"})), "slot");
  EXPECT_FALSE(paths::dirExists(paths::join({apps(), "3406"}))) << "the product was copied beside itself";
  EXPECT_FALSE(paths::dirExists(paths::join({apps(), "3406.setup-part"})));
  EXPECT_EQ(productEntry(), from);
}

// Where the old launcher's drive has no recycle bin, its folder is not destroyed: it stays,
// and the user is told why.
TEST_F(Migrate, OldLauncherOnADriveWithoutRecycleBinStaysWithTheReason) {
  testing::FaultScope scope;
  scope.add(files::faults::Kind::noRecycleBin, files::faults::recycle, downloads);
  migrateOps o = ops();
  o.recycle = [&](const std::string& p) {
    return sys::recycleWith(p, [&](const std::string&) { return sys::ShellDeleteOutcome{{}, 0x78, false}; });
  };
  auto got = runMigrate(server.cfg(), *client, old, nullptr, root, o);
  ASSERT_FALSE(got.err) << got.err.message();
  ASSERT_EQ(got.value.size(), 1u);
  EXPECT_NE(got.value[0].find("（所在的盘没有可用的回收站，请手动处理）"), std::string::npos) << got.value[0];
  EXPECT_TRUE(paths::fileExists(inOld("VEKO-Launcher.exe")));
}

}  // namespace
}  // namespace veko
