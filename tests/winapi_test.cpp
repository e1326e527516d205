#include "sys/winapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "errcodes.h"
#include "files.h"
#include "guard.h"
#include "paths.h"
#include "support/fake_powershell/test_env.h"
#include "support/faults.h"
#include "support/links.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace veko::sys {
namespace {

using testing::readTestFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeTestFile;

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// A child process that keeps running until the object goes away; pid() is 0 when it
// could not be started.
#ifdef _WIN32
// cmd.exe waiting for a line on an input pipe that stays open.
class Child {
 public:
  Child() {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    if (!CreatePipe(&readEnd, &input_, &sa, 0)) return;
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    wchar_t sys[MAX_PATH];
    GetSystemDirectoryW(sys, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(sys) + L"\\cmd.exe\" /c set /p x=";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = readEnd;
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                       &pi)) {
      process_ = pi.hProcess;
      CloseHandle(pi.hThread);
      pid_ = pi.dwProcessId;
    }
    CloseHandle(readEnd);
  }
  ~Child() {
    if (process_) {
      TerminateProcess(process_, 0);
      WaitForSingleObject(process_, INFINITE);
      CloseHandle(process_);
    }
    if (input_) CloseHandle(input_);
  }
  uint32_t pid() const { return pid_; }
  // The child's executable name written in other letter case.
  static std::string nameInOtherCase() { return "CMD.EXE"; }

 private:
  HANDLE input_ = nullptr;
  HANDLE process_ = nullptr;
  uint32_t pid_ = 0;
};
#else
class Child {
 public:
  Child() {
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("300"), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) == 0) pid_ = pid;
  }
  ~Child() {
    if (pid_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  uint32_t pid() const { return static_cast<uint32_t>(pid_); }
  // The child's executable name written in other letter case.
  static std::string nameInOtherCase() { return "SLEEP"; }

 private:
  pid_t pid_ = 0;
};
#endif

TEST(Winapi, SandboxReplacesDesktopAndDownloads) {
  ScopedEnv sb("VEKO_SETUP_SANDBOX", "C:\\sb");
  auto desk = desktopDir();
  auto down = downloadsDir();
  EXPECT_FALSE(desk.err);
  EXPECT_FALSE(down.err);
  EXPECT_EQ(desk.value, "C:\\sb\\Desktop");
  EXPECT_EQ(down.value, "C:\\sb\\Downloads");

  std::vector<std::string> want = {"C:\\sb\\Desktop", "C:\\sb\\Downloads"};
  for (KnownFolderId id : {KnownFolderId::desktop, KnownFolderId::downloads,
                           KnownFolderId::documents, KnownFolderId::profile}) {
    auto r = knownFolder(id);
    ASSERT_FALSE(r.err) << r.err.message();
    ASSERT_FALSE(r.value.empty());
    want.push_back(r.value);
  }
  EXPECT_EQ(knownDirsReal(), want);
}

TEST(Winapi, WithoutSandboxKnownFoldersListDesktopAndDownloadsTwice) {
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv sb("VEKO_SETUP_SANDBOX", value);
    auto desk = knownFolder(KnownFolderId::desktop);
    auto down = knownFolder(KnownFolderId::downloads);
    auto docs = knownFolder(KnownFolderId::documents);
    auto profile = knownFolder(KnownFolderId::profile);
    ASSERT_FALSE(desk.err || down.err || docs.err || profile.err);
    EXPECT_EQ(desktopDir().value, desk.value);
    EXPECT_EQ(downloadsDir().value, down.value);
    std::vector<std::string> want = {desk.value, down.value, desk.value,
                                     down.value, docs.value, profile.value};
    EXPECT_EQ(knownDirsReal(), want);
  }
}

#ifndef _WIN32
TEST(Winapi, HostUserDirsFollowTheXdgFile) {
  TempDir t;
  ScopedEnv home("HOME", t.path());
  ScopedEnv config("XDG_CONFIG_HOME", t / "cfg");
  writeTestFile(t / "cfg/user-dirs.dirs",
                "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n");
  EXPECT_EQ(knownFolder(KnownFolderId::desktop).value, t / "Schreibtisch");
  EXPECT_EQ(knownFolder(KnownFolderId::downloads).value, "/srv/dl");
  EXPECT_EQ(knownFolder(KnownFolderId::documents).value, t / "Documents");
  EXPECT_EQ(knownFolder(KnownFolderId::profile).value, t.path());
}

TEST(Winapi, HostWithoutHomeHasNoKnownFolders) {
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv sb("VEKO_SETUP_SANDBOX", std::nullopt);
  auto r = knownFolder(KnownFolderId::desktop);
  EXPECT_EQ(r.err.message(), "SHGetKnownFolderPath 失败 0x80070002");
  EXPECT_EQ(codeFor(r.err), "unknown");
  EXPECT_TRUE(knownDirsReal().empty());
}
#endif

TEST(WinapiDiskFree, MissingFolderCountsItsNearestExistingAncestor) {
  TempDir t;
  auto here = diskFreeBytes(t.path());
  auto missing = diskFreeBytes(t / "not/yet/there");
  ASSERT_FALSE(here.err) << here.err.message();
  ASSERT_FALSE(missing.err) << missing.err.message();
  EXPECT_GT(missing.value, 0u);
  // Other programs write meanwhile; the same volume stays within a generous margin.
  uint64_t diff =
      here.value > missing.value ? here.value - missing.value : missing.value - here.value;
  EXPECT_LT(diff, uint64_t(1) << 30);
}

TEST(WinapiDiskFree, DriveThatDoesNotExist) {
  std::string drive;
  for (char c = 'Y'; c >= 'K' && drive.empty(); --c) {
    std::string root = std::string(1, c) + ":\\";
    if (files::stat(root).err) drive = root;
  }
  ASSERT_FALSE(drive.empty());
  auto r = diskFreeBytes(drive + "Games\\VEKO");
  EXPECT_EQ(r.value, 0u);
  EXPECT_EQ(r.err.message(), "找不到这个盘");
  EXPECT_EQ(codeFor(r.err), "unknown");
}

TEST(WinapiProcesses, FindsAStartedChildByNameInOtherCase) {
  Child child;
  ASSERT_NE(child.pid(), 0u);
  std::string path = processPath(child.pid());
  ASSERT_FALSE(path.empty());
  EXPECT_TRUE(contains(runningExePaths(Child::nameInOtherCase()), path));
  EXPECT_TRUE(isRunningIn(Child::nameInOtherCase(), paths::parent(path)));
}

// A launcher started from its folder runs in it under every name the setup program may give
// that folder (here a link to it).
TEST(WinapiProcesses, FindsAStartedChildInItsFolderUnderAnotherName) {
  Child child;
  ASSERT_NE(child.pid(), 0u);
  std::string path = processPath(child.pid());
  ASSERT_FALSE(path.empty());
  TempDir t;
  testing::FolderLink alias(paths::parent(path), t / "alias");
  EXPECT_TRUE(isRunningIn(Child::nameInOtherCase(), t / "alias"));
  EXPECT_FALSE(isRunningIn(Child::nameInOtherCase(), t.path()));
}

TEST(WinapiProcesses, NoMatchingProcess) {
  EXPECT_TRUE(runningExePaths("veko-no-such-program.exe").empty());
  EXPECT_FALSE(isRunningIn("veko-no-such-program.exe", "C:\\"));
  EXPECT_EQ(processPath(0x7ffffff0u), "");
}

TEST(WinapiProcesses, RunsInRule) {
  struct Case {
    std::vector<std::string> exes;
    std::string folder;
    bool want;
  } cases[] = {
      {{}, "C:\\VEKO\\Launcher", false},
      {{""}, "C:\\VEKO\\Launcher", true},  // a process whose place cannot be read
      {{"D:\\Other\\VEKO-Launcher.exe", ""}, "C:\\VEKO\\Launcher", true},
      {{"C:\\VEKO\\Launcher\\VEKO-Launcher.exe"}, "C:\\VEKO\\Launcher", true},
      {{"c:\\veko\\LAUNCHER\\bin\\VEKO-Launcher.exe"}, "C:\\VEKO\\Launcher", true},
      {{"C:\\VEKO\\Launcher2\\VEKO-Launcher.exe"}, "C:\\VEKO\\Launcher", false},
      {{"C:\\VEKO\\Launcher"}, "C:\\VEKO\\Launcher", false},  // not strictly inside
      {{"D:\\Other\\VEKO-Launcher.exe"}, "C:\\VEKO\\Launcher", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(runsIn(c.exes, c.folder), c.want)
        << ::testing::PrintToString(c.exes) << " in " << c.folder;
}

// Windows reports a process's image path with links and drive letters resolved, Wine as
// it was started: a launcher started under one name of its folder runs in every other.
TEST(WinapiProcesses, RunsInSeesTheFolderUnderEveryName) {
  TempDir t;
  writeTestFile(t / "real\\VEKO\\VEKO-Launcher.exe", "exe");
  testing::FolderLink link(t / "real", t / "alias");
  EXPECT_TRUE(runsIn({t / "real\\VEKO\\VEKO-Launcher.exe"}, t / "alias\\VEKO"));
  EXPECT_TRUE(runsIn({t / "alias\\VEKO\\VEKO-Launcher.exe"}, t / "real\\VEKO"));
  EXPECT_TRUE(runsIn({t / "real\\VEKO\\bin\\VEKO-Launcher.exe"}, t / "alias\\VEKO"));
  EXPECT_FALSE(runsIn({t / "real\\VEKO2\\VEKO-Launcher.exe"}, t / "alias\\VEKO"));
  EXPECT_FALSE(runsIn({t / "real\\VEKO"}, t / "alias\\VEKO")) << "not strictly inside";
  testing::SecondName second(t / "real", t / "mnt");
  if (second.path().empty()) GTEST_SKIP() << "this process may not make a second name for a folder";
  EXPECT_TRUE(runsIn({t / "real\\VEKO\\VEKO-Launcher.exe"}, paths::join({second.path(), "VEKO"})));
  EXPECT_TRUE(runsIn({paths::join({second.path(), "VEKO\\VEKO-Launcher.exe"})}, t / "alias\\VEKO"));
}

TEST(WinapiRunPS, OutputIsTrimmedAndKeptWithTheExitError) {
  TempDir t;
  testing::StandInPowerShell powerShell;
  ScopedEnv log("FAKE_PS_LOG", std::nullopt);
  // Two shortcuts that do not exist: the stand-in prints "path<TAB>" and CR LF for each.
  const std::string read =
      "$w=New-Object -ComObject WScript.Shell; foreach($p in @('" + (t / "a.lnk") + "','" +
      (t / "b.lnk") + "')){ try { $p + [char]9 + $w.CreateShortcut($p).TargetPath } catch {} }";
  {
    ScopedEnv code("FAKE_PS_EXIT", std::nullopt);
    auto r = runPS(read);
    EXPECT_FALSE(r.err) << r.err.message();
    EXPECT_EQ(r.value, (t / "a.lnk") + "\t\r\n" + (t / "b.lnk"));
  }
  {
    ScopedEnv code("FAKE_PS_EXIT", "5");
    auto r = runPS(read);
    EXPECT_EQ(r.err.message(), "powershell.exe 退出码 5");
    EXPECT_EQ(r.value, (t / "a.lnk") + "\t\r\n" + (t / "b.lnk"));
  }
}

TEST(WinapiRunPS, ErrorOutputIsNotCaptured) {
  testing::StandInPowerShell powerShell;
  // The stand-in rejects this script with a message on its error output.
  auto r = runPS("Get-Date");
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.value, "");
}

// PowerShell comes from the system folder alone: a powershell.exe planted first on the search
// path (a writable folder there would give any program the helper's rights) is never started.
TEST(WinapiRunPS, OnlyTheSystemFoldersPowerShellRuns) {
  TempDir t;
  testing::StandInPowerShell powerShell;
  ASSERT_FALSE(files::mkdirAll(t / "planted"));
  std::string planted = t / "planted/powershell.exe";
  auto copied = files::readFile(testing::StandInPowerShell::program());
  ASSERT_FALSE(copied.err);
  writeTestFile(planted, copied.value);
#ifndef _WIN32
  ASSERT_EQ(::chmod(planted.c_str(), 0755), 0);
#endif
#ifdef _WIN32
  const char* sep = ";";
#else
  const char* sep = ":";
#endif
  ScopedEnv firstOnPath("PATH", (t / "planted") + sep + testing::getEnvRaw("PATH").value_or(""));
  ScopedEnv where("FAKE_PS_WHERE", t / "where.txt");
  auto r = runPS("Get-Date");  // refused by the stand-in, after it noted where it ran
  EXPECT_EQ(r.value, "");
  std::string ran = readTestFile(t / "where.txt");
  EXPECT_EQ(ran.find("planted"), std::string::npos) << ran;
  auto exe = powerShellExe();
  ASSERT_FALSE(exe.err);
  EXPECT_TRUE(paths::samePath(trimSpace(ran), exe.value)) << ran << " / " << exe.value;
  EXPECT_TRUE(paths::samePath(paths::parent(exe.value),
                              paths::join({systemDir().value, "WindowsPowerShell", "v1.0"})));
}

#ifndef _WIN32
// Under Wine the prefix's system folder keeps the stand-in for the tests running beside.
TEST(WinapiRunPS, MissingPowerShellFailsWithoutOutput) {
  TempDir t;
  ScopedEnv system("VEKO_HOST_SYSTEM_DIR", t.path());
  auto r = runPS("Get-Date");
  EXPECT_EQ(r.err.message(),
            "找不到 PowerShell: " + paths::join({t.path(), "WindowsPowerShell", "v1.0", "powershell.exe"}));
  EXPECT_EQ(r.value, "");
}
#endif

// The shell call replaced: what recycle makes of each answer.
TEST(WinapiRecycle, ShellAnswers) {
  TempDir t;
  std::string item = t / "item.txt";
  struct Case {
    const char* name;
    uint32_t code;
    bool aborted;
    bool removeItem;
    std::string wantMessage;  // empty: no error
  } cases[] = {
      {"failure code", 0x7c, false, false, "送回收站失败（代码 0x7c）: " + item},
      {"aborted only", 0, true, false, "送回收站失败（代码 0x0）: " + item},
      {"code and aborted", 0x78, true, true, "送回收站失败（代码 0x78）: " + item},
      {"success but still there", 0, false, false, "送回收站失败: 送完还在: " + item},
      {"success and gone", 0, false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeTestFile(item, "x");
    std::vector<std::string> asked;
    Error err = recycleWith(item, [&](const std::string& abs) {
      asked.push_back(abs);
      if (c.removeItem) files::remove(abs);
      return ShellDeleteOutcome{{}, c.code, c.aborted};
    });
    EXPECT_EQ(asked, std::vector<std::string>{item});
    if (c.wantMessage.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_EQ(err.message(), c.wantMessage);
      EXPECT_TRUE(err.is(kinds::recycle));
    }
  }
}

// An item whose volume has no recycle bin never reaches the shell, which would destroy it or
// ask the user whether to; the error says so and keeps the kind recycle. A file in the
// folder held by another program makes the shell fail as it would.
TEST(WinapiRecycle, VolumeWithoutRecycleBinIsNeverHandedToTheShell) {
  TempDir t;
  std::string item = t / "product";
  writeTestFile(paths::join({item, "save.dat"}), "save");
  struct Case {
    const char* name;
    files::faults::Kind kind;
    std::string path;
    bool shellAsked;
    bool noBin;
  } cases[] = {
      {"no recycle bin on the volume", files::faults::Kind::noRecycleBin, t.path(), false, true},
      {"a file in it in use", files::faults::Kind::sharing, paths::join({item, "save.dat"}), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FaultScope scope;
    scope.add(c.kind, files::faults::recycle, c.path);
    bool asked = false;
    Error err = recycleWith(item, [&](const std::string& abs) {
      asked = true;
      return ShellDeleteOutcome{files::removeAll(abs), 0, false};
    });
    EXPECT_EQ(asked, c.shellAsked);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.is(kinds::recycle));
    EXPECT_EQ(err.is(noRecycleBin), c.noBin) << err.message();
    EXPECT_EQ(readTestFile(paths::join({item, "save.dat"})), "save");
  }
}

// An item whose path is longer than the recycle bin takes would be destroyed by the shell
// without a question: it never reaches the shell, and the user is told why it stays.
TEST(WinapiRecycle, ItemWithAPathTooLongForTheRecycleBinIsNeverHandedToTheShell) {
  TempDir t;
  auto parent = files::fullPath(t.path());
  ASSERT_FALSE(parent.err);
  while (parent.value.size() < 200) parent.value = paths::join({parent.value, "sub-folder"});
  for (size_t extra : {0, 1}) {
    std::string item = paths::join({parent.value, std::string(215 - parent.value.size() - 1 + extra, 'x')});
    SCOPED_TRACE(item.size());
    writeTestFile(item, "x");
    ASSERT_EQ(item.size(), 215 + extra);
    bool asked = false;
    Error err = recycleWith(item, [&](const std::string& p) {
      asked = true;
      return ShellDeleteOutcome{files::remove(p), 0, false};
    });
    EXPECT_EQ(asked, extra == 0);
    if (extra == 0) {
      EXPECT_FALSE(err) << err.message();
      continue;
    }
    ASSERT_TRUE(err.is(noRecycleBin)) << err.message();
    EXPECT_EQ(readTestFile(item), "x");
    EXPECT_EQ(failedManualItem("3406联动 " + item, err), "3406联动 " + item + "（路径太长，回收站放不下，请手动处理）");
  }
}

TEST(WinapiRecycle, RelativePathIsMadeAbsoluteFirst) {
  auto abs = files::fullPath("veko-relative-item.txt");
  ASSERT_FALSE(abs.err);
  std::string asked;
  Error err = recycleWith("veko-relative-item.txt", [&](const std::string& p) {
    asked = p;
    return ShellDeleteOutcome{{}, 2, false};
  });
  EXPECT_EQ(asked, abs.value);
  EXPECT_EQ(err.message(), "送回收站失败（代码 0x2）: " + abs.value);
}

TEST(WinapiRecycle, ShellRequestErrorIsReturnedUnchanged) {
  Error own = Error::make("cannot convert");
  Error err = recycleWith("C:\\x", [&](const std::string&) {
    return ShellDeleteOutcome{own, 0, false};
  });
  EXPECT_EQ(err.message(), "cannot convert");
  EXPECT_FALSE(err.is(kinds::recycle));
}

TEST(WinapiRecycle, PathWithNulFailsBeforeTheShellWithoutKind) {
  bool called = false;
  std::string path("C:\\a\0b", 6);
  Error err = recycleWith(path, [&](const std::string&) {
    called = true;
    return ShellDeleteOutcome{};
  });
  EXPECT_TRUE(err);
  EXPECT_FALSE(called);
  EXPECT_EQ(codeFor(err), "unknown");
  EXPECT_EQ(codeFor(recycle(path)), "unknown");
}

// Recycles two files of the same name and a folder into the trash under `root`, whose
// "xdg" folder this process uses as XDG_DATA_HOME, and checks what arrived there.
void recycleIntoTrash(const std::string& root) {
  std::string item = paths::join({root, "work", "item.txt"});
  std::string folder = paths::join({root, "work", "folder"});
  writeTestFile(item, "one");
  Error first = recycle(item);
  ASSERT_FALSE(first) << first.message();
  EXPECT_TRUE(files::lstat(item).err);
  writeTestFile(item, "two");
  Error second = recycle(item);
  ASSERT_FALSE(second) << "same name again: " << second.message();
  writeTestFile(paths::join({folder, "sub", "inner.txt"}), "inner");
  Error whole = recycle(folder);
  ASSERT_FALSE(whole) << whole.message();
  EXPECT_TRUE(files::lstat(folder).err);

  Error missing = recycle(item);
  EXPECT_TRUE(missing.is(kinds::recycle)) << missing.message();

  std::string trash = paths::join({root, "xdg", "Trash"});
  auto trashed = files::listDir(paths::join({trash, "files"}));
  ASSERT_FALSE(trashed.err) << trashed.err.message();
  ASSERT_EQ(trashed.value.size(), 3u);
  std::vector<std::string> contents;
  for (const files::Entry& e : trashed.value) {
    std::string p = paths::join({trash, "files", e.name});
    contents.push_back(e.info.isDir ? readTestFile(paths::join({p, "sub", "inner.txt"}))
                                    : readTestFile(p));
  }
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"inner", "one", "two"}));
  auto infos = files::listDir(paths::join({trash, "info"}));
  ASSERT_FALSE(infos.err);
  ASSERT_EQ(infos.value.size(), 3u);
  for (const files::Entry& e : infos.value) {
    std::string text = readTestFile(paths::join({trash, "info", e.name}));
    EXPECT_NE(text.find("Path="), std::string::npos) << text;
    EXPECT_NE(text.find("DeletionDate="), std::string::npos) << text;
  }
}

#ifndef _WIN32
TEST(WinapiRecycle, FileAndFolderGoToTheTrash) {
  TempDir t;
  ScopedEnv xdg("XDG_DATA_HOME", t / "xdg");
  recycleIntoTrash(t.path());
}

TEST(WinapiRecycle, HostTrashRecordNamesTheItem) {
  TempDir t;
  ScopedEnv xdg("XDG_DATA_HOME", t / "xdg");
  writeTestFile(t / "a b%.txt", "x");
  ASSERT_FALSE(recycle(t / "a b%.txt"));
  std::string info = readTestFile(t / "xdg/Trash/info/a b%.txt.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + t.path() + "/a%20b%25.txt\nDeletionDate=", 0), 0u)
      << info;
}
#else
// Wine takes the trash folder from the environment its process started with, so the work
// runs in a copy of this test program started with XDG_DATA_HOME pointing into a scratch
// folder on the Linux side (drive Z:).
TEST(WinapiRecycle, FileAndFolderGoToTheTrash) {
  std::string childRoot = testing::getEnvRaw("VEKO_TEST_TRASH_ROOT").value_or("");
  if (!childRoot.empty()) {
    recycleIntoTrash(childRoot);
    return;
  }
  std::string unixRoot = "/tmp/veko-trash-test-" + std::to_string(GetCurrentProcessId());
  std::string root = "Z:" + unixRoot;
  std::replace(root.begin(), root.end(), '/', '\\');
  // Wine makes the Trash folder but not the data folder that holds it.
  ASSERT_FALSE(files::mkdirAll(root + "\\xdg"));
  {
    ScopedEnv xdg("XDG_DATA_HOME", unixRoot + "/xdg");
    ScopedEnv marker("VEKO_TEST_TRASH_ROOT", root);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line =
        L"\"" + std::wstring(self) + L"\" --gtest_filter=WinapiRecycle.FileAndFolderGoToTheTrash";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(
        CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    EXPECT_EQ(code, 0u) << "the recycling copy of this test failed; see its output above";
  }
  files::removeAll(root);
}
#endif

}  // namespace
}  // namespace veko::sys
