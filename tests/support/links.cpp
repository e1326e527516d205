#include "support/links.h"

#include <gtest/gtest.h>

#include <vector>

#include "files.h"
#include "text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#endif

namespace veko::testing {

#ifdef _WIN32
namespace {

std::wstring wide(const std::string& s) {
  std::u16string w = toUtf16(s).value;
  return std::wstring(w.begin(), w.end());
}

// The Linux name of a Windows path under Wine; empty text elsewhere.
std::string unixName(const std::string& path) {
  using UnixNameFn = char*(CDECL*)(LPCWSTR);
  auto fn = reinterpret_cast<UnixNameFn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!fn) return {};
  char* name = fn(wide(path).c_str());
  if (!name) return {};
  std::string out = name;
  HeapFree(GetProcessHeap(), 0, name);
  return out;
}

// Starts a Linux program, which Wine runs beside itself with no handle to wait for it, so
// callers watch for its effect instead.
void runLinux(const wchar_t* program, const std::vector<std::string>& args) {
  std::wstring line = program;
  for (const std::string& a : args) line += L" \"" + wide(a) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      << "error " << GetLastError();
  // For a Linux program Wine gives no process handle and leaves the thread handle undefined,
  // often a value of a handle this process holds: closing it once closed a test server's
  // listening socket. Only a process handle vouches for the pair.
  if (pi.hProcess) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
}

// Waits until something is (or is no longer) at path, for at most half a minute.
bool awaitPresence(const std::string& path, bool present) {
  for (int i = 0; i < 3000; ++i) {
    if ((GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) == present) return true;
    Sleep(10);
  }
  return false;
}

}  // namespace

FolderLink::FolderLink(const std::string& target, const std::string& link) : link_(link) {
  // Asked before the link exists: Wine names an existing link by where it leads.
  unixLink_ = unixName(link);
  std::string unixTarget = unixName(target);
  if (!unixTarget.empty() && !unixLink_.empty()) {
    runLinux(L"Z:\\bin\\ln", {"-s", "--", unixTarget, unixLink_});
  } else {
    CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(),
                        SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  }
  // A link that leads to itself is never found by Windows' calls: there is nothing to wait for.
  if (target != link) EXPECT_TRUE(awaitPresence(link, true)) << link << " -> " << target;
}

FolderLink::~FolderLink() {
  if (!unixLink_.empty()) {
    runLinux(L"Z:\\bin\\rm", {"-f", "--", unixLink_});  // without -r: only ever the link
    awaitPresence(link_, false);
  } else {
    RemoveDirectoryW(wide(link_).c_str());
  }
}

SecondName::SecondName(const std::string& target, const std::string&) {
  std::string unixTarget = unixName(target);
  wchar_t prefix[32768];
  DWORD n = GetEnvironmentVariableW(L"WINEPREFIX", prefix, 32768);
  if (unixTarget.empty() || n == 0 || n >= 32768) return;
  // A letter that names nothing yet; the whole-program tests use Y:. Tests run side by side
  // start at different letters, and one that finds its letter taken by another's link in the
  // meantime (its own ln then failed) goes on to the next.
  auto targetId = files::fileId(target);
  if (targetId.err) return;
  constexpr int kLetters = 'x' - 'n';
  for (int i = 0; i < kLetters; ++i) {
    char letter = static_cast<char>('n' + (GetCurrentProcessId() + i) % kLetters);
    std::string drive = std::string(1, static_cast<char>(letter - 'a' + 'A')) + ":\\";
    if (GetFileAttributesW(wide(drive).c_str()) != INVALID_FILE_ATTRIBUTES) continue;
    std::string link = fromUtf16(std::u16string(reinterpret_cast<const char16_t*>(prefix), n)) + "/dosdevices/" +
                       std::string(1, letter) + ":";
    runLinux(L"Z:\\bin\\ln", {"-s", "--", unixTarget, link});
    if (!awaitPresence(drive, true)) return;
    auto id = files::fileId(drive);
    if (id.err || !(id.value == targetId.value)) continue;
    path_ = drive;
    undo_ = link;
    return;
  }
}

SecondName::~SecondName() {
  if (undo_.empty()) return;
  runLinux(L"Z:\\bin\\rm", {"-f", "--", undo_});
  awaitPresence(path_, false);
}

#else
namespace {

std::string native(std::string p) {  // paths joined by the program's rules use "\"
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

}  // namespace

FolderLink::FolderLink(const std::string& target, const std::string& link) : link_(native(link)) {
  EXPECT_EQ(::symlink(native(target).c_str(), link_.c_str()), 0) << link << " -> " << target;
}

FolderLink::~FolderLink() { ::unlink(link_.c_str()); }

namespace {

// Gives this process a mount namespace of its own, once, so that its mounts reach no other
// process and go with it: as root directly, otherwise inside a user namespace of its own
// (possible only while the process has one thread). False where neither is allowed.
bool privateMounts() {
  static const bool done = [] {
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNS) != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
      auto put = [](const char* file, const std::string& text) {
        int fd = ::open(file, O_WRONLY);
        bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        return ok;
      };
      if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") || !put("/proc/self/setgroups", "deny") ||
          !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  return done;
}

}  // namespace

SecondName::SecondName(const std::string& target, const std::string& at) {
  std::string mountPoint = native(at);
  if (!privateMounts() || ::mkdir(mountPoint.c_str(), 0755) != 0) return;
  if (::mount(native(target).c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    ::rmdir(mountPoint.c_str());
    return;
  }
  path_ = at;
  undo_ = mountPoint;
}

SecondName::~SecondName() {
  if (undo_.empty()) return;
  ::umount2(undo_.c_str(), MNT_DETACH);
  ::rmdir(undo_.c_str());
}

#endif

}  // namespace veko::testing
