#include "files.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "paths.h"
#include "support/links.h"
#include "support/temp_dir.h"

namespace veko {
namespace {

using testing::FolderLink;
using testing::TempDir;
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
