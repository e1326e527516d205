#include "files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "paths.h"
#include "text.h"
#include "support/faults.h"
#include "support/links.h"
#include "support/temp_dir.h"

namespace veko {
namespace {

using files::faults::Kind;
using testing::FaultScope;
using testing::FolderLink;
using testing::TempDir;
namespace faults = files::faults;
using ms = std::chrono::milliseconds;
using testing::readTestFile;
using testing::writeTestFile;

// A folder holding files outside the trees under test, which links inside them point to.
class LinkedFolder : public ::testing::Test {
 protected:
  TempDir t;
  std::string outside = t / "outside";

  void SetUp() override {
    writeTestFile(paths::join({outside, "keep.txt"}), "keep");
    writeTestFile(paths::join({outside, "sub", "deep.txt"}), "deep");
  }
  void expectOutsideWhole() {
    EXPECT_EQ(readTestFile(paths::join({outside, "keep.txt"})), "keep");
    EXPECT_EQ(readTestFile(paths::join({outside, "sub", "deep.txt"})), "deep");
  }
};

TEST_F(LinkedFolder, StatusAndListingReportTheLinkItself) {
  std::string tree = t / "tree";
  writeTestFile(paths::join({tree, "a.txt"}), "a");
  FolderLink link(outside, paths::join({tree, "link"}));

  auto l = files::lstat(paths::join({tree, "link"}));
  ASSERT_FALSE(l.err) << l.err.message();
  EXPECT_TRUE(l.value.isLink);
  EXPECT_FALSE(l.value.isDir);
  EXPECT_FALSE(l.value.isRegular);

  auto s = files::stat(paths::join({tree, "link"}));
  ASSERT_FALSE(s.err) << s.err.message();
  EXPECT_TRUE(s.value.isDir) << "stat follows the link";
  EXPECT_FALSE(s.value.isLink);

  auto list = files::listDir(tree);
  ASSERT_FALSE(list.err) << list.err.message();
  ASSERT_EQ(list.value.size(), 2u);
  EXPECT_EQ(list.value[0].name, "a.txt");
  EXPECT_TRUE(list.value[0].info.isRegular);
  EXPECT_EQ(list.value[0].info.size, 1u);
  EXPECT_EQ(list.value[1].name, "link");
  EXPECT_TRUE(list.value[1].info.isLink);
  EXPECT_FALSE(list.value[1].info.isDir);
}

TEST_F(LinkedFolder, TreeRemovalNeverReachesWhatALinkPointsTo) {
  struct Case {
    const char* name;
    std::string link;    // below the case's tree
    std::string remove;  // below the case's tree; empty: the tree itself
  } cases[] = {
      {"the link itself", "link", "link"},
      {"a folder holding the link", "link", ""},
      {"the link deeper down", "x\\y\\link", ""},
      {"the link beside files and folders", "m\\link", "m"},
      {"the link spelled with a separator after it", "link", "link\\"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string tree = t / ("tree" + std::to_string(n++));
    writeTestFile(paths::join({tree, "a.txt"}), "a");
    writeTestFile(paths::join({tree, "m", "b.txt"}), "b");
    std::string at = paths::join({tree, c.link});
    ASSERT_FALSE(files::mkdirAll(paths::parent(at)));
    FolderLink link(outside, at);
    std::string removed = c.remove.empty() ? tree : tree + "\\" + c.remove;
    Error err = files::removeAll(removed);
    expectOutsideWhole();
#ifndef _WIN32
    // Wine resolves a link before it removes a folder, so there a link cannot go without
    // taking its target along and its removal fails; Windows and POSIX remove the link.
    EXPECT_FALSE(err) << err.message();
    EXPECT_TRUE(files::lstat(removed).err.isNotExist()) << removed;
#endif
  }
}

TEST_F(LinkedFolder, WalkReportsALinkButNeverEntersIt) {
  std::string tree = t / "tree";
  writeTestFile(paths::join({tree, "a.txt"}), "a");
  ASSERT_FALSE(files::mkdirAll(paths::join({tree, "z"})));
  FolderLink link(outside, paths::join({tree, "link"}));
  std::vector<std::string> seen;
  files::walk(tree, [&](const std::string& path, const files::Info& info, const Error& err) {
    EXPECT_FALSE(err) << err.message();
    seen.push_back(path + (info.isLink ? " link" : info.isDir ? " folder" : ""));
    return files::WalkAction::next;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{tree + " folder", tree + "\\a.txt", tree + "\\link link",
                                            tree + "\\z folder"}));

  seen.clear();
  files::walk(tree + "\\link", [&](const std::string& path, const files::Info& info, const Error&) {
    seen.push_back(path + (info.isLink ? " link" : ""));
    return files::WalkAction::next;
  });
  EXPECT_EQ(seen, std::vector<std::string>{tree + "\\link link"}) << "a link as the root is not entered either";
}

// One folder reached by several names has one identity, and every other file or folder,
// the one holding it too, has another: that is what tells a copy from the folder itself.
TEST_F(LinkedFolder, IdentityFollowsTheFolderNotItsName) {
  FolderLink link(outside, t / "link");
  auto id = [](const std::string& p) {
    auto got = files::fileId(p);
    EXPECT_FALSE(got.err) << got.err.message();
    return got.value;
  };
  files::FileId folder = id(outside);
  EXPECT_EQ(id(t / "link"), folder) << "through a link";
  EXPECT_EQ(id(outside + "\\sub\\.."), folder) << "with a detour";
  EXPECT_FALSE(id(paths::join({outside, "sub"})) == folder) << "a folder inside";
  EXPECT_FALSE(id(t.path()) == folder) << "the folder holding it";
  EXPECT_FALSE(id(paths::join({outside, "keep.txt"})) == id(paths::join({outside, "sub", "deep.txt"}))) << "two files";
  EXPECT_TRUE(files::fileId(t / "missing").err.isNotExist());
}

// A file that another program holds for a moment (a scanner reading a fresh file) is tried
// again with growing pauses; one held for good gives up within about ten seconds. Renames,
// replacements and removals all wait this way; nothing else does.
TEST(BusyFiles, RenamesReplacesAndRemovalsAreTriedAgainForABoundedTime) {
  struct Case {
    const char* name;
    Kind kind;
    unsigned ops;
    int times;
    bool fails;
    std::vector<ms> pauses;
  } cases[] = {
      {"rename held three times", Kind::sharing, faults::rename, 3, false, {ms(50), ms(100), ms(200)}},
      {"removal denied twice", Kind::accessDenied, faults::remove, 2, false, {ms(50), ms(100)}},
      {"rename held for good", Kind::sharing, faults::rename, -1, true,
       {ms(50), ms(100), ms(200), ms(400), ms(800), ms(1600), ms(2000), ms(2000), ms(2000)}},
      {"drive not ready", Kind::notReady, faults::rename | faults::remove, -1, true, {}},
      {"another volume", Kind::crossVolume, faults::rename, -1, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    std::string file = t / "a.txt";
    writeTestFile(file, "old");
    FaultScope scope;
    scope.add(c.kind, c.ops, file, c.times);
    Error err = (c.ops & faults::rename) ? files::replaceFile(file, "new") : files::remove(file);
    EXPECT_EQ(bool(err), c.fails) << err.message();
    EXPECT_EQ(scope.pauses(), c.pauses);
    EXPECT_LE(scope.waited(), ms(10000));
    if (c.fails) {
      EXPECT_EQ(files::isBusy(err), !c.pauses.empty()) << err.message();
    }
  }
}

// The seam answers as Windows does: a folder whose file is held refuses to be renamed or
// removed as a whole (access denied for the rename) while its other files stay reachable; a
// drive that is not ready fails every call below it, and is no "not found".
TEST(FaultSeam, AnswersForTheNamedPathAndWhatHoldsIt) {
  TempDir t;
  std::string dir = t / "product", held = t / "product/save/slot.dat", other = t / "product/game.exe";
  writeTestFile(held, "slot");
  writeTestFile(other, "exe");
  FaultScope scope;
  scope.add(Kind::sharing, faults::anyOp, held);
  Error moved = files::rename(dir, t / "moved");
  EXPECT_TRUE(files::isBusy(moved));
  EXPECT_NE(moved.message().find("rename " + dir), std::string::npos) << moved.message();
  EXPECT_TRUE(files::removeAll(dir));
  EXPECT_TRUE(files::File::open(held, files::File::Mode::read).err);
  EXPECT_EQ(readTestFile(other), "exe");
  EXPECT_EQ(readTestFile(held), "<missing>");
  files::faults::reset();
  EXPECT_EQ(readTestFile(held), "slot") << "the fault outlived the table";

  files::faults::Fault card;
  card.kind = Kind::notReady;
  card.path = t / "card";
  files::faults::add(card);
  auto st = files::lstat(t / "card/VEKO");
  ASSERT_TRUE(st.err);
  EXPECT_FALSE(files::isNotFound(st.err));
  EXPECT_FALSE(st.err.isNotExist());
  EXPECT_TRUE(files::listDir(t / "card").err);
  EXPECT_TRUE(files::mkdirAll(t / "card/x"));
  files::faults::reset();
}

// A removal left pending answers success while its name stays and refuses every call; when
// its last holder lets go the name is gone. A rename whose source stays answers success too.
TEST(FaultSeam, PendingRemovalAndARenameWhoseSourceStays) {
  TempDir t;
  std::string file = t / "old.dll";
  writeTestFile(file, "old");
  FaultScope scope;
  scope.add(Kind::deletePending, faults::remove, file, 3);
  EXPECT_FALSE(files::remove(file));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(files::isBusy(files::lstat(file).err));
    auto list = files::listDir(t.path());
    ASSERT_FALSE(list.err);
    EXPECT_EQ(list.value.size(), 1u) << "the pending name left its folder";
  }
  auto gone = files::lstat(file);
  ASSERT_TRUE(gone.err);
  EXPECT_TRUE(files::isNotFound(gone.err)) << gone.err.message();

  std::string dir = t / "from";
  writeTestFile(paths::join({dir, "sub", "a.txt"}), "a");
  scope.add(Kind::sourceStays, faults::rename, dir);
  EXPECT_FALSE(files::rename(dir, t / "to"));
  EXPECT_EQ(readTestFile(t / "to/sub/a.txt"), "a");
  EXPECT_EQ(readTestFile(t / "from/sub/a.txt"), "a");
}

// Paths longer than MAX_PATH work whatever the machine's long-path setting says.
TEST(LongPaths, TreeOfThreeHundredCharactersIsMadeListedMovedAndRemoved) {
  TempDir t;
  std::string deep = t.path();
  while (deep.size() < 300) deep = paths::join({deep, "folder-with-a-long-name-" + std::to_string(deep.size())});
  std::string file = paths::join({deep, "VEKO-Launcher.exe"});
  ASSERT_FALSE(files::mkdirAll(deep));
  ASSERT_FALSE(files::writeFile(file, "exe"));
  ASSERT_FALSE(files::replaceFile(file, "new exe"));
  EXPECT_EQ(readTestFile(file), "new exe");
  auto st = files::lstat(file);
  ASSERT_FALSE(st.err) << st.err.message();
  EXPECT_TRUE(st.value.isRegular);
  auto list = files::listDir(deep);
  ASSERT_FALSE(list.err) << list.err.message();
  ASSERT_EQ(list.value.size(), 1u);
  ASSERT_FALSE(files::rename(file, paths::join({deep, "moved.exe"})));
  int seen = 0;
  files::walk(t.path(), [&](const std::string&, const files::Info&, const Error& err) {
    EXPECT_FALSE(err) << err.message();
    ++seen;
    return files::WalkAction::next;
  });
  EXPECT_GT(seen, 3);
  ASSERT_FALSE(files::removeAll(t / "folder-with-a-long-name-" + std::to_string(t.path().size())));
  EXPECT_TRUE(files::isNotFound(files::lstat(deep).err));
}

// The system's texts reach messages (and the result file) in UTF-8, without the line break
// and full stop the system ends them with.
TEST(SystemTexts, PathErrorsCarryTheSystemTextInUtf8) {
  TempDir t;
  std::string missing = t / "missing";
  auto st = files::lstat(missing);
  ASSERT_TRUE(st.err);
  std::string text = systemText(st.err.code());
  ASSERT_FALSE(text.empty());
  EXPECT_FALSE(toUtf16(text).err) << "not UTF-8: " << text;
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  EXPECT_NE(text.back(), '.') << text;
  EXPECT_EQ(st.err.message(), "lstat " + missing + ": " + text);
}

// "Same folder, or one inside the other" is the file system's answer: a link, a junction,
// another drive letter or a mount gives one folder names no text comparison matches.
TEST_F(LinkedFolder, RelationIsDecidedByTheFileSystemNotByNames) {
  FolderLink link(outside, t / "link");
  using R = files::Relation;
  struct Case {
    std::string a, b;
    R want;
  } cases[] = {
      {outside, t / "link", R::same},
      {t / "link\\sub\\", outside + "\\.\\sub", R::same},
      {t / "link\\sub", outside, R::inside},
      {outside, t / "link\\sub", R::holds},
      {t / "link\\new", outside + "\\NEW", R::same},  // not made yet
      {t / "link\\new\\deeper", outside + "\\new", R::inside},
      {t / "link\\sub\\new", outside, R::inside},
      {t / "link\\sub", outside + "\\subway", R::apart},
      {t / "link", t / "other", R::apart},
      {t / "link", t.path(), R::inside},  // by its name; what it leads to is not
      {outside, t / "other", R::apart},
  };
  for (const Case& c : cases) EXPECT_EQ(files::relate(c.a, c.b), c.want) << c.a << " to " << c.b;
  EXPECT_TRUE(files::sameOrInside(t / "link\\sub", outside));
  EXPECT_FALSE(files::sameOrInside(outside, t / "link\\sub"));

  testing::SecondName second(outside, t / "mnt");
  if (second.path().empty()) GTEST_SKIP() << "this process may not make a second name for a folder";
  const std::string other = second.path();
  EXPECT_EQ(files::relate(other, outside), R::same);
  EXPECT_EQ(files::relate(paths::join({other, "sub"}), outside), R::inside);
  EXPECT_EQ(files::relate(outside, paths::join({other, "sub"})), R::holds);
  EXPECT_EQ(files::relate(paths::join({other, "new"}), t / "link\\new"), R::same);
  EXPECT_EQ(files::relate(paths::join({other, "sub"}), t / "other"), R::apart);
}

// A side file (the new content beside a file, a backup's) is made new: a link planted at its
// name had the user's file at the other end written over, and the run reported success.
TEST_F(LinkedFolder, SideFilesAreMadeNewNeverWrittenThroughALink) {
  const std::string file = t / "config.json";
  const std::string side = file + ".setup-new";
  writeTestFile(file, "old");
#ifndef _WIN32
  {
    FolderLink link(paths::join({outside, "keep.txt"}), side);
    ASSERT_FALSE(files::replaceFile(file, "new"));
    EXPECT_EQ(readTestFile(file), "new");
    expectOutsideWhole();
    EXPECT_TRUE(files::lstat(side).err.isNotExist());
  }
#else
  // Wine shows a Linux link to a file as the file, and deletes what it leads to when asked to
  // delete it, so a link to a file cannot stand at the name there; a folder link can, and a
  // removal of it fails while its folder holds anything (Windows removes the link alone).
  {
    FolderLink link(outside, side);
    Error err = files::replaceFile(file, "new");
    EXPECT_EQ(readTestFile(file), err ? "old" : "new") << err.message();
    expectOutsideWhole();
    std::vector<std::string> names;
    for (const files::Entry& e : files::listDir(outside).value) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"keep.txt", "sub"})) << "nothing written where it leads";
  }
  ASSERT_FALSE(files::replaceFile(file, "new"));
#endif
  writeTestFile(side, "left by a run cut short");
  ASSERT_FALSE(files::replaceFile(file, "newer"));
  EXPECT_EQ(readTestFile(file), "newer");
  ASSERT_FALSE(files::mkdirAll(paths::join({side, "inner"})));
  EXPECT_TRUE(files::createNew(side).err) << "a folder at the name stays";
  EXPECT_TRUE(paths::dirExists(paths::join({side, "inner"})));
  EXPECT_TRUE(files::File::open(file, files::File::Mode::create).err) << "create never opens what is there";
}

TEST(FilePlace, AFolderNotMadeYetIsPlacedBelowItsNearestExistingAncestor) {
  TempDir t;
  auto real = files::realPath(t.path());
  ASSERT_FALSE(real.err) << real.err.message();
  auto got = files::locate(t / "a\\b");
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_TRUE(paths::samePath(got.value.path, paths::join({real.value, "a", "b"}))) << got.value.path;
  EXPECT_TRUE(paths::samePath(got.value.rest, "a\\b")) << got.value.rest;
  EXPECT_EQ(got.value.chain.front(), files::fileId(t.path()).value);
  EXPECT_EQ(files::placeKey(t / "a\\b"), files::placeKey(t / "A\\x\\..\\b\\"));
}

}  // namespace
}  // namespace veko
