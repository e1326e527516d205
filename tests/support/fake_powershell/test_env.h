// Environment changes for one test, undone when the test ends, and the PowerShell stand-in of
// this folder put where the helper starts PowerShell from: the system folder.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include <gtest/gtest.h>

#include "text.h"

namespace veko::testing {

inline std::optional<std::string> getEnvRaw(const std::string& name) {
#ifdef _WIN32
  auto n = toUtf16(name).value;
  std::wstring wn(n.begin(), n.end());
  DWORD len = GetEnvironmentVariableW(wn.c_str(), nullptr, 0);
  if (len == 0)
    return GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt : std::optional<std::string>("");
  std::wstring buf(len, L'\0');
  len = GetEnvironmentVariableW(wn.c_str(), buf.data(), len);
  buf.resize(len);
  return fromUtf16(std::u16string(buf.begin(), buf.end()));
#else
  const char* v = std::getenv(name.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
#endif
}

inline void setEnvRaw(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  auto n = toUtf16(name).value;
  std::wstring wn(n.begin(), n.end());
  if (!value) {
    SetEnvironmentVariableW(wn.c_str(), nullptr);
    return;
  }
  auto v = toUtf16(*value).value;
  std::wstring wv(v.begin(), v.end());
  SetEnvironmentVariableW(wn.c_str(), wv.c_str());
#else
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
#endif
}

// Sets (or with nullopt removes) one variable; the old state comes back on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value)
      : name_(std::move(name)), old_(getEnvRaw(name_)) {
    setEnvRaw(name_, value);
  }
  ~ScopedEnv() { setEnvRaw(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Makes the PowerShell stand-in the system's for as long as it lives. Under Wine the stand-in
// is copied over the prefix's own stub in C:\windows\system32\WindowsPowerShell\v1.0 and
// stays there (tests run side by side in one prefix; all want the stand-in, none the stub).
// The host build's system folder is a variable, pointed at a folder the build lays out.
class StandInPowerShell {
 public:
  StandInPowerShell() {
#ifdef _WIN32
    installIntoSystemFolder();
#endif
  }
  // The stand-in program, to copy elsewhere.
  static std::string program() {
#ifdef _WIN32
    return std::string(VEKO_FAKE_POWERSHELL_DIR) + "\\powershell.exe";
#else
    return std::string(VEKO_FAKE_SYSTEM_DIR) + "/WindowsPowerShell/v1.0/powershell.exe";
#endif
  }

 private:
#ifdef _WIN32
  static std::wstring wide(const std::string& s) {
    auto w = toUtf16(s).value;
    return std::wstring(w.begin(), w.end());
  }
  static std::string contentOf(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string out;
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    CloseHandle(h);
    return out;
  }
  // Copies beside the place and renames over it, so that a test starting the stand-in at
  // the same time meets either program whole; another test's copy counts as done.
  static void installIntoSystemFolder() {
    wchar_t sys[MAX_PATH];
    UINT n = GetSystemDirectoryW(sys, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    std::wstring dir = std::wstring(sys, n) + L"\\WindowsPowerShell\\v1.0";
    std::wstring exe = dir + L"\\powershell.exe";
    std::wstring from = wide(program());
    const std::string want = contentOf(from);
    ASSERT_FALSE(want.empty());
    CreateDirectoryW((std::wstring(sys, n) + L"\\WindowsPowerShell").c_str(), nullptr);
    CreateDirectoryW(dir.c_str(), nullptr);
    for (int i = 0; i < 100 && contentOf(exe) != want; ++i) {
      std::wstring tmp = exe + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
      if (!CopyFileW(from.c_str(), tmp.c_str(), FALSE) ||
          !MoveFileExW(tmp.c_str(), exe.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(tmp.c_str());
        Sleep(100);
      }
    }
    ASSERT_EQ(contentOf(exe), want) << "the stand-in could not be put into the system folder";
  }
#else
  ScopedEnv systemDir_{"VEKO_HOST_SYSTEM_DIR", std::string(VEKO_FAKE_SYSTEM_DIR)};
#endif
};

}  // namespace veko::testing
