#include "support/links.h"

#include <gtest/gtest.h>

#include <vector>

#include "text.h"

#ifdef _WIN32
#include <windows.h>
#else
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
  EXPECT_TRUE(awaitPresence(link, true)) << link << " -> " << target;
}

FolderLink::~FolderLink() {
  if (!unixLink_.empty()) {
    runLinux(L"Z:\\bin\\rm", {"-f", "--", unixLink_});  // without -r: only ever the link
    awaitPresence(link_, false);
  } else {
    RemoveDirectoryW(wide(link_).c_str());
  }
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

#endif

}  // namespace veko::testing
