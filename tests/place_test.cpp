#include "place.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errcodes.h"
#include "files.h"
#include "support/faults.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace veko {
namespace {

using testing::TempDir;
using testing::readTestFile;
using testing::writeTestFile;

// A launcher folder with staging and backup folders beside it, as the install flow lays
// them out inside its temporary folder.
class Place : public ::testing::Test {
 protected:
  TempDir d;
  std::string dst = d / "launcher";
  std::string staging = d / "launcher/.setup-tmp/staging";
  std::string backup = d / "launcher/.setup-tmp/backup";

  std::string at(const std::string& rel) { return d / ("launcher/" + rel); }
  std::string staged(const std::string& rel) { return d / ("launcher/.setup-tmp/staging/" + rel); }
  std::string backedUp(const std::string& rel) { return d / ("launcher/.setup-tmp/backup/" + rel); }
  void stage(const std::vector<std::string>& names) {
    for (const auto& n : names) writeTestFile(staged(n), "new " + n);
  }
  void existing(const std::vector<std::string>& names) {
    for (const auto& n : names) writeTestFile(at(n), "old " + n);
  }
};

// A function, not a global: the kind's message is set up in another translation unit.
std::string fsHead() { return kinds::filesystem.message() + ": "; }

TEST_F(Place, FreshFolderGetsEveryFileAndNoBackups) {
  const std::vector<std::string> names = {"VEKO-Launcher.exe", "resources/ui/a.pak", "b.dll"};
  stage(names);
  ASSERT_FALSE(files::mkdirAll(dst));
  ASSERT_FALSE(placeFiles(staging, backup, dst, names));
  for (const auto& n : names) {
    EXPECT_EQ(readTestFile(at(n)), "new " + n);
    EXPECT_EQ(readTestFile(staged(n)), "<missing>") << "moved, not copied";
  }
  EXPECT_TRUE(files::stat(backup).err.isNotExist()) << "nothing was displaced";
}

TEST_F(Place, UpdateKeepsOldFilesInBackupAndLeavesOthersAlone) {
  const std::vector<std::string> names = {"VEKO-Launcher.exe", "resources/a.pak"};
  stage(names);
  existing(names);
  existing({"user-notes.txt", "resources/extra.pak"});
  ASSERT_FALSE(placeFiles(staging, backup, dst, names));
  for (const auto& n : names) {
    EXPECT_EQ(readTestFile(at(n)), "new " + n);
    EXPECT_EQ(readTestFile(backedUp(n)), "old " + n);
  }
  EXPECT_EQ(readTestFile(at("user-notes.txt")), "old user-notes.txt");
  EXPECT_EQ(readTestFile(at("resources/extra.pak")), "old resources/extra.pak");
}

TEST_F(Place, FailureAtTheThirdNameRollsEverythingBack) {
  const std::vector<std::string> names = {"VEKO-Launcher.exe", "lib/one.dll", "lib/sub/two.dll", "last.txt"};
  // The third name's staged file vanished: its old file is moved aside and then must return.
  stage({names[0], names[1], names[3]});
  existing({names[0], names[2], names[3]});
  Error err = placeFiles(staging, backup, dst, names);
  ASSERT_TRUE(err.is(kinds::filesystem));
  const std::string head = fsHead() + "放不进 lib/sub/two.dll（可能被占用）: ";
  EXPECT_EQ(err.message().rfind(head, 0), 0u) << err.message();
  EXPECT_GT(err.message().size(), head.size()) << "the system's message follows";

  EXPECT_EQ(readTestFile(at(names[0])), "old " + names[0]);
  EXPECT_EQ(readTestFile(at(names[1])), "<missing>") << "a placed file that had no predecessor is removed";
  EXPECT_EQ(readTestFile(at(names[2])), "old " + names[2]);
  EXPECT_EQ(readTestFile(at(names[3])), "old " + names[3]) << "names after the failure are not touched";
  EXPECT_EQ(readTestFile(staged(names[3])), "new " + names[3]);
  for (const auto& n : names) EXPECT_EQ(readTestFile(backedUp(n)), "<missing>") << n;
  EXPECT_TRUE(files::stat(at("lib")).value.isDir) << "created folders stay after a roll-back";
}

TEST_F(Place, ParentThatCannotBeCreatedRollsBackWithTheSystemsMessage) {
  // "tools" is an old file, so "tools/x.exe" has no folder to go into.
  const std::vector<std::string> names = {"VEKO-Launcher.exe", "tools/x.exe"};
  stage(names);
  existing({"VEKO-Launcher.exe", "tools"});
  Error err = placeFiles(staging, backup, dst, names);
  ASSERT_TRUE(err.is(kinds::filesystem));
  EXPECT_EQ(err.message().rfind(fsHead(), 0), 0u) << err.message();
  EXPECT_EQ(err.message().find("放不进"), std::string::npos) << err.message();
  EXPECT_EQ(readTestFile(at("VEKO-Launcher.exe")), "old VEKO-Launcher.exe");
  EXPECT_EQ(readTestFile(at("tools")), "old tools");
}

TEST_F(Place, NoNamesIsNoWork) {
  ASSERT_FALSE(placeFiles(staging, backup, dst, {}));
  EXPECT_TRUE(files::stat(dst).err.isNotExist());
}

#ifdef _WIN32
TEST_F(Place, OldFileOpenWithoutDeleteSharingRollsBack) {
  const std::vector<std::string> names = {"a.dll", "VEKO-Launcher.exe"};
  stage(names);
  existing(names);
  const std::string path = at("VEKO-Launcher.exe");
  std::wstring held(path.begin(), path.end());  // the temporary folder's path is ASCII
  HANDLE h = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  testing::FaultScope countedPauses;  // the retries of the held file wait without sleeping
  Error err = placeFiles(staging, backup, dst, names);
  CloseHandle(h);
  ASSERT_TRUE(err.is(kinds::filesystem));
  EXPECT_EQ(err.message().rfind(fsHead() + "放不进 VEKO-Launcher.exe（可能被占用）: ", 0), 0u) << err.message();
  EXPECT_EQ(readTestFile(at("a.dll")), "old a.dll");
  EXPECT_EQ(readTestFile(at("VEKO-Launcher.exe")), "old VEKO-Launcher.exe");
  EXPECT_EQ(readTestFile(staged("VEKO-Launcher.exe")), "new VEKO-Launcher.exe");
}
#endif

}  // namespace
}  // namespace veko
