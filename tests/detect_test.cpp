#include "detect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"
#include "files.h"
#include "paths.h"
#include "support/fake_powershell/test_env.h"
#include "support/links.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace veko {
namespace {

using testing::FolderLink;
using testing::TempDir;
using testing::writeTestFile;

class Detect : public ::testing::Test {
 protected:
  TempDir d;
  std::string downloads = d / "Downloads";

  // Lays out the downloads folder: "x/" makes a folder, anything else a file.
  void layout(const std::vector<std::string>& entries) {
    ASSERT_FALSE(files::mkdirAll(downloads));
    for (const std::string& e : entries) {
      if (e.back() == '/') {
        ASSERT_FALSE(files::mkdirAll(d / ("Downloads/" + e)));
      } else {
        writeTestFile(d / ("Downloads/" + e), "launcher");
      }
    }
  }
  // The folder below the downloads folder as the walk spells it.
  std::string found(const std::string& rel) { return paths::clean(rel.empty() ? downloads : d / ("Downloads/" + rel)); }
  std::string exe(const std::string& rel) { return d / ("Downloads/" + rel + "/VEKO-Launcher.exe"); }
};

// A new root whose place the file system cannot find (a drive that is gone or not ready, a
// loop of links on the way) is no name of any old launcher folder: detect still offers them.
TEST_F(Detect, RootThatCannotBeFoundHidesNoOldLauncher) {
  testing::ScopedEnv sandbox("VEKO_SETUP_SANDBOX", d.path());
  layout({"old/VEKO-Launcher.exe"});
  FolderLink loop(d / "loop", d / "loop");  // leads to itself: never found
  for (const char* flag : {"root", "dir"}) {
    commandOptions o;
    (std::string(flag) == "root" ? o.root : o.dir) = d / "loop/VEKO";
    statusFile status("", std::chrono::seconds(1));
    runResult r = run("detect", status, o);
    EXPECT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.lines, std::vector<std::string>{"old=" + found("old")}) << "-" << flag;
  }
}

TEST_F(Detect, WalkFindsLaunchersByTheRules) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::vector<std::string> finds;  // folders below the downloads folder, in walk order
  } cases[] = {
      {"three levels down is found", {"a/b/c/VEKO-Launcher.exe"}, {"a/b/c"}},
      {"four levels down is not entered", {"a/b/c/d/VEKO-Launcher.exe"}, {}},
      {"the downloads folder itself", {"VEKO-Launcher.exe"}, {""}},
      {"own temporary folder skipped", {".setup-tmp/VEKO-Launcher.exe", "x/.setup-tmp/VEKO-Launcher.exe"}, {}},
      {"temporary folder name in other case is entered", {".Setup-Tmp/VEKO-Launcher.exe"}, {".Setup-Tmp"}},
      {"a folder with the launcher's name is no find", {"f/VEKO-Launcher.exe/"}, {}},
      {"the exe name in other case is a find", {"g/veko-launcher.EXE"}, {"g"}},
      {"a similar name is no find", {"h/VEKO-Launcher.exe.bak", "h/VEKO-Launcher"}, {}},
      {"walk order: name order, depth first",
       {"b/VEKO-Launcher.exe", "a/z/VEKO-Launcher.exe", "a/VEKO-Launcher.exe", "C/VEKO-Launcher.exe"},
       {"C", "a", "a/z", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(files::removeAll(downloads));
    layout(c.entries);
    std::vector<std::string> want;
    for (const std::string& f : c.finds) want.push_back(found(f));
    EXPECT_EQ(detectOldLaunchers(downloads, {}), want);
  }
}

TEST_F(Detect, DownloadsFolderSpellingDoesNotChangeTheDepth) {
  layout({"a/b/c/VEKO-Launcher.exe", "a/b/c/d/VEKO-Launcher.exe"});
  for (const std::string& spelled : {downloads + "/", downloads + "//.", downloads + "/x/.."}) {
    SCOPED_TRACE(spelled);
    EXPECT_EQ(detectOldLaunchers(spelled, {}), std::vector<std::string>{found("a/b/c")});
  }
}

TEST_F(Detect, RunningLaunchersComeAfterTheWalkAndOnlyOnce) {
  layout({"old/VEKO-Launcher.exe", "old2/VEKO-Launcher.exe"});
  writeTestFile(d / "elsewhere/VEKO-Launcher.exe", "launcher");
  writeTestFile(d / "second/VEKO-Launcher.exe", "launcher");
  std::string elsewhere = d / "elsewhere/VEKO-Launcher.exe";
  std::vector<std::string> running = {
      "",                                      // a process whose place cannot be read
      d / "gone/VEKO-Launcher.exe",            // its file no longer exists
      d / "second/VEKO-Launcher.exe",          // not in the downloads folder
      d / "Downloads/old/./VEKO-Launcher.exe", // the walk's find, spelled otherwise
      elsewhere,
      d / "elsewhere//VEKO-Launcher.exe",      // the same folder again
  };
#ifdef _WIN32
  // Only a file system that ignores case knows these spellings as the same file.
  running.push_back(paths::join({paths::parent(elsewhere), "veko-launcher.EXE"}));
  for (char& ch : running.back())
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
#endif
  EXPECT_EQ(detectOldLaunchers(downloads, running),
            (std::vector<std::string>{found("old"), found("old2"), paths::clean(d / "second"),
                                      paths::clean(d / "elsewhere")}));
}

TEST_F(Detect, WithoutADownloadsFolderOnlyRunningLaunchersCount) {
  layout({"old/VEKO-Launcher.exe"});
  writeTestFile(d / "run/VEKO-Launcher.exe", "launcher");
  EXPECT_EQ(detectOldLaunchers("", {d / "run/VEKO-Launcher.exe"}),
            std::vector<std::string>{paths::clean(d / "run")});
  EXPECT_TRUE(detectOldLaunchers("", {}).empty());
  EXPECT_TRUE(detectOldLaunchers(d / "missing", {}).empty()) << "a missing downloads folder finds nothing";
}

TEST_F(Detect, LinksAreNotFollowed) {
  layout({"real/VEKO-Launcher.exe", "a/"});
  writeTestFile(d / "outside/VEKO-Launcher.exe", "launcher");
  FolderLink toReal(d / "Downloads/real", d / "Downloads/link");
  FolderLink toOutside(d / "outside", d / "Downloads/a/elsewhere");
  EXPECT_EQ(detectOldLaunchers(downloads, {}), std::vector<std::string>{found("real")});
}

#ifndef _WIN32
TEST_F(Detect, UnreadableFolderIsPassedOver) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: taking away the read permission does not stop reads";
  layout({"a/VEKO-Launcher.exe", "b/locked/VEKO-Launcher.exe", "c/VEKO-Launcher.exe"});
  ASSERT_EQ(::chmod((d / "Downloads/b").c_str(), 0), 0);
  auto got = detectOldLaunchers(downloads, {});
  ::chmod((d / "Downloads/b").c_str(), 0755);
  EXPECT_EQ(got, (std::vector<std::string>{found("a"), found("c")}));
}
#endif

}  // namespace
}  // namespace veko
