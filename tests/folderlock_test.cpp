#include "folderlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "errcodes.h"
#include "files.h"
#include "paths.h"
#include "support/links.h"
#include "support/temp_dir.h"
#include "sys/lock.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#endif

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

// A link, a junction or another drive letter gives a folder a name no text matches; a repair
// through it deleted the temporary folder of one running beside it.
TEST(FolderLockName, EveryNameOfAFolderTheFileSystemKnowsSharesOneName) {
  TempDir t;
  ASSERT_FALSE(files::mkdirAll(t / "real\\VEKO\\Launcher"));
  testing::FolderLink link(t / "real", t / "alias");
  const std::string name = folderLockName(t / "real\\VEKO\\Launcher");
  EXPECT_EQ(folderLockName(t / "alias\\VEKO\\Launcher"), name) << "through a link";
  EXPECT_EQ(folderLockName(t / "alias\\veko\\LAUNCHER\\"), name) << "through a link, spelled otherwise";
  EXPECT_EQ(folderLockName(t / "alias\\VEKO\\New"), folderLockName(t / "real\\VEKO\\New"))
      << "a folder not made yet, through a link";
  EXPECT_NE(folderLockName(t / "alias\\VEKO"), name);
#ifdef _WIN32
  // A drive letter resolves to the final path; a bind mount on the host keeps its own path
  // (as a share of a local folder does under Windows), which the name cannot see.
  testing::SecondName second(t / "real", t / "mnt");
  if (second.path().empty()) GTEST_SKIP() << "this process may not make a second name for a folder";
  EXPECT_EQ(folderLockName(paths::join({second.path(), "VEKO\\Launcher"})), name) << "under a second drive or mount";
  auto held = lockFolders({t / "alias\\VEKO\\Launcher"});
  ASSERT_FALSE(held.err) << held.err.message();
  EXPECT_EQ(lockElsewhere({paths::join({second.path(), "VEKO\\Launcher"})}).message(), kFolderBusyMessage);
#endif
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

#ifdef _WIN32
// The mutex lives in the machine's namespace, so runs in two sessions meet, and lets in this
// user (elevated or not: the same SID, at the medium label) and SYSTEM, nobody else.
TEST(ProcessLock, MutexIsMachineWideForThisUserAndSystem) {
  const std::string name = "veko-setup-helper-test-" + std::to_string(GetCurrentProcessId());
  auto lock = sys::tryProcessLock(name);
  ASSERT_FALSE(lock.err) << lock.err.message();
  ASSERT_TRUE(lock.value.held());
  std::wstring global = L"Global\\" + std::wstring(name.begin(), name.end());
  HANDLE h = OpenMutexW(SYNCHRONIZE | READ_CONTROL, FALSE, global.c_str());
  ASSERT_TRUE(h) << GetLastError();
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                            nullptr, &sd),
            static_cast<DWORD>(ERROR_SUCCESS));
  wchar_t* text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                   &text, nullptr));
  std::wstring dacl = text;
  LocalFree(text);
  LocalFree(sd);
  CloseHandle(h);
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  char user[256];
  DWORD size = sizeof user;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, size, &size));
  CloseHandle(token);
  wchar_t* sid = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &sid));
  std::wstring me = sid;
  LocalFree(sid);
  std::string shown(dacl.begin(), dacl.end());
  EXPECT_NE(dacl.find(L";;;" + me + L")"), std::wstring::npos) << shown;
  EXPECT_NE(dacl.find(L";;;SY)"), std::wstring::npos) << shown;
  EXPECT_EQ(dacl.find(L";;;WD)"), std::wstring::npos) << shown;
  EXPECT_EQ(std::count(dacl.begin(), dacl.end(), L'('), 2) << shown;
}
#endif

}  // namespace
}  // namespace veko
