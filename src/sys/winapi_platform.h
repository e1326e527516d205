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

// One shell request that moves the item at the absolute path to the recycle bin. It shows
// nothing: the flags ask for no progress, no confirmation and no error window, and leave out
// the warning before an item that cannot be recycled is destroyed; recycleRefusal decides
// before that an item can go.
ShellDeleteOutcome shellDelete(const std::string& absPath);

// Why the item at the absolute path cannot go to a recycle bin (its volume is not a fixed
// local one, the bin is off, the item is larger than the bin takes); empty when it can.
std::string recycleRefusal(const std::string& absPath);
// recycleRefusal's reason for a volume that is not a fixed local drive.
inline constexpr const char* kNoBinOnDrive = "这个盘不是本机的固定磁盘，网络盘和 U 盘这类没有回收站";

}  // namespace veko::sys::platform

namespace veko::sys {

// "找不到 PowerShell: <exe>" when no file stands at exe, so that a missing PowerShell is told
// apart from one that failed; no error otherwise.
Error missingPowerShell(const std::string& exe);
// The four arguments powershell.exe receives for the script; the prefix makes its output UTF-8.
std::vector<std::string> psArguments(const std::string& script);

}  // namespace veko::sys
