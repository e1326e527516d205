// The operating-system services the flows need: the user's known folders, free disk space,
// running programs, the recycle bin and the PowerShell runner. One implementation per
// platform (Win32 on Windows, a POSIX stand-in for the host build); the command front end
// hands these to the flows as replaceable operations.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "error.h"

namespace veko::sys {

// The well-known folders the helper asks the shell about.
enum class KnownFolderId { desktop, downloads, documents, profile };

// The folder's path as the shell reports it, or the error "SHGetKnownFolderPath 失败 0x%x".
Result<std::string> knownFolder(KnownFolderId id);
// "VEKO_SETUP_SANDBOX" joined with "Desktop" when that variable is set and not empty (the
// folder need not exist), otherwise the user's desktop folder.
Result<std::string> desktopDir();
// Like desktopDir, with "Downloads" and the user's downloads folder.
Result<std::string> downloadsDir();
// desktopDir, downloadsDir, then the real desktop, downloads, documents and profile
// folders, each only when it came without error; duplicates stay. Never fails.
std::vector<std::string> knownDirsReal();

// The bytes available to the caller on the volume of the path's nearest existing ancestor;
// "找不到这个盘" when no part of the path exists.
Result<uint64_t> diskFreeBytes(const std::string& path);

// The executable paths of the running processes whose file name equals `name` ignoring
// case, in enumeration order; an empty text for a process whose path cannot be read.
std::vector<std::string> runningExePaths(const std::string& name);
// The executable path of the process, or empty text when it cannot be read.
std::string processPath(uint32_t pid);
// True when a process named `name` runs from inside `folder`, or runs from a place that
// cannot be read.
bool isRunningIn(const std::string& name, const std::string& folder);
// The rule of isRunningIn on a list of executable paths: true when one is empty (its place
// is unknown) or lies strictly inside `folder`, by its text or by the file system
// (files::relate on the executable's folder, where both places can be found).
bool runsIn(const std::vector<std::string>& exePaths, const std::string& folder);

// Sends one file or folder (with its contents) to the recycle bin and checks that it has
// left its place. Errors carry the kind recycle, except a path that cannot be made
// absolute or converted, whose platform error is returned unchanged. An item whose volume
// has no working recycle bin (a share, a removable drive, a bin turned off, an item larger
// than the bin takes) is not touched: the error then wraps noRecycleBin. The shell is never
// asked in a way that can put up a question.
Error recycle(const std::string& path);

// What the shell said about one delete request: `err` when the request could not even be
// made (returned unchanged), otherwise the shell's result code and whether it abandoned
// any part of the work.
struct ShellDeleteOutcome {
  Error err;
  uint32_t code = 0;
  bool aborted = false;
};
// Sends the item at an absolute path to the recycle bin through the platform's shell.
using ShellDelete = std::function<ShellDeleteOutcome(const std::string& absPath)>;
// recycle with the shell call replaced: resolves the path, checks the volume's recycle bin,
// asks `shell`, and turns its answer and the follow-up status query into recycle's errors.
Error recycleWith(const std::string& path, const ShellDelete& shell);

// The Windows system folder (GetSystemDirectoryW). The host build has none: it answers the
// folder named by VEKO_HOST_SYSTEM_DIR, where tests put their PowerShell stand-in.
Result<std::string> systemDir();
// The system's own PowerShell: WindowsPowerShell\v1.0\powershell.exe in the system folder.
// Never looked up on the search path, where any writable folder could plant another program.
Result<std::string> powerShellExe();

// Runs the script with powerShellExe, window hidden, input empty, error output dropped,
// waiting without a time limit. Gives the trimmed standard output, also together with the
// error of a failed start or non-zero exit; a PowerShell that is not there is
// "找不到 PowerShell: <path>".
Result<std::string> runPS(const std::string& script);

// The value of an environment variable, empty when it is unset.
std::string envVar(const std::string& name);

}  // namespace veko::sys
