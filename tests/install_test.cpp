#include "install.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "datafix.h"
#include "errcodes.h"
#include "files.h"
#include "paths.h"
#include "record.h"
#include "support/fake_update_server.h"
#include "support/faults.h"
#include "support/links.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace veko {
namespace {

using testing::FakeUpdateServer;
using testing::TempDir;
using testing::ZipItem;
using testing::makeZip;
using testing::readTestFile;
using testing::writeTestFile;

const std::string kBig(20000, 'b');

std::vector<ZipItem> packageItems() {
  return {{"VEKO-Launcher.exe", "new exe"},
          {"resources/", ""},
          {"resources/ui.pak", kBig},
          {"data/server.json", "package server"},
          {"data/config.json", "package config"},
          {"readme.txt", "new readme"}};
}
const std::vector<std::string> kPackageNames = {"VEKO-Launcher.exe", "resources/ui.pak", "data/server.json",
                                                "data/config.json", "readme.txt"};

using Stage = std::tuple<std::string, int64_t, int64_t>;

// A client whose every request fails as it does with the network down.
class OfflineClient : public http::Client {
 public:
  Result<http::Response> send(const http::Request& req) override {
    return {{}, Error::make("Get \"" + req.url + "\": connection refused")};
  }
};

class Install : public ::testing::Test {
 protected:
  TempDir d;
  std::string dir = d / "VEKO";
  std::unique_ptr<http::Client> client = http::newClient(std::chrono::seconds(20));
  FakeUpdateServer server{makeZip(packageItems())};
  OfflineClient offlineClient;
  bool offline = false;  // run() as with the network down

  bool running = false;
  std::vector<std::pair<std::string, std::string>> runningAsked;
  Result<uint64_t> freeBytes{uint64_t(1) << 40, {}};
  std::vector<std::string> diskAsked;
  std::vector<std::string> known;
  bool knownGiven = true;
  std::vector<Stage> stages;
  placeOps place;
  serverCfg cfg = server.cfg();

  Result<std::vector<std::string>> run(bool repair = false, bool reset = false, std::string apps = "D:\\Apps") {
    installOptions o;
    o.dir = dir;
    o.apps = repair ? "" : apps;
    o.repair = repair;
    o.reset = reset;
    o.progress = [this](const std::string& s, int64_t done, int64_t total) { stages.emplace_back(s, done, total); };
    o.place = place;
    knownDirsFunc kd;
    if (knownGiven) kd = [this] { return known; };
    return runInstallNames(
        cfg, offline ? offlineClient : *client,
        [this](const std::string& exe, const std::string& folder) {
          runningAsked.emplace_back(exe, folder);
          return running;
        },
        [this](const std::string& p) {
          diskAsked.push_back(p);
          return freeBytes;
        },
        kd, o);
  }

  std::string at(const std::string& rel) { return d / ("VEKO/" + rel); }
  bool exists(const std::string& rel) { return !files::lstat(at(rel)).err; }
  std::vector<std::string> stageNames() {
    std::vector<std::string> out;
    for (const auto& s : stages)
      if (out.empty() || out.back() != std::get<0>(s)) out.push_back(std::get<0>(s));
    return out;
  }
  void expectPackagePlaced() {
    EXPECT_EQ(readTestFile(at("VEKO-Launcher.exe")), "new exe");
    EXPECT_EQ(readTestFile(at("resources/ui.pak")), kBig);
    EXPECT_EQ(readTestFile(at("readme.txt")), "new readme");
  }
};

TEST_F(Install, IntoMissingFolder) {
  auto got = run();
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.value, kPackageNames) << "all names, data entries included, in package order";
  expectPackagePlaced();
  EXPECT_FALSE(exists(".setup-tmp"));
  EXPECT_EQ(readTestFile(at("data/server.json")), std::string(builtinServerJSON)) << "data entries are never placed";
  EXPECT_EQ(readTestFile(at("data/config.json")), newInstallConfig("D:\\Apps"));
  auto rec = readRecord(dir);
  ASSERT_FALSE(rec.err) << rec.err.message();
  EXPECT_TRUE(rec.value.Created);
  EXPECT_EQ(rec.value.Files, (std::vector<std::string>{"VEKO-Launcher.exe", "resources", "readme.txt"}));
}

TEST_F(Install, StagesInOrderWithByteCountsOnlyForTheDownload) {
  ASSERT_FALSE(run().err);
  EXPECT_EQ(stageNames(), (std::vector<std::string>{"check", "download", "extract", "place"}));
  const int64_t size = static_cast<int64_t>(makeZip(packageItems()).size());
  int downloads = 0;
  int64_t last = 0;
  for (const auto& [stage, done, total] : stages) {
    if (stage != "download") {
      EXPECT_EQ(done, 0) << stage;
      EXPECT_EQ(total, 0) << stage;
      continue;
    }
    ++downloads;
    EXPECT_EQ(total, size);
    EXPECT_GE(done, last);
    last = done;
  }
  EXPECT_GE(downloads, 1);
  EXPECT_EQ(last, size);
}

TEST_F(Install, FolderContentsDecideWhetherAnInstallIsAllowed) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // "x/" makes a folder
    bool ok;
    bool created;
  } cases[] = {
      {"empty folder", {}, true, true},
      {"only a logs folder", {"logs/"}, true, true},
      {"only logs and an old temporary folder", {"Logs/", ".setup-tmp/pkg.zip.part"}, true, true},
      {"launcher and other files", {"VEKO-Launcher.exe", "notes.txt", "x/y.txt"}, true, false},
      {"one file", {"notes.txt"}, false, false},
      {"another folder", {"stuff/"}, false, false},
      // A run killed while placing files leaves some of them and its temporary folder, but
      // perhaps not yet the launcher's program file: the next install completes it.
      {"placement interrupted before the program file",
       {"readme.txt", "resources/ui.pak", ".setup-tmp/staging/VEKO-Launcher.exe"}, true, false},
      {"foreign file beside a foreign folder named like ours", {"notes.txt", ".Setup-Tmp/"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(files::removeAll(dir));
    ASSERT_FALSE(files::mkdirAll(dir));
    for (const auto& f : c.files) {
      if (f.back() == '/') {
        ASSERT_FALSE(files::mkdirAll(at(f)));
      } else {
        writeTestFile(at(f), "old " + f);
      }
    }
    stages.clear();
    int before = static_cast<int>(server.requests().size());
    auto got = run();
    if (!c.ok) {
      EXPECT_TRUE(got.err.is(kinds::notempty)) << got.err.message();
      EXPECT_EQ(got.err.message(), kinds::notempty.message());
      EXPECT_TRUE(got.value.empty());
      EXPECT_TRUE(stages.empty()) << "no progress for a refused folder";
      EXPECT_EQ(static_cast<int>(server.requests().size()), before) << "no network traffic";
      for (const auto& f : c.files) EXPECT_TRUE(exists(f)) << f;
      continue;
    }
    ASSERT_FALSE(got.err) << got.err.message();
    expectPackagePlaced();
    EXPECT_EQ(readRecord(dir).value.Created, c.created);
    EXPECT_FALSE(exists(".setup-tmp"));
    for (const auto& f : c.files) {
      bool replacedOrTemporary = f == "VEKO-Launcher.exe" || f.rfind(".setup-tmp", 0) == 0;
      if (!replacedOrTemporary) {
        EXPECT_TRUE(exists(f)) << f;
      }
    }
  }
}

// A file where the launcher folder is asked for is not a folder to install into; its listing
// fails for that reason alone, which is no failure of the disk.
TEST_F(Install, FileInTheFoldersPlaceIsRefusedAsNotEmpty) {
  writeTestFile(dir, "the user's file");
  auto got = run();
  EXPECT_TRUE(got.err.is(kinds::notempty)) << got.err.message();
  EXPECT_EQ(readTestFile(dir), "the user's file");
}

TEST_F(Install, InstallConsultsNoKnownFoldersButRepairRefusesThem) {
  known = {d / "elsewhere", dir};
  ASSERT_FALSE(run().err) << "an install into an empty well-known folder is accepted";

  auto got = run(true);
  EXPECT_TRUE(got.err.is(kinds::unsafedir)) << got.err.message();
  known = {at("sub")};
  EXPECT_TRUE(run(true).err.is(kinds::unsafedir)) << "a launcher folder holding a known folder";
  knownGiven = false;
  EXPECT_FALSE(run(true).err) << "an absent list counts as empty";
}

TEST_F(Install, RepairNeedsTheLauncher) {
  writeTestFile(at("notes.txt"), "x");
  stages.clear();
  auto got = run(true);
  EXPECT_TRUE(got.err.is(kinds::notlauncher));
  EXPECT_EQ(got.err.message(), "这个文件夹里没有 VEKO 启动器，请选你原来装启动器的文件夹");
  EXPECT_TRUE(stages.empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Install, RepairCutShortWithTheProgramFileMovedAsideWasNotALauncher) {
  ASSERT_FALSE(run().err);
  // Killed after the old program file went into the backup, before the new one came.
  writeTestFile(at(".setup-tmp/backup/VEKO-Launcher.exe"), "old exe");
  ASSERT_FALSE(files::removeAll(at("VEKO-Launcher.exe")));
  auto got = run(true);
  ASSERT_FALSE(got.err) << got.err.message();
  expectPackagePlaced();
  EXPECT_FALSE(exists(".setup-tmp"));
  EXPECT_TRUE(readRecord(dir).value.Created) << "the first install created the folder";
}

TEST_F(Install, RepairKeepsCreatedAndResetsSettings) {
  ASSERT_FALSE(run().err);
  const std::string config = "{\"theme\": \"dark\", \"installDir\": \"D:\\\\Apps\"}";
  writeTestFile(at("data/config.json"), config);
  writeTestFile(at("VEKO-Launcher.exe"), "damaged");

  ASSERT_FALSE(run(true).err);
  EXPECT_EQ(readTestFile(at("VEKO-Launcher.exe")), "new exe");
  EXPECT_EQ(readTestFile(at("data/config.json")), config) << "no reset without the switch";
  EXPECT_TRUE(readRecord(dir).value.Created) << "the first install created the folder";

  ASSERT_FALSE(run(true, true).err);
  EXPECT_EQ(readTestFile(at("data/config.json")), "{\n  \"installDir\": \"D:\\\\Apps\"\n}");
  int backups = 0;
  for (const auto& e : files::listDir(at("data")).value)
    if (e.name.rfind("config.json.bak-setup-", 0) == 0) {
      ++backups;
      EXPECT_EQ(readTestFile(at("data/" + e.name)), config);
    }
  EXPECT_EQ(backups, 1);
}

TEST_F(Install, RunningLauncherRefusesBeforeAnyTraffic) {
  running = true;
  auto got = run();
  EXPECT_TRUE(got.err.is(kinds::launcherrunning));
  EXPECT_EQ(runningAsked, (std::vector<std::pair<std::string, std::string>>{{"VEKO-Launcher.exe", dir}}));
  EXPECT_TRUE(stages.empty());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(files::stat(dir).err.isNotExist()) << "the missing folder stays missing";
}

TEST_F(Install, DiskSpaceNeedsThreeTimesThePackage) {
  const int64_t size = 209715200;  // 200 MiB
  struct Case {
    const char* name;
    Result<uint64_t> free;
    bool fails;
  } cases[] = {
      {"one byte short", {629145599, {}}, true},
      {"exactly enough", {629145600, {}}, false},
      {"query failed", {0, Error::make("找不到这个盘")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(files::removeAll(dir));
    server.announce(size);
    freeBytes = c.free;
    diskAsked.clear();
    int before = server.downloads();
    auto got = run();
    EXPECT_EQ(diskAsked, std::vector<std::string>{dir});
    if (c.fails) {
      EXPECT_TRUE(got.err.is(kinds::diskspace));
      EXPECT_EQ(got.err.message(), "磁盘空间不够：至少要 600 MB");
      EXPECT_EQ(server.downloads(), before) << "no byte transferred";
      EXPECT_TRUE(files::stat(dir).err.isNotExist()) << "nothing written";
    } else {
      EXPECT_FALSE(got.err) << got.err.message();
      EXPECT_EQ(server.downloads(), before + 1);
    }
  }
}

TEST_F(Install, AnnouncedSizeNeitherWrapsNorLiftsTheBound) {
  struct Case {
    const char* name;
    int64_t size;
    const Error* kind;
    const char* refusal;
  } cases[] = {
      {"largest size", INT64_MAX, &kinds::diskspace, "磁盘空间不够：至少要 17592186044415 MB"},
      {"three times wraps to 2 bytes", int64_t(UINT64_MAX / 3 + 1), &kinds::diskspace,
       "磁盘空间不够：至少要 17592186044415 MB"},
      // Unsigned, and it bounds the download: a negative size must not lift the bound.
      {"negative size", -1, &kinds::badshape, "服务器回复的格式不对"},
      // A reply without a size would cut off every package at 0 bytes: hash, retried forever.
      {"no size", 0, &kinds::badshape, "服务器回复的格式不对"},
      {"most negative size", INT64_MIN, &kinds::badshape, "服务器回复的格式不对"},
  };
  freeBytes = {uint64_t(1) << 30, {}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(files::removeAll(dir));
    server.announce(c.size);
    auto got = run();
    EXPECT_TRUE(got.err.is(*c.kind)) << got.err.message();
    EXPECT_EQ(got.err.message(), c.refusal);
    EXPECT_TRUE(files::stat(dir).err.isNotExist()) << "nothing written";
  }
}

TEST_F(Install, PackageNamesWindowsWouldStoreOtherwiseLeaveTheLauncherUntouched) {
  const std::vector<std::pair<std::string, std::string>> before = {
      {"VEKO-Launcher.exe", "old exe"},
      {"data/config.json", "the user's config"},
      {"data/games.db", "the user's games"},
      {"res/a.txt", "old a"},
  };
  struct Case {
    const char* name;
    std::vector<ZipItem> extra;
  } cases[] = {
      {"trailing dot on the data folder", {{"data./config.json", "evil config"}}},
      {"data folder entry with a trailing dot", {{"data./", ""}, {"data./x", "y"}}},
      {"trailing blank", {{"data /config.json", "evil config"}}},
      {"trailing dot on a file", {{"VEKO-Launcher.exe.", "evil exe"}}},
      {"same file twice", {{"res/a.txt", "one"}, {"res/a.txt", "two"}}},
      {"same file in other case", {{"res/a.txt", "one"}, {"RES/A.TXT", "two"}}},
      {"same file through ..", {{"res/a.txt", "one"}, {"res/x/../a.txt", "two"}}},
      {"the helper's own folder", {{".setup-tmp/staging/x", "evil"}}},
      {"the helper's own folder in other case", {{".Setup-TMP/backup/x", "evil"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(files::removeAll(dir));
    for (const auto& [rel, data] : before) writeTestFile(at(rel), data);
    std::vector<ZipItem> items = {{"VEKO-Launcher.exe", "new exe"}};
    items.insert(items.end(), c.extra.begin(), c.extra.end());
    FakeUpdateServer evil(makeZip(items));
    installOptions o;
    o.dir = dir;
    o.repair = true;
    auto got = runInstallNames(
        evil.cfg(), *client, [](const std::string&, const std::string&) { return false; },
        [](const std::string&) { return Result<uint64_t>{uint64_t(1) << 40, {}}; }, nullptr, o);
    EXPECT_TRUE(got.err.is(kinds::unsafezip)) << got.err.message();
    EXPECT_EQ(testing::treeOf(dir), (std::vector<std::string>{"VEKO-Launcher.exe", "data/", "data/config.json",
                                                               "data/games.db", "res/", "res/a.txt"}));
    for (const auto& [rel, data] : before) EXPECT_EQ(readTestFile(at(rel)), data) << rel;
  }
}

TEST_F(Install, LeftoverTemporaryFolderIsClearedBeforeTheDownload) {
  writeTestFile(at("VEKO-Launcher.exe"), "old exe");
  writeTestFile(at(".setup-tmp/pkg.zip.part"), "half of an older package");
  writeTestFile(at(".setup-tmp/staging/stray.dll"), "x");
  ASSERT_FALSE(run().err);
  for (const auto& r : server.requests()) EXPECT_FALSE(r.hasHeader("Range")) << "nothing to resume from";
  EXPECT_FALSE(exists(".setup-tmp"));
  EXPECT_FALSE(exists("stray.dll"));
}

TEST_F(Install, DownloadFailureLeavesTheCreatedFolderEmpty) {
  server.announce(100, std::string(64, 'a'));
  auto got = run();
  EXPECT_TRUE(got.err.is(kinds::hash));
  EXPECT_TRUE(got.value.empty());
  auto listed = files::listDir(dir);
  ASSERT_FALSE(listed.err);
  EXPECT_TRUE(listed.value.empty()) << "the temporary folder is gone, the folder stays";
}

TEST_F(Install, OnlyAFailedRecordStillReturnsTheNames) {
  writeTestFile(at("VEKO-Launcher.exe"), "old exe");
  ASSERT_FALSE(files::mkdirAll(at("data/setup-install.json/x")));
  auto got = run();
  EXPECT_TRUE(got.err.is(kinds::filesystem)) << got.err.message();
  EXPECT_EQ(got.value, kPackageNames);
  expectPackagePlaced();
  EXPECT_FALSE(exists(".setup-tmp"));
}

TEST_F(Install, FixUpFailureLeavesTheNewFilesInPlace) {
  writeTestFile(at("VEKO-Launcher.exe"), "old exe");
  writeTestFile(at("data"), "a file where the data folder belongs");
  auto got = run();
  EXPECT_TRUE(got.err.is(kinds::filesystem)) << got.err.message();
  EXPECT_TRUE(got.value.empty());
  expectPackagePlaced();
  EXPECT_FALSE(exists(".setup-tmp")) << "the displaced old files go with it";
}

TEST_F(Install, PlacementFailureRollsBack) {
  writeTestFile(at("VEKO-Launcher.exe"), "old exe");
  writeTestFile(at("resources"), "a file where the package has a folder");
  auto got = run();
  EXPECT_TRUE(got.err.is(kinds::filesystem)) << got.err.message();
  EXPECT_EQ(readTestFile(at("VEKO-Launcher.exe")), "old exe");
  EXPECT_EQ(readTestFile(at("resources")), "a file where the package has a folder");
  EXPECT_FALSE(exists("readme.txt"));
  EXPECT_FALSE(exists("data")) << "no fix-up after a failed placement";
  EXPECT_FALSE(exists(".setup-tmp"));
}

// An update check that fails (a signature under another key) after the entry checks.
serverCfg refusedCheck(serverCfg cfg) {
  cfg.PubKey[0] ^= 1;
  return cfg;
}

TEST_F(Install, OldFileAPlacementCouldNotPutBackOutlivesTheRunAndComesBackFirst) {
  writeTestFile(at("VEKO-Launcher.exe"), "old exe");
  writeTestFile(at("readme.txt"), "old readme");
  writeTestFile(at("plugins/p.dll"), "the user's plug-in");
  // readme.txt fails to go in; then the old program file cannot go back over the new one.
  place.rename = [&](const std::string& from, const std::string& to) {
    if (paths::lastElement(from) == "readme.txt" && paths::lastElement(paths::parent(from)) == "staging")
      return Error::make("rename " + from + ": in use");
    if (paths::samePath(to, at("VEKO-Launcher.exe")) && paths::lastElement(paths::parent(from)) == "backup")
      return Error::make("rename " + from + ": in use");
    return files::rename(from, to);
  };
  auto got = run();
  ASSERT_TRUE(got.err.is(kinds::filesystem)) << got.err.message();
  EXPECT_NE(got.err.message().find("：VEKO-Launcher.exe（再运行一次安装或修复会先把它们放回）"), std::string::npos)
      << got.err.message();
  EXPECT_EQ(readTestFile(at(".setup-tmp/backup/VEKO-Launcher.exe")), "old exe");
  EXPECT_EQ(testing::treeOf(at(".setup-tmp")), (std::vector<std::string>{"backup/", "backup/VEKO-Launcher.exe"}))
      << "the package and the staging folder are gone, the backup stays";
  EXPECT_EQ(readTestFile(at("readme.txt")), "old readme");

  // The next run puts the old file back before it asks the server anything: here the check
  // fails, and the launcher is as it was before the first run.
  place = {};
  cfg = refusedCheck(server.cfg());
  got = run();
  EXPECT_TRUE(got.err.is(kinds::badsig)) << got.err.message();
  EXPECT_EQ(readTestFile(at("VEKO-Launcher.exe")), "old exe");
  EXPECT_FALSE(exists(".setup-tmp/backup"));

  cfg = server.cfg();
  ASSERT_FALSE(run().err);
  expectPackagePlaced();
  EXPECT_EQ(readTestFile(at("plugins/p.dll")), "the user's plug-in");
  EXPECT_FALSE(exists(".setup-tmp"));
}

TEST_F(Install, BackupLeftByACutShortRunComesBackEvenWhereThePackageHasNoSuchFile) {
  writeTestFile(at("VEKO-Launcher.exe"), "new exe of a run that was killed");
  writeTestFile(at(".setup-tmp/backup/VEKO-Launcher.exe"), "old exe");
  writeTestFile(at(".setup-tmp/backup/plugins/p.dll"), "old plug-in");
  writeTestFile(at(".setup-tmp/pkg.zip"), "an older package");
  ASSERT_FALSE(run().err);
  expectPackagePlaced();
  EXPECT_EQ(readTestFile(at("plugins/p.dll")), "old plug-in") << "the package does not replace it: it must come back";
  EXPECT_FALSE(exists(".setup-tmp"));
}

// The launcher folder's listing fails once (a drive or share that drops a call): that says
// nothing about whether a backup folder is there, and the old files an earlier run left in it
// must not go with the temporary folder later in the same run.
TEST_F(Install, BackupIsNotRemovedWhenTheFolderCouldNotBeListedOnce) {
  writeTestFile(at("VEKO-Launcher.exe"), "new exe of a run that was killed");
  writeTestFile(at(".setup-tmp/backup/plugins/p.dll"), "old plug-in");
  testing::FaultScope faults;
  faults.add(files::faults::Kind::notReady, files::faults::list, dir, 1);
  auto got = run();
  EXPECT_EQ(readTestFile(at("plugins/p.dll")) + readTestFile(at(".setup-tmp/backup/plugins/p.dll")),
            got.err ? "<missing>old plug-in" : "old plug-in<missing>")
      << "the old plug-in is in neither place; the run " << (got.err ? got.err.message() : "succeeded");
}

// A folder of the user's whose name differs from the temporary folder's only in case is not
// taken for it (the checks compare byte for byte); where the file system ignores case the
// temporary folder's name still leads into it, and what is in it must not be removed.
// Where the name leads into it, the run ends before it writes anything there and says why.
TEST_F(Install, UsersFolderNamedLikeTheTemporaryFolderButForCaseIsLeftAlone) {
  writeTestFile(at("VEKO-Launcher.exe"), "old exe");
  writeTestFile(at(".SETUP-TMP/mine.txt"), "the user's");
  auto got = run();
  if (got.err) {
    EXPECT_TRUE(got.err.is(kinds::filesystem)) << got.err.message();
    EXPECT_NE(got.err.message().find("不是本程序的临时文件夹"), std::string::npos) << got.err.message();
    EXPECT_EQ(testing::treeOf(at(".SETUP-TMP")), std::vector<std::string>{"mine.txt"});
  } else {
    expectPackagePlaced();
  }
  EXPECT_EQ(readTestFile(at(".SETUP-TMP/mine.txt")), "the user's");
}

// A link in the temporary folder's place leads to a folder of the user's, which may hold
// anything, also what looks like a completed placement's mark and backup: only the link goes.
TEST_F(Install, LinkInTheTemporaryFoldersPlaceIsRemovedWithoutLookingBehindIt) {
  std::string mine = d / "mine";
  writeTestFile(paths::join({mine, "placed"}), "");
  writeTestFile(paths::join({mine, "backup", "VEKO-Launcher.exe"}), "my copy");
  writeTestFile(at("VEKO-Launcher.exe"), "old exe");
  {
    testing::FolderLink link(mine, at(".setup-tmp"));
    auto got = run();
    // Wine cannot remove a link to a folder made from the Linux side: the run then stops.
    if (got.err)
      EXPECT_TRUE(got.err.is(kinds::filesystem)) << got.err.message();
    else
      expectPackagePlaced();
  }
  EXPECT_EQ(testing::treeOf(mine), (std::vector<std::string>{"backup/", "backup/VEKO-Launcher.exe", "placed"}));
}

// A run that placed the package completely and then stopped before its temporary folder was
// gone (killed while removing it or while fixing the data folder, or a scanner held a file in
// it) leaves the displaced old files in the backup folder. The next run cannot reach the
// server: the launcher must stay the complete new version, not become the old program files
// mixed with the new ones.
TEST_F(Install, BackupOfACompletedPlacementDoesNotComeBackOverTheNewFiles) {
  for (bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "killed during the clean-up" : "a scanner held the old program file");
    ASSERT_FALSE(files::removeAll(dir));
    writeTestFile(at("VEKO-Launcher.exe"), "old exe");
    writeTestFile(at("resources/ui.pak"), "old ui");
    writeTestFile(at("readme.txt"), "old readme");
    {
      testing::FaultScope faults;
      // Held once it is in the backup: the placement's own move lets it through.
      if (!killed)
        faults.add(files::faults::Kind::sharing, files::faults::rename | files::faults::remove,
                   at(".setup-tmp/backup/VEKO-Launcher.exe"), -1, 1);
      ASSERT_FALSE(run().err);
    }
    expectPackagePlaced();
    if (killed) {  // the kill came while the backup went, which goes before the mark of a completed placement
      ASSERT_FALSE(exists(".setup-tmp"));
      writeTestFile(at(".setup-tmp/placed"), "");
      writeTestFile(at(".setup-tmp/backup/VEKO-Launcher.exe"), "old exe");
      writeTestFile(at(".setup-tmp/backup/readme.txt"), "old readme");
    }
    ASSERT_EQ(readTestFile(at(".setup-tmp/backup/VEKO-Launcher.exe")), "old exe");

    offline = true;
    EXPECT_TRUE(run().err) << "the server could not be reached";
    offline = false;
    expectPackagePlaced();
  }
}

// What says a placement completed is one more step in the temporary folder; when writing its
// mark fails (a scanner holds the fresh file, the disk is full), what the run leaves must not
// look like a placement cut short: the next run, here one that cannot reach the server, would
// put the old program files back over the new ones.
TEST_F(Install, CompletedPlacementWhoseMarkCouldNotBeWrittenDoesNotBringTheOldFilesBack) {
  writeTestFile(at("VEKO-Launcher.exe"), "old exe");
  writeTestFile(at("resources/ui.pak"), "old ui");
  writeTestFile(at("readme.txt"), "old readme");
  {
    testing::FaultScope faults;
    faults.add(files::faults::Kind::accessDenied, files::faults::open, at(".setup-tmp/placed"));
    ASSERT_FALSE(run().err);
  }
  expectPackagePlaced();

  offline = true;
  EXPECT_TRUE(run().err) << "the server could not be reached";
  expectPackagePlaced();
}

// Where the backup can neither take its other name (a file in it held open) nor get the mark
// beside it, nothing could keep its old files from coming back: the placement is undone, and
// the run says why. The held file cannot go back either: the next run puts it back first,
// and the old launcher is whole again (never a mix of two versions).
TEST_F(Install, CompletedPlacementThatCannotBeRecordedIsUndone) {
  writeTestFile(at("VEKO-Launcher.exe"), "old exe");
  writeTestFile(at("resources/ui.pak"), "old ui");
  writeTestFile(at("readme.txt"), "old readme");
  Result<std::vector<std::string>> got;
  {
    testing::FaultScope faults;
    faults.add(files::faults::Kind::sharing, files::faults::rename, at(".setup-tmp/backup/readme.txt"), -1, 1);
    faults.add(files::faults::Kind::accessDenied, files::faults::open, at(".setup-tmp/placed"));
    got = run();
  }
  ASSERT_TRUE(got.err.is(kinds::filesystem));
  EXPECT_NE(got.err.message().find("没能放回 readme.txt"), std::string::npos) << got.err.message();
  EXPECT_EQ(readTestFile(at("VEKO-Launcher.exe")), "old exe");
  EXPECT_EQ(readTestFile(at("resources/ui.pak")), "old ui");
  EXPECT_EQ(readTestFile(at(".setup-tmp/backup/readme.txt")), "old readme");

  offline = true;
  EXPECT_TRUE(run().err) << "the server could not be reached";
  EXPECT_EQ(readTestFile(at("VEKO-Launcher.exe")), "old exe");
  EXPECT_EQ(readTestFile(at("resources/ui.pak")), "old ui");
  EXPECT_EQ(readTestFile(at("readme.txt")), "old readme");
}

#ifdef _WIN32
// An old program file with the read-only attribute (copied from a disc, or set by the user)
// goes aside into the backup like any other, but Windows refuses to delete it there: the
// temporary folder of the completed placement stays, and no later install or repair of this
// launcher may fail for ever because of it.
TEST_F(Install, ReadOnlyOldProgramFileDoesNotStopEveryLaterRun) {
  writeTestFile(at("VEKO-Launcher.exe"), "old exe");
  writeTestFile(at("readme.txt"), "old readme");
  auto wide = [](const std::string& p) { return std::wstring(p.begin(), p.end()); };  // ASCII paths
  ASSERT_TRUE(SetFileAttributesW(wide(at("readme.txt")).c_str(), FILE_ATTRIBUTE_READONLY));
  testing::FaultScope countedPauses;  // the retries of the refused deletion wait without sleeping
  ASSERT_FALSE(run().err);
  expectPackagePlaced();
  for (bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "repair" : "install");
    auto got = run(repair);
    EXPECT_FALSE(got.err) << got.err.message();
  }
  SetFileAttributesW(wide(at(".setup-tmp/backup/readme.txt")).c_str(), FILE_ATTRIBUTE_NORMAL);
}
#endif

// The mark of a completed placement whose status cannot be read once (a drive or share that
// drops a call) says nothing about whether it is there; taken for missing, the superseded old
// files of that placement come back over the new ones: read at the next run's start, or read
// by the clean-up of the run that placed, which then keeps the backup and removes the mark.
TEST_F(Install, MarkWhoseStatusCannotBeReadOnceDoesNotBringTheOldFilesBack) {
  for (bool atCleanUp : {false, true}) {
    SCOPED_TRACE(atCleanUp ? "read by the clean-up of the run that placed" : "read at the next run's start");
    ASSERT_FALSE(files::removeAll(dir));
    testing::FaultScope faults;
    if (atCleanUp) {
      writeTestFile(at("VEKO-Launcher.exe"), "old exe");
      writeTestFile(at("readme.txt"), "old readme");
      faults.add(files::faults::Kind::notReady, files::faults::status, at(".setup-tmp/placed"), 1);
      ASSERT_FALSE(run().err);
    } else {
      writeTestFile(at("VEKO-Launcher.exe"), "new exe");
      writeTestFile(at("readme.txt"), "new readme");
      // A completed placement whose clean-up was cut short before its backup went.
      writeTestFile(at(".setup-tmp/placed"), "");
      writeTestFile(at(".setup-tmp/backup/VEKO-Launcher.exe"), "old exe");
      writeTestFile(at(".setup-tmp/backup/readme.txt"), "old readme");
      faults.add(files::faults::Kind::notReady, files::faults::status, at(".setup-tmp/placed"), 1);
    }
    offline = true;
    EXPECT_TRUE(run().err) << "the server could not be reached";
    offline = false;
    EXPECT_EQ(readTestFile(at("VEKO-Launcher.exe")), "new exe");
    EXPECT_EQ(readTestFile(at("readme.txt")), "new readme");
  }
}

TEST_F(Install, KeptBackupThatCannotBePutBackEndsTheRunBeforeAnyTraffic) {
  writeTestFile(at(".setup-tmp/backup/VEKO-Launcher.exe"), "old exe");
  writeTestFile(at("VEKO-Launcher.exe/in-the-way.txt"), "x");  // a folder where the file goes back
  for (bool repair : {false, true}) {
    SCOPED_TRACE(repair ? "repair" : "install");
    auto got = run(repair);
    ASSERT_TRUE(got.err.is(kinds::filesystem)) << got.err.message();
    EXPECT_NE(got.err.message().find("旧文件还留在 "), std::string::npos) << got.err.message();
    EXPECT_NE(got.err.message().find("没能放回 VEKO-Launcher.exe（可能被占用）: "), std::string::npos)
        << got.err.message();
    EXPECT_TRUE(stages.empty());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(readTestFile(at(".setup-tmp/backup/VEKO-Launcher.exe")), "old exe");
  }
}

TEST_F(Install, PackageThatWouldLeaveNoLauncherIsRefusedBeforeAnythingIsPlaced) {
  struct Case {
    const char* name;
    std::vector<ZipItem> items;
  } cases[] = {
      {"everything under one top folder",
       {{"VEKO-Launcher-1.6.0/", ""},
        {"VEKO-Launcher-1.6.0/VEKO-Launcher.exe", "new exe"},
        {"VEKO-Launcher-1.6.0/readme.txt", "new readme"}}},
      {"program file only in a sub-folder", {{"bin/VEKO-Launcher.exe", "new exe"}, {"readme.txt", "new readme"}}},
      {"program file only in the data folder", {{"data/VEKO-Launcher.exe", "new exe"}, {"readme.txt", "new readme"}}},
      {"a folder of that name", {{"VEKO-Launcher.exe/", ""}, {"readme.txt", "new readme"}}},
  };
  for (bool repair : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (repair ? ", repair" : ", install"));
      ASSERT_FALSE(files::removeAll(dir));
      writeTestFile(at("VEKO-Launcher.exe"), "old exe");
      writeTestFile(at("readme.txt"), "old readme");
      FakeUpdateServer broken(makeZip(c.items));
      cfg = broken.cfg();
      auto got = run(repair);
      EXPECT_TRUE(got.err.is(kinds::norelease)) << got.err.message();
      EXPECT_EQ(got.err.message(), "服务器上没有可安装的版本：安装包最上层没有 VEKO-Launcher.exe，要等发布方重新发布");
      EXPECT_TRUE(got.value.empty());
      EXPECT_EQ(testing::treeOf(dir), (std::vector<std::string>{"VEKO-Launcher.exe", "readme.txt"}))
          << "nothing placed, no data fixed, no temporary folder";
      EXPECT_EQ(readTestFile(at("VEKO-Launcher.exe")), "old exe");
    }
  }
}

TEST_F(Install, LauncherOnTopMayBeSpelledAsWindowsFindsIt) {
  for (const char* name : {"./VEKO-Launcher.exe", "lib/../VEKO-Launcher.exe", "veko-launcher.EXE"}) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(files::removeAll(dir));
    FakeUpdateServer other(makeZip({{name, "new exe"}}));
    cfg = other.cfg();
    EXPECT_FALSE(run().err.is(kinds::norelease));
  }
}

TEST_F(Install, UnsafePackageIsRefusedBeforeAnythingIsPlaced) {
  FakeUpdateServer evil(makeZip({{"VEKO-Launcher.exe", "x"}, {"../escape.txt", "x"}}));
  installOptions o;
  o.dir = dir;
  auto got = runInstallNames(
      evil.cfg(), *client, [](const std::string&, const std::string&) { return false; },
      [](const std::string&) { return Result<uint64_t>{0, Error::make("no")}; }, nullptr, o);
  EXPECT_TRUE(got.err.is(kinds::unsafezip)) << got.err.message();
  EXPECT_FALSE(exists("VEKO-Launcher.exe"));
  EXPECT_TRUE(files::stat(d / "escape.txt").err.isNotExist());
  EXPECT_FALSE(exists(".setup-tmp"));
}

TEST_F(Install, RefusedUpdateCheckEndsBeforeTheFolderIsCreated) {
  FakeUpdateServer other(makeZip(packageItems()));
  serverCfg wrongKey = other.cfg();
  wrongKey.PubKey[0] ^= 1;
  installOptions o;
  o.dir = dir;
  auto got = runInstallNames(
      wrongKey, *client, [](const std::string&, const std::string&) { return false; },
      [](const std::string&) { return Result<uint64_t>{uint64_t(1) << 40, {}}; }, nullptr, o);
  EXPECT_TRUE(got.err.is(kinds::badsig)) << got.err.message();
  EXPECT_TRUE(files::stat(dir).err.isNotExist());
}

TEST(InstallNames, ProgramFilesLeaveTheDataFolderOut) {
  EXPECT_EQ(programFiles({"VEKO-Launcher.exe", "data/config.json", "Data\\x", "./data/y", "database.db",
                          "lib/data/z"}),
            (std::vector<std::string>{"VEKO-Launcher.exe", "database.db", "lib/data/z"}));
  EXPECT_TRUE(programFiles({}).empty());
}

TEST(InstallNames, RemoveOwnTmpRemovesOnlyAFolderNamedExactlySetupTmp) {
  struct Case {
    const char* rel;
    bool removed;
  } cases[] = {{".setup-tmp", true}, {".Setup-tmp", false}, {"setup-tmp", false}, {"other", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    TempDir d;
    writeTestFile(d / (std::string(c.rel) + "/sub/f.txt"), "x");
    removeOwnTmp(d / c.rel);
    EXPECT_EQ(files::stat(d / c.rel).err.isNotExist(), c.removed);
  }
  removeOwnTmp("");  // nothing there: no failure to see
}

}  // namespace
}  // namespace veko
