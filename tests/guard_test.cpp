#include "guard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "paths.h"
#include "support/faults.h"
#include "support/links.h"
#include "support/temp_dir.h"

namespace veko {
namespace {

using testing::FolderLink;
using testing::TempDir;
using testing::writeTestFile;

using Names = std::vector<std::string>;

TEST(Guard, UninstallerNames) {
  struct Case {
    const char* name;
    bool want;
  } cases[] = {
      {"unins000.exe", true},
      {"unins000.dat", true},
      {"unins001.msg", true},
      {"UNINS002.DAT", true},
      {"Unins123.Exe", true},
      {"unin\u017F000.exe", true},  // the long s is an "s" under Unicode case rules
      {"unins0001.exe", false},
      {"unins00.exe", false},
      {"unins000.exe.bak", false},
      {"xunins000.exe", false},
      {"unins000.txt", false},
      {"unins000-exe", false},
      {"unins\xEF\xBC\x90\xEF\xBC\x90\xEF\xBC\x90.exe", false},  // full-width digits
      {"unins000.exe\n", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isUninstallerName(c.name), c.want) << c.name;
}

// A launcher folder filled with the given files ("name/" makes a folder).
class RemovalPlan : public ::testing::Test {
 protected:
  TempDir t;
  std::string dir = t / "Launcher";

  void fill(const std::string& folder, const Names& names) {
    ASSERT_FALSE(files::mkdirAll(folder));
    for (const std::string& n : names) {
      if (n.back() == '/')
        ASSERT_FALSE(files::mkdirAll(paths::join({folder, n})));
      else
        writeTestFile(paths::join({folder, n}), "x");
    }
  }
};

TEST_F(RemovalPlan, OwnNamesAndUninstallers) {
  fill(dir, {"VEKO-Launcher.exe", "data/", "logs/", ".setup-tmp/", "unins000.exe", "unins000.dat",
             "veko-setup-helper.exe", "unins000.msg", "UNINS002.DAT"});
  removalPlanResult p = removalPlan(dir, false, {}, {});
  EXPECT_TRUE(p.whole);
  EXPECT_EQ(p.own, (Names{".setup-tmp", "UNINS002.DAT", "VEKO-Launcher.exe", "data", "logs", "unins000.dat",
                          "unins000.exe", "unins000.msg", "veko-setup-helper.exe"}));
}

TEST_F(RemovalPlan, ForeignEntriesAndTheCreatedFlag) {
  fill(dir, {"VEKO-Launcher.exe", "data/", "notes.txt", "unins0001.exe", "unins00.exe"});
  Names own{"VEKO-Launcher.exe", "data"};

  removalPlanResult p = removalPlan(dir, false, {}, {});
  EXPECT_FALSE(p.whole) << "foreign entries in a folder the helper did not create";
  EXPECT_EQ(p.own, own);

  p = removalPlan(dir, true, {}, {});
  EXPECT_TRUE(p.whole) << "created by the helper";
  EXPECT_EQ(p.own, own);
}

TEST_F(RemovalPlan, RecordedNamesIgnoreCase) {
  fill(dir, {"VEKO-Launcher.exe", "resources/", "Lang.PAK", "veko-launcher.EXE.config"});
  removalPlanResult p = removalPlan(dir, false, {"RESOURCES", "lang.pak", "VEKO-Launcher.exe.config"}, {});
  EXPECT_TRUE(p.whole);
  EXPECT_EQ(p.own, (Names{"Lang.PAK", "VEKO-Launcher.exe", "resources", "veko-launcher.EXE.config"}));
}

// A recorded name with the trailing dots or blanks that Windows drops names the same entry.
TEST_F(RemovalPlan, RecordedNamesAsWindowsResolvesThem) {
  fill(dir, {"VEKO-Launcher.exe", "lang.pak", "README.TXT", "notes.txt"});
  removalPlanResult p = removalPlan(dir, false, {"Lang.PAK.", "readme.txt ", "notes"}, {});
  EXPECT_FALSE(p.whole) << "notes.txt stays foreign";
  EXPECT_EQ(p.own, (Names{"README.TXT", "VEKO-Launcher.exe", "lang.pak"}));
}

// The setup program removes the own entries (or the whole folder) as a whole; a remover that
// went through a link would empty the user's folder at its other end.
TEST_F(RemovalPlan, EntriesThatAreOrHoldLinksAreNotTheLaunchersToGive) {
  std::string elsewhere = t / "MyPictures";
  fill(elsewhere, {"holiday.jpg"});
  fill(dir, {"VEKO-Launcher.exe", "logs/", "resources/deep/", "extras/"});
  FolderLink data(elsewhere, paths::join({dir, "data"}));
  FolderLink deep(elsewhere, paths::join({dir, "resources", "deep", "pictures"}));
  FolderLink foreign(elsewhere, paths::join({dir, "extras", "pictures"}));
  for (bool created : {false, true}) {
    removalPlanResult p = removalPlan(dir, created, {"resources", "extras"}, {});
    EXPECT_FALSE(p.whole) << "created=" << created;
    EXPECT_EQ(p.own, (Names{"VEKO-Launcher.exe", "logs"})) << "created=" << created;
  }
}

TEST_F(RemovalPlan, ForeignLinkKeepsACreatedFolderFromGoingWhole) {
  std::string elsewhere = t / "MyPictures";
  fill(elsewhere, {"holiday.jpg"});
  fill(dir, {"VEKO-Launcher.exe", "data/", "mods/"});
  FolderLink link(elsewhere, paths::join({dir, "mods", "pictures"}));
  removalPlanResult p = removalPlan(dir, true, {}, {});
  EXPECT_FALSE(p.whole);
  EXPECT_EQ(p.own, (Names{"VEKO-Launcher.exe", "data"}));
}

TEST_F(RemovalPlan, UnsafeFolderNeverWhole) {
  // The profile folder holds the desktop, a known folder.
  std::string profile = t / "profile";
  fill(profile, {"VEKO-Launcher.exe", "data/", "Desktop/"});
  Names known{"", paths::join({profile, "Desktop"})};
  for (bool created : {false, true}) {
    removalPlanResult p = removalPlan(profile, created, {"Desktop"}, known);
    EXPECT_FALSE(p.whole) << "created=" << created;
    EXPECT_EQ(p.own, (Names{"Desktop", "VEKO-Launcher.exe", "data"}));
  }
  // A folder inside a known folder is fine.
  std::string inside = paths::join({profile, "Desktop", "Launcher"});
  fill(inside, {"VEKO-Launcher.exe"});
  EXPECT_TRUE(removalPlan(inside, false, {}, known).whole);
}

// A link or a junction can give the desktop the name of a launcher folder; removed as a
// whole, the desktop would go.
TEST_F(RemovalPlan, KnownFolderUnderAnotherNameNeverWhole) {
  std::string desktop = t / "Desktop";
  fill(desktop, {"VEKO-Launcher.exe", "data/"});
  testing::FolderLink link(desktop, dir);
  for (bool created : {false, true}) EXPECT_FALSE(removalPlan(dir, created, {}, {desktop}).whole) << created;
  EXPECT_FALSE(removalPlan(desktop, true, {}, {dir}).whole) << "the known folder named through the link";
}

TEST_F(RemovalPlan, DriveRootNeverWhole) {
  std::string root = paths::volumeName(t.path()) + "\\";
  for (bool created : {false, true}) EXPECT_FALSE(removalPlan(root, created, {}, {}).whole) << root;
}

TEST_F(RemovalPlan, UnlistableFolder) {
  writeTestFile(t / "file", "x");
  for (const std::string& d : {t / "missing", t / "file"}) {
    removalPlanResult p = removalPlan(d, true, {"file"}, {});
    EXPECT_FALSE(p.whole) << d;
    EXPECT_TRUE(p.own.empty()) << d;
  }
}


// A part of an own entry that cannot be listed (a folder denied to the user, a path the
// system cannot reach) may hold a junction: the entry is not offered, and the folder does
// not go as a whole.
TEST_F(RemovalPlan, SubtreeThatCannotBeListedMayHoldALink) {
  fill(dir, {"VEKO-Launcher.exe", "resources/locked/"});
  testing::FaultScope scope;
  scope.add(files::faults::Kind::accessDenied, files::faults::list, paths::join({dir, "resources", "locked"}));
  removalPlanResult p = removalPlan(dir, true, {"resources"}, {});
  EXPECT_FALSE(p.whole);
  EXPECT_EQ(p.own, Names{"VEKO-Launcher.exe"});
  EXPECT_EQ(p.linked, Names{"resources"});
}

}  // namespace
}  // namespace veko
