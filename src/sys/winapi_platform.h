// The platform halves of the services in winapi.h: each platform file implements these,
// and winapi_common.cpp builds the shared rules on top of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error.h"
#include "sys/winapi.h"

namespace veko::sys::platform {

// The bytes available to the caller on the volume that holds `existing`, a path that
// exists; the system's error otherwise.
Result<uint64_t> freeBytesOf(const std::string& existing);

// One shell request that moves the item at the absolute path to the recycle bin.
ShellDeleteOutcome shellDelete(const std::string& absPath);

}  // namespace veko::sys::platform

namespace veko::sys {

// "找不到 PowerShell: <exe>" when no file stands at exe, so that a missing PowerShell is told
// apart from one that failed; no error otherwise.
Error missingPowerShell(const std::string& exe);
// The four arguments powershell.exe receives for the script; the prefix makes its output UTF-8.
std::vector<std::string> psArguments(const std::string& script);

}  // namespace veko::sys
