#include "folderlock.h"

#include <set>

#include "crypto.h"
#include "files.h"
#include "text.h"

namespace veko {

std::string folderLockName(std::string_view dir) {
  // Named from where the file system finds the folder, so that every name of it (a link, a
  // junction, another drive letter, a relative spelling) takes one lock. A digest keeps the
  // name short and free of separators, whatever the folder's length.
  auto digest = crypto::sha256(files::placeKey(std::string(dir)));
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
