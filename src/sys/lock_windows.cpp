// The Windows process lock: a named mutex in the session's namespace ("Local\"). The system
// abandons a mutex whose owner ends, so a killed process never leaves it held.
#include <windows.h>

#include "sys/lock.h"
#include "text.h"

namespace veko::sys {

Result<ProcessLock> tryProcessLock(const std::string& name) {
  std::wstring wide = L"Local\\";
  for (char c : name) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  HANDLE h = CreateMutexW(nullptr, FALSE, wide.c_str());
  if (!h) {
    DWORD code = GetLastError();
    // The mutex exists but was made by a process with other rights (an elevated run, say):
    // that process is alive and holds, or is about to hold, it.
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
  DWORD code = GetLastError();
  CloseHandle(h);
  if (wait == WAIT_TIMEOUT) return {};
  return {{}, errorf("WaitForSingleObject 失败 0x%x", static_cast<uint32_t>(code))};
}

}  // namespace veko::sys
