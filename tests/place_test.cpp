#include "place.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "errcodes.h"
#include "files.h"
#include "paths.h"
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

// The file system's operations, except that renaming `from` to the path failFor fails, as a
// file held open by another program makes it fail.
placeOps renameFailing(std::function<bool(const std::string& from, const std::string& to)> failFor) {
  placeOps ops;
  ops.rename = [failFor](const std::string& from, const std::string& to) {
    if (failFor(from, to)) return Error::make("rename " + from + " " + to + ": the file is in use");
    return files::rename(from, to);
  };
  return ops;
}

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

// The first loss the placement probe found: the old file could not be moved aside, its
// replacement then went in over it, and the roll-back had nothing to bring back.
TEST_F(Place, OldFileThatCannotBeMovedAsideIsNeverReplaced) {
  const std::vector<std::string> names = {"a.dll", "lib/b.dll", "VEKO-Launcher.exe"};
  stage(names);
  existing(names);
  placeOps ops = renameFailing([&](const std::string& from, const std::string&) {
    return paths::samePath(from, at("lib/b.dll"));
  });
  Error err = placeFiles(staging, backup, dst, names, ops);
  ASSERT_TRUE(err.is(kinds::filesystem));
  EXPECT_EQ(err.message().rfind(fsHead() + "放不进 lib/b.dll（可能被占用）: ", 0), 0u) << err.message();
  EXPECT_NE(err.message().find("the file is in use"), std::string::npos) << "the move-aside's own failure";
  for (const auto& n : names) EXPECT_EQ(readTestFile(at(n)), "old " + n) << n;
  EXPECT_EQ(readTestFile(staged("lib/b.dll")), "new lib/b.dll") << "the file whose old one stayed is not touched";
  EXPECT_EQ(readTestFile(staged("VEKO-Launcher.exe")), "new VEKO-Launcher.exe") << "nothing after it either";
  EXPECT_FALSE(holdsFiles(backup));
}

// A status query of the old file that fails for another reason than absence (a share that
// drops a call, a scanner's filter, access denied) says nothing about whether it is there:
// the old file must not be taken for missing, replaced without a backup, and then removed by
// the roll-back of a later failure.
TEST_F(Place, OldFileWhoseStatusCannotBeReadIsNeverReplacedWithoutABackup) {
  const std::vector<std::string> names = {"a.dll", "b.dll"};
  stage({names[0]});  // b.dll's staged file vanished: its placement fails and a.dll rolls back
  existing(names);
  testing::FaultScope faults;
  faults.add(files::faults::Kind::accessDenied, files::faults::status, at("a.dll"), 1);
  Error err = placeFiles(staging, backup, dst, names);
  ASSERT_TRUE(err.is(kinds::filesystem)) << err.message();
  EXPECT_EQ(readTestFile(at("a.dll")), "old a.dll") << "the user's old file is gone";
  EXPECT_EQ(readTestFile(at("b.dll")), "old b.dll");
}

TEST_F(Place, OldFileWhoseBackupFolderCannotBeMadeIsNeverReplaced) {
  const std::vector<std::string> names = {"a.dll", "lib/b.dll"};
  stage(names);
  existing(names);
  writeTestFile(backedUp("lib"), "a file where the backup needs a folder");
  Error err = placeFiles(staging, backup, dst, names);
  ASSERT_TRUE(err.is(kinds::filesystem));
  EXPECT_EQ(err.message().rfind(fsHead(), 0), 0u) << err.message();
  for (const auto& n : names) EXPECT_EQ(readTestFile(at(n)), "old " + n) << n;
  EXPECT_EQ(readTestFile(staged("lib/b.dll")), "new lib/b.dll");
}

// The second loss: the old file could not be put back over its replacement (a scanner held
// the new file), and it was in the backup folder alone when the temporary folder went.
TEST_F(Place, OldFileThatCannotBePutBackStaysInTheBackupAndIsNamed) {
  const std::vector<std::string> names = {"a.dll", "VEKO-Launcher.exe", "lib/c.dll", "d.dll"};
  stage({names[0], names[1], names[2]});  // d.dll's staged file vanished: its placement fails
  existing(names);
  placeOps ops = renameFailing([&](const std::string& from, const std::string& to) {
    return paths::samePath(to, at("VEKO-Launcher.exe")) && paths::samePath(from, backedUp("VEKO-Launcher.exe"));
  });
  Error err = placeFiles(staging, backup, dst, names, ops);
  ASSERT_TRUE(err.is(kinds::filesystem));
  const std::string& msg = err.message();
  EXPECT_EQ(msg.rfind(fsHead() + "放不进 d.dll（可能被占用）: ", 0), 0u) << msg;
  EXPECT_NE(msg.find("；有旧文件没能放回，留在 " + backup + "：VEKO-Launcher.exe（再运行一次安装或修复会先把它们放回）"),
            std::string::npos)
      << msg;
  EXPECT_EQ(readTestFile(backedUp("VEKO-Launcher.exe")), "old VEKO-Launcher.exe");
  EXPECT_EQ(readTestFile(at("VEKO-Launcher.exe")), "new VEKO-Launcher.exe") << "its replacement stays meanwhile";
  for (const char* n : {"a.dll", "lib/c.dll", "d.dll"}) EXPECT_EQ(readTestFile(at(n)), "old " + std::string(n)) << n;
  EXPECT_TRUE(holdsFiles(backup)) << "the install flow keeps the backup folder on this answer";

  ASSERT_FALSE(restoreBackup(backup, dst)) << "the next run puts it back";
  for (const auto& n : names) EXPECT_EQ(readTestFile(at(n)), "old " + n) << n;
  EXPECT_TRUE(files::stat(backup).err.isNotExist());
}

TEST_F(Place, EveryOldFileThatCannotBePutBackIsNamedInPackageOrder) {
  const std::vector<std::string> names = {"a.dll", "b.dll", "c.dll"};
  stage(names);
  existing(names);
  placeOps ops = renameFailing([&](const std::string& from, const std::string& to) {
    return paths::samePath(from, staged("c.dll")) ||
           (paths::samePath(from, backedUp(paths::lastElement(to))) && !paths::samePath(to, at("b.dll")));
  });
  Error err = placeFiles(staging, backup, dst, names, ops);
  ASSERT_TRUE(err.is(kinds::filesystem));
  EXPECT_NE(err.message().find("：a.dll、c.dll（"), std::string::npos) << err.message();
  EXPECT_EQ(readTestFile(at("b.dll")), "old b.dll");
  EXPECT_EQ(readTestFile(backedUp("a.dll")), "old a.dll");
  EXPECT_EQ(readTestFile(backedUp("c.dll")), "old c.dll");
}

TEST_F(Place, RestoreBackupPutsEveryKindOfLeftoverBack) {
  // What a cut-short or failed placement leaves: old files aside, new files or nothing in
  // their places, and a folder moved aside whole.
  writeTestFile(backedUp("VEKO-Launcher.exe"), "old exe");
  writeTestFile(at("VEKO-Launcher.exe"), "new exe");
  writeTestFile(backedUp("lib/x.dll"), "old x");
  writeTestFile(at("lib/y.dll"), "new y");
  writeTestFile(backedUp("res/pics/p.png"), "old p");
  writeTestFile(backedUp("tools/t.txt"), "old t");
  writeTestFile(at("tools"), "a new file where an old folder stood");
  ASSERT_FALSE(files::mkdirAll(backedUp("empty/sub")));
  ASSERT_FALSE(restoreBackup(backup, dst));
  EXPECT_EQ(readTestFile(at("VEKO-Launcher.exe")), "old exe");
  EXPECT_EQ(readTestFile(at("lib/x.dll")), "old x");
  EXPECT_EQ(readTestFile(at("lib/y.dll")), "new y") << "what has no old file is left";
  EXPECT_EQ(readTestFile(at("res/pics/p.png")), "old p");
  EXPECT_EQ(readTestFile(at("tools/t.txt")), "old t");
  EXPECT_TRUE(files::stat(backup).err.isNotExist());

  EXPECT_FALSE(restoreBackup(backup, dst)) << "no backup, nothing to do";
}

TEST_F(Place, RestoreBackupThatFailsKeepsWhatItCouldNotPutBack) {
  writeTestFile(backedUp("VEKO-Launcher.exe"), "old exe");
  writeTestFile(backedUp("lib/x.dll"), "old x");
  writeTestFile(backedUp("z.dll"), "old z");
  writeTestFile(at("lib/y.dll"), "new y");  // lib stands, so x.dll goes back on its own
  placeOps ops = renameFailing([&](const std::string& from, const std::string&) {
    return paths::samePath(from, backedUp("lib/x.dll")) || paths::samePath(from, backedUp("z.dll"));
  });
  Error err = restoreBackup(backup, dst, ops);
  ASSERT_TRUE(err.is(kinds::filesystem));
  const std::string head = fsHead() + "旧文件还留在 " + backup + "，没能放回 lib/x.dll、z.dll（可能被占用）: ";
  EXPECT_EQ(err.message().rfind(head, 0), 0u) << err.message();
  EXPECT_NE(err.message().find("the file is in use"), std::string::npos) << "the first failure's own text";
  EXPECT_EQ(readTestFile(at("VEKO-Launcher.exe")), "old exe");
  EXPECT_EQ(readTestFile(backedUp("lib/x.dll")), "old x");
  EXPECT_EQ(readTestFile(backedUp("z.dll")), "old z");
  EXPECT_TRUE(holdsFiles(backup));
}

TEST_F(Place, HoldsFilesSeesOnlyFiles) {
  EXPECT_FALSE(holdsFiles(backup)) << "missing";
  ASSERT_FALSE(files::mkdirAll(backedUp("a/b")));
  EXPECT_FALSE(holdsFiles(backup)) << "empty folders";
  writeTestFile(backedUp("a/b/c.dll"), "x");
  EXPECT_TRUE(holdsFiles(backup));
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

// The probe's second loss with Windows' own sharing rules: a scanner opens each newly placed
// file, allowing others to delete it, and a later file fails.
TEST_F(Place, NewFileHeldByAScannerKeepsTheOldOneInTheBackup) {
  const std::vector<std::string> names = {"VEKO-Launcher.exe", "b.dll"};
  stage({names[0]});
  existing(names);
  std::vector<HANDLE> scanned;
  testing::FaultScope countedPauses;  // the retries of the held file wait without sleeping
  placeOps ops;
  ops.rename = [&](const std::string& from, const std::string& to) {
    Error err = files::rename(from, to);
    if (!err && paths::samePath(from, staged("VEKO-Launcher.exe"))) {
      std::wstring w(to.begin(), to.end());  // the temporary folder's path is ASCII
      scanned.push_back(CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    return err;
  };
  Error err = placeFiles(staging, backup, dst, names, ops);
  ASSERT_EQ(scanned.size(), 1u);
  ASSERT_NE(scanned[0], INVALID_HANDLE_VALUE);
  ASSERT_TRUE(err.is(kinds::filesystem));
  EXPECT_NE(err.message().find("留在 " + backup + "：VEKO-Launcher.exe（"), std::string::npos) << err.message();
  EXPECT_EQ(readTestFile(backedUp("VEKO-Launcher.exe")), "old VEKO-Launcher.exe");
  EXPECT_EQ(readTestFile(at("b.dll")), "old b.dll");
  CloseHandle(scanned[0]);

  ASSERT_FALSE(restoreBackup(backup, dst)) << "once the scanner is done";
  EXPECT_EQ(readTestFile(at("VEKO-Launcher.exe")), "old VEKO-Launcher.exe");
}
#endif

}  // namespace
}  // namespace veko
