#include "folderlock.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "errcodes.h"
#include "paths.h"
#include "support/temp_dir.h"

namespace veko {
namespace {

using testing::TempDir;

// The outcome of lockFolders on another thread, which Windows treats as another owner.
Error lockElsewhere(const std::vector<std::string>& dirs) {
  Error err;
  std::thread([&] { err = lockFolders(dirs).err; }).join();
  return err;
}

TEST(FolderLockName, EverySpellingOfAFolderSharesOneName) {
  TempDir t;
  const std::string base = paths::clean(t.path());
  const std::string name = folderLockName(base + "\\VEKO\\Launcher");
  EXPECT_TRUE(std::regex_match(name, std::regex("veko-setup-helper-[0-9a-f]{64}"))) << name;
  const char* same[] = {
      "\\VEKO\\Launcher\\", "/VEKO/Launcher", "\\veko\\LAUNCHER", "\\VEKO\\.\\Launcher",
      "\\VEKO\\Other\\..\\Launcher", "\\\\VEKO\\\\Launcher\\\\",
  };
  for (const char* rest : same) EXPECT_EQ(folderLockName(base + rest), name) << rest;
  const char* other[] = {"\\VEKO", "\\VEKO\\Launcher\\data", "\\VEKO\\Launcher2", "\\VEKO2\\Launcher"};
  for (const char* rest : other) EXPECT_NE(folderLockName(base + rest), name) << rest;
}

TEST(LockFolders, AHeldFolderRefusesEveryOtherRunUntilReleased) {
  TempDir t;
  const std::string launcher = t / "Launcher";
  const std::string spelled = paths::clean(t.path()) + "\\LAUNCHER\\";
  {
    auto held = lockFolders({launcher, spelled});
    ASSERT_FALSE(held.err) << "the same folder twice in one run: " << held.err.message();
    struct Case {
      const char* name;
      std::vector<std::string> dirs;
    } refused[] = {
        {"same folder", {launcher}},
        {"another spelling", {spelled}},
        {"second of two folders", {t / "Old", launcher}},
    };
    for (const Case& c : refused) {
      Error err = lockElsewhere(c.dirs);
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err.message(), kFolderBusyMessage) << c.name;
      EXPECT_EQ(codeFor(err), "unknown") << c.name;
    }
    EXPECT_FALSE(lockElsewhere({t / "Old"})) << "a refused run lets go of what it took before";
    EXPECT_FALSE(lockElsewhere({t / "Other"})) << "another folder is free";
  }
  EXPECT_FALSE(lockElsewhere({launcher})) << "free again once released";
}

}  // namespace
}  // namespace veko
