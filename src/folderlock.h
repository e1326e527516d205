// One run of the helper per launcher folder: install, repair, migrate and uninstall-prepare
// hold their folders' locks for the whole run, so that a second run on the same folder (a
// double click, a retry, a second setup program) is refused before it touches anything.
// Nothing is created inside the folder for it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "sys/lock.h"

namespace veko {

// The message of a run refused because another one works on its folder.
inline constexpr std::string_view kFolderBusyMessage = "另一个安装任务正在处理这个文件夹，请等它结束后再试";

// The name of the lock of the launcher folder dir: the same for every spelling of the
// folder (relative or absolute, either separator, letter case, trailing separators).
std::string folderLockName(std::string_view dir);

// Takes the locks of the folders without waiting and gives them back held; they are
// released when the returned list goes or the process ends. Fails with kFolderBusyMessage
// when another process holds one of them, releasing those taken so far.
Result<std::vector<sys::ProcessLock>> lockFolders(const std::vector<std::string>& dirs);

}  // namespace veko
