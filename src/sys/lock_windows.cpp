// The Windows process lock: a named mutex in the machine's namespace ("Global\"), so that runs
// in two sessions (fast user switching, a remote session, a setup run as a service) exclude
// each other. The system abandons a mutex whose owner ends, so a killed process never leaves
// it held.
#include <windows.h>
#include <sddl.h>

#include "sys/lock.h"
#include "text.h"

namespace veko::sys {
namespace {

// The current user's SID in its string form ("S-1-5-21-..."), or an error.
Result<std::wstring> userSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return {{}, errorf("OpenProcessToken 失败 0x%x", static_cast<uint32_t>(GetLastError()))};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buf(size, '\0');
  BOOL ok = size > 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size);
  DWORD code = GetLastError();
  CloseHandle(token);
  if (!ok) return {{}, errorf("GetTokenInformation 失败 0x%x", static_cast<uint32_t>(code))};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text))
    return {{}, errorf("ConvertSidToStringSidW 失败 0x%x", static_cast<uint32_t>(GetLastError()))};
  std::wstring out = text;
  LocalFree(text);
  return {std::move(out), {}};
}

// The security descriptor for the mutex: full access for this user and for SYSTEM, nobody
// else, and the medium integrity label. A user's token carries the same SID elevated or not,
// but an elevated run would label the mutex high, which the same user's unelevated run may
// then not take; the label must not be lower than medium, where any program may run.
Result<PSECURITY_DESCRIPTOR> lockSecurity() {
  auto sid = userSid();
  if (sid.err) return {nullptr, sid.err};
  std::wstring sddl = L"D:P(A;;GA;;;" + sid.value + L")(A;;GA;;;SY)S:(ML;;NW;;;ME)";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return {nullptr, errorf("ConvertStringSecurityDescriptorToSecurityDescriptorW 失败 0x%x",
                            static_cast<uint32_t>(GetLastError()))};
  return {sd, {}};
}

}  // namespace

Result<ProcessLock> tryProcessLock(const std::string& name) {
  std::wstring wide = L"Global\\";
  for (char c : name) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  auto sd = lockSecurity();
  if (sd.err) return {{}, sd.err};
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.value, FALSE};
  HANDLE h = CreateMutexW(&sa, FALSE, wide.c_str());
  DWORD code = GetLastError();
  LocalFree(sd.value);
  if (!h) {
    // The mutex exists but this process may not open it (a run of another user, or one made
    // by an older build with other rights): that process is alive and holds, or is about to
    // hold, it.
    if (code == ERROR_ACCESS_DENIED) return {};
    return {{}, errorf("CreateMutexW 失败 0x%x", static_cast<uint32_t>(code))};
  }
  DWORD wait = WaitForSingleObject(h, 0);
  // An abandoned mutex belonged to a run that ended without letting go: it is ours now.
  if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) {
    return {ProcessLock([h] {
              ReleaseMutex(h);
              CloseHandle(h);
            }),
            {}};
  }
  code = GetLastError();
  CloseHandle(h);
  if (wait == WAIT_TIMEOUT) return {};
  return {{}, errorf("WaitForSingleObject 失败 0x%x", static_cast<uint32_t>(code))};
}

}  // namespace veko::sys
