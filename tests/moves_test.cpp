#include "moves.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "paths.h"
#include "support/faults.h"
#include "support/links.h"
#include "support/other_volume.h"
#include "support/temp_dir.h"
#include "text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace veko {
namespace {

using testing::FolderLink;
using testing::OtherVolume;
using testing::TempDir;
using testing::readTestFile;
using testing::writeTestFile;

// A removal operation that records its calls and removes nothing.
struct RecordingRemove {
  std::vector<std::string> calls;
  Error answer;
  RemoveFunc fn() {
    return [this](const std::string& p) {
      calls.push_back(p);
      return answer;
    };
  }
};

// A file at path that nobody can open for reading while this lives: under Windows one held
// open without sharing, on the host a link to a file that is not there.
class Unopenable {
 public:
  explicit Unopenable(const std::string& path) {
#ifdef _WIN32
    writeTestFile(path, "locked");
    std::u16string wide = toUtf16(path).value;
    h_ = CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h_, INVALID_HANDLE_VALUE);
#else
    std::string native = path;  // paths built by paths::join use "\\"
    for (char& c : native)
      if (c == '\\') c = '/';
    EXPECT_EQ(::symlink((native + ".nowhere").c_str(), native.c_str()), 0);
#endif
  }
  ~Unopenable() {
#ifdef _WIN32
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
#endif
  }
  Unopenable(const Unopenable&) = delete;
  Unopenable& operator=(const Unopenable&) = delete;

#ifdef _WIN32
 private:
  HANDLE h_ = INVALID_HANDLE_VALUE;
#endif
};

// Fills a product-like tree: files, a nested file and an empty folder.
void fillTree(const std::string& dir) {
  writeTestFile(paths::join({dir, "game.exe"}), "exe");
  writeTestFile(paths::join({dir, "save", "slot1.dat"}), "slot");
  ASSERT_FALSE(files::mkdirAll(paths::join({dir, "empty", "deeper"})));
}

void expectTree(const std::string& dir) {
  EXPECT_EQ(readTestFile(paths::join({dir, "game.exe"})), "exe");
  EXPECT_EQ(readTestFile(paths::join({dir, "save", "slot1.dat"})), "slot");
  EXPECT_TRUE(paths::dirExists(paths::join({dir, "empty", "deeper"})));
}

TEST(MoveDir, WithinOneVolumeIsARename) {
  TempDir d;
  fillTree(d / "src");
  RecordingRemove remove;
  ASSERT_FALSE(moveDir(d / "src", d / "new/parents/dst", files::removeAll, remove.fn()));
  expectTree(d / "new/parents/dst");
  EXPECT_FALSE(paths::dirExists(d / "src")) << "a copy would have left the source in place";
  EXPECT_TRUE(remove.calls.empty());
}

TEST(MoveDir, AcrossVolumesCopiesThenRemovesOnce) {
  TempDir d;
  OtherVolume other(d);
  if (other.path().empty()) GTEST_SKIP() << "no second file system reachable from the temporary folder";
  std::string src = paths::join({other.path(), "3406"});
  fillTree(src);
  RecordingRemove remove;
  ASSERT_FALSE(moveDir(src, d / "Apps/3406", files::removeAll, remove.fn()));
  expectTree(d / "Apps/3406");
  EXPECT_EQ(remove.calls, std::vector<std::string>{src});
  expectTree(src);  // the fake removal leaves it: the copy did not take it away

  remove.answer = Error::make("送回收站失败");
  ASSERT_FALSE(files::removeAll(d / "Apps"));
  Error err = moveDir(src, d / "Apps/3406", files::removeAll, remove.fn());
  EXPECT_EQ(err.message(), "送回收站失败") << "the removal's error comes back";
  expectTree(d / "Apps/3406");
  expectTree(src);
}

TEST(MoveDir, FailedCopyLeavesTheSourceAndRemovesNothing) {
  TempDir d;
  OtherVolume other(d);
  if (other.path().empty()) GTEST_SKIP() << "no second file system reachable from the temporary folder";
  std::string src = paths::join({other.path(), "3406"});
  fillTree(src);
  Unopenable locked(paths::join({src, "zz.dat"}));
  RecordingRemove remove;
  Error err = moveDir(src, d / "Apps/3406", files::removeAll, remove.fn());
  EXPECT_NE(err.message().find("zz.dat"), std::string::npos) << err.message();
  expectTree(src);
  EXPECT_TRUE(remove.calls.empty());
  EXPECT_FALSE(paths::dirExists(d / "Apps/3406")) << "a half copy would pass for the product";
  EXPECT_FALSE(paths::dirExists(d / "Apps/3406.setup-part")) << "the half copy is cleared";
}

TEST(MoveDir, CopyCutShortByAKillStoodAtTheDestination) {
  TempDir d;
  OtherVolume other(d);
  if (other.path().empty()) GTEST_SKIP() << "no second file system reachable from the temporary folder";
  std::string src = paths::join({other.path(), "3406"});
  fillTree(src);
  // What a killed earlier copy left: part of the tree under the side name.
  writeTestFile(d / "Apps/3406.setup-part/game.exe", "ex");
  writeTestFile(d / "Apps/3406.setup-part/stale.tmp", "stale");
  bool destinationAtRemoval = true;
  bool copyCompleteAtRemoval = false;
  auto remove = [&](const std::string&) {
    // A kill during the removal must leave one whole product: the source, or the copy.
    destinationAtRemoval = paths::dirExists(d / "Apps/3406");
    copyCompleteAtRemoval = readTestFile(d / "Apps/3406.setup-part/save/slot1.dat") == "slot";
    return Error{};
  };
  ASSERT_FALSE(moveDir(src, d / "Apps/3406", files::removeAll, remove));
  expectTree(d / "Apps/3406");
  EXPECT_FALSE(paths::fileExists(d / "Apps/3406/stale.tmp"));
  EXPECT_FALSE(paths::dirExists(d / "Apps/3406.setup-part"));
  EXPECT_FALSE(destinationAtRemoval);
  EXPECT_TRUE(copyCompleteAtRemoval);
}

// What stands under the side name may be more than a copy cut short (the only whole copy of
// a run killed while its source went): only the caller can tell, and when it cannot clear
// it, nothing moves.
TEST(MoveDir, WhatStandsUnderTheSideNameIsTheCallersToClear) {
  TempDir d;
  OtherVolume other(d);
  if (other.path().empty()) GTEST_SKIP() << "no second file system reachable from the temporary folder";
  std::string src = paths::join({other.path(), "3406"});
  fillTree(src);
  writeTestFile(d / "Apps/3406.setup-part/only.dat", "whole");
  std::vector<std::string> cleared;
  auto refuse = [&](const std::string& p) {
    cleared.push_back(p);
    return Error::make("送回收站失败");
  };
  RecordingRemove remove;
  Error err = moveDir(src, d / "Apps/3406", refuse, remove.fn());
  EXPECT_EQ(err.message(), "送回收站失败");
  EXPECT_EQ(cleared, std::vector<std::string>{d / "Apps/3406.setup-part"});
  EXPECT_EQ(readTestFile(d / "Apps/3406.setup-part/only.dat"), "whole");
  EXPECT_TRUE(remove.calls.empty()) << "the source stays where it is";
  expectTree(src);
  EXPECT_FALSE(paths::dirExists(d / "Apps/3406"));
}

TEST(MoveDir, AcrossVolumesRefusesALinkAndKeepsTheSource) {
  TempDir d;
  OtherVolume other(d);
  if (other.path().empty()) GTEST_SKIP() << "no second file system reachable from the temporary folder";
  std::string src = paths::join({other.path(), "3406"});
  std::string outside = paths::join({other.path(), "outside"});
  fillTree(src);
  writeTestFile(paths::join({outside, "keep.txt"}), "keep");
  std::string linkPath = paths::join({src, "mods"});
  FolderLink link(outside, linkPath);
  RecordingRemove remove;
  Error err = moveDir(src, d / "Apps/3406", files::removeAll, remove.fn());
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find(linkPath), std::string::npos) << err.message();
  EXPECT_TRUE(remove.calls.empty()) << "the source stays where it is";
  expectTree(src);
  EXPECT_TRUE(files::lstat(linkPath).value.isLink);
  EXPECT_EQ(readTestFile(paths::join({outside, "keep.txt"})), "keep");
  EXPECT_TRUE(files::lstat(d / "Apps/3406").err.isNotExist()) << "a half copy would pass for the product";
  EXPECT_TRUE(files::lstat(d / "Apps/3406.setup-part").err.isNotExist()) << "the half copy is cleared";
}

TEST(CopyTree, CopiesEveryFileAndFolder) {
  TempDir d;
  fillTree(d / "src");
  ASSERT_FALSE(copyTree(d / "src", d / "dst", nullptr));
  expectTree(d / "dst");
  expectTree(d / "src");

  ASSERT_FALSE(files::mkdirAll(d / "empty"));
  ASSERT_FALSE(copyTree(d / "empty", d / "out/empty", nullptr));
  EXPECT_TRUE(paths::dirExists(d / "out/empty")) << "an empty source gives an empty destination";
}

TEST(CopyTree, OverwritesSameNamesAndKeepsOthers) {
  TempDir d;
  writeTestFile(d / "src/config.json", "old launcher's");
  writeTestFile(d / "src/sub/a.txt", "short");
  writeTestFile(d / "dst/config.json", "a much longer text that the copy must cut");
  writeTestFile(d / "dst/sub/a.txt", "longer than short");
  writeTestFile(d / "dst/server.json", "new launcher's");
  ASSERT_FALSE(copyTree(d / "src", d / "dst", nullptr));
  EXPECT_EQ(readTestFile(d / "dst/config.json"), "old launcher's");
  EXPECT_EQ(readTestFile(d / "dst/sub/a.txt"), "short");
  EXPECT_EQ(readTestFile(d / "dst/server.json"), "new launcher's");
}

TEST(CopyTree, SkipTestSeesWholeRelativePathsInWalkOrder) {
  TempDir d;
  writeTestFile(d / "src/server.json", "top");
  writeTestFile(d / "src/sub/server.json", "nested");
  writeTestFile(d / "src/cache/x.bin", "x");
  writeTestFile(d / "src/a.txt", "a");
  std::vector<std::string> asked;
  auto skip = [&](const std::string& rel) {
    asked.push_back(rel);
    return rel == "server.json" || rel == "cache" || rel == paths::join({"cache", "x.bin"});
  };
  ASSERT_FALSE(copyTree(d / "src", d / "dst", skip));
  EXPECT_EQ(asked, (std::vector<std::string>{"a.txt", "cache", paths::join({"cache", "x.bin"}), "server.json", "sub",
                                             paths::join({"sub", "server.json"})}))
      << "the source itself is never asked about; a skipped folder is still entered";
  EXPECT_TRUE(files::lstat(d / "dst/server.json").err.isNotExist()) << "top-level server.json left out";
  EXPECT_EQ(readTestFile(d / "dst/sub/server.json"), "nested");
  EXPECT_FALSE(paths::dirExists(d / "dst/cache")) << "a skipped folder is not created";
  EXPECT_EQ(readTestFile(d / "dst/a.txt"), "a");
}

TEST(CopyTree, StopsAtTheFirstFileThatCannotBeWritten) {
  TempDir d;
  writeTestFile(d / "src/a.txt", "a");
  writeTestFile(d / "src/b.txt", "b");
  writeTestFile(d / "src/c.txt", "c");
  ASSERT_FALSE(files::mkdirAll(d / "dst/b.txt"));  // a folder where the file should go
  Error err = copyTree(d / "src", d / "dst", nullptr);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("b.txt"), std::string::npos) << err.message();
  EXPECT_EQ(readTestFile(d / "dst/a.txt"), "a") << "files before it in walk order are copied";
  EXPECT_FALSE(paths::fileExists(d / "dst/c.txt")) << "nothing after it";
}

TEST(CopyTree, StopsAtTheFirstFileThatCannotBeOpened) {
  TempDir d;
  writeTestFile(d / "src/a.txt", "a");
  writeTestFile(d / "src/c.txt", "c");
  Unopenable locked(d / "src/b.txt");
  Error err = copyTree(d / "src", d / "dst", nullptr);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("b.txt"), std::string::npos) << err.message();
  EXPECT_EQ(readTestFile(d / "dst/a.txt"), "a");
  EXPECT_FALSE(paths::fileExists(d / "dst/c.txt"));
}

TEST(CopyTree, RefusesLinksNamingThem) {
  TempDir d;
  writeTestFile(d / "outside/keep.txt", "keep");
  struct Case {
    const char* name;
    std::string link;  // below the source; "." makes the source itself the link
  } cases[] = {
      {"a link inside", "b-link"},
      {"a link deeper down", "sub\\link"},
      {"the source itself", "."},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string src = d / ("src" + std::to_string(n)), dst = d / ("dst" + std::to_string(n++));
    std::string at = c.link == "." ? src : src + "\\" + c.link;  // spelled as the walk spells it
    if (c.link != ".") {
      writeTestFile(paths::join({src, "a.txt"}), "a");
      ASSERT_FALSE(files::mkdirAll(paths::parent(at)));
    }
    FolderLink link(d / "outside", at);
    Error err = copyTree(src, dst, nullptr);
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find(at), std::string::npos) << err.message();
    EXPECT_TRUE(paths::fileExists(d / "outside/keep.txt"));
    EXPECT_FALSE(paths::fileExists(paths::join({dst, c.link == "." ? "keep.txt" : c.link, "keep.txt"})));
  }
}

// A copy onto the same file under another name emptied it: opening the destination for
// writing cut the source. The data copy of a migration whose two folders were one did that
// to every file of the launcher's data folder.
TEST(CopyTree, RefusesADestinationThatIsTheSourceUnderAnotherName) {
  TempDir t;
  writeTestFile(t / "data\\accounts.json", "accounts");
  writeTestFile(t / "data\\sub\\save.dat", "save");
  FolderLink link(t / "data", t / "alias");
  Error err = copyFile(t / "data\\accounts.json", t / "alias\\accounts.json");
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("the same file"), std::string::npos) << err.message();
  EXPECT_TRUE(copyTree(t / "data", t / "alias", nullptr));
  EXPECT_EQ(readTestFile(t / "data\\accounts.json"), "accounts");
  EXPECT_EQ(readTestFile(t / "data\\sub\\save.dat"), "save");
  testing::SecondName second(t / "data", t / "mnt");
  if (second.path().empty()) GTEST_SKIP() << "this process may not make a second name for a folder";
  EXPECT_TRUE(copyTree(t / "data", second.path(), nullptr));
  EXPECT_EQ(readTestFile(t / "data\\accounts.json"), "accounts");
  EXPECT_EQ(readTestFile(t / "data\\sub\\save.dat"), "save");
}

TEST(CopyTree, MissingSourceFailsWithoutCreatingTheDestination) {
  TempDir d;
  Error err = copyTree(d / "nothing", d / "dst", nullptr);
  EXPECT_TRUE(err.isNotExist()) << err.message();
  EXPECT_FALSE(paths::dirExists(d / "dst"));
}

TEST(CopyFile, CopiesBytesAndCutsALongerDestination) {
  TempDir d;
  std::string big;
  for (int i = 0; i < 200000; ++i) big += static_cast<char>(i * 7 % 251);
  writeTestFile(d / "big.bin", big);
  writeTestFile(d / "out.bin", std::string(300000, 'z'));
  ASSERT_FALSE(copyFile(d / "big.bin", d / "out.bin"));
  EXPECT_EQ(readTestFile(d / "out.bin"), big);

  Error err = copyFile(d / "missing.bin", d / "never.bin");
  EXPECT_TRUE(err.isNotExist()) << err.message();
  EXPECT_FALSE(paths::fileExists(d / "never.bin")) << "the destination is opened only after the source";
}


// Windows refuses to rename a folder while a file in it is open (Wine does not; the seam
// plays Windows). On one volume the move is then retried for a bounded time and fails with
// the busy error: no copy of the product beside it, no disk space taken twice, the source
// whole and never handed to the removal.
TEST(MoveDir, SameVolumeRenameRefusedWhileAFileIsHeldIsNeverACopy) {
  TempDir d;
  fillTree(d / "src");
  testing::FaultScope scope;
  // A scanner reads the file and lets others read it too: only renames and removals meet it.
  scope.add(files::faults::Kind::sharing, files::faults::rename | files::faults::remove, d / "src/save/slot1.dat");
  RecordingRemove remove;
  Error err = moveDir(d / "src", d / "Apps/3406", files::removeAll, remove.fn());
  ASSERT_TRUE(err);
  EXPECT_TRUE(files::isBusy(err)) << err.message();
  EXPECT_LE(scope.waited(), std::chrono::milliseconds(10000));
  EXPECT_FALSE(scope.pauses().empty()) << "the rename was not tried again";
  files::faults::reset();
  expectTree(d / "src");
  EXPECT_TRUE(remove.calls.empty());
  EXPECT_FALSE(paths::dirExists(d / "Apps/3406"));
  EXPECT_FALSE(paths::dirExists(d / "Apps/3406.setup-part"));
}

// Only a rename refused for another volume turns into a copy (the seam stands for the other
// volume here, on one file system).
TEST(MoveDir, OnlyAnotherVolumeMakesACopy) {
  TempDir d;
  fillTree(d / "src");
  testing::FaultScope scope;
  scope.add(files::faults::Kind::crossVolume, files::faults::rename, d / "src", 1);
  RecordingRemove remove;
  ASSERT_FALSE(moveDir(d / "src", d / "Apps/3406", files::removeAll, remove.fn()));
  expectTree(d / "Apps/3406");
  EXPECT_EQ(remove.calls, std::vector<std::string>{d / "src"});
  EXPECT_TRUE(scope.pauses().empty());
}

}  // namespace
}  // namespace veko
