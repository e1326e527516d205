#include "folderlock.h"

#include <set>

#include "crypto.h"
#include "files.h"
#include "paths.h"
#include "text.h"

namespace veko {
namespace {

// The folder's identity as Windows resolves it, taken from its full path so that a
// relative spelling meets the absolute one.
std::string folderIdentity(std::string_view dir) {
  auto full = files::fullPath(std::string(dir));
  return paths::identity(full.err ? std::string(dir) : full.value);
}

}  // namespace

std::string folderLockName(std::string_view dir) {
  // A digest keeps the name short and free of separators, whatever the folder's length.
  auto digest = crypto::sha256(folderIdentity(dir));
  return "veko-setup-helper-" + crypto::hexLower(digest.value);
}

Result<std::vector<sys::ProcessLock>> lockFolders(const std::vector<std::string>& dirs) {
  std::vector<sys::ProcessLock> held;
  std::set<std::string> names;
  for (const std::string& dir : dirs) {
    std::string name = folderLockName(dir);
    // The same folder given twice is locked once: a second lock would wait for the first.
    if (!names.insert(name).second) continue;
    auto lock = sys::tryProcessLock(name);
    if (lock.err) return {{}, errorf("没法确认有没有别的安装任务在处理这个文件夹: %v", lock.err)};
    if (!lock.value.held()) return {{}, Error::make(std::string(kFolderBusyMessage))};
    held.push_back(std::move(lock.value));
  }
  return {std::move(held), {}};
}

}  // namespace veko
