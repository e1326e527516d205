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

}  // namespace
}  // namespace veko
