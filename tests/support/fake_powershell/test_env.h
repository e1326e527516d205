// Environment changes for one test, undone when the test ends, and the search path that
// puts the PowerShell stand-in of this folder first.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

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

// PATH with the stand-in's folder in front of the current value.
inline std::string pathWithFakePowerShell() {
#ifdef _WIN32
  const char sep = ';';
#else
  const char sep = ':';
#endif
  return std::string(VEKO_FAKE_POWERSHELL_DIR) + sep + getEnvRaw("PATH").value_or("");
}

}  // namespace veko::testing
