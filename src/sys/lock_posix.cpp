// The host build's process lock: an exclusive flock on a file in the temporary folder. The
// kernel drops it with the last descriptor, so a killed process never leaves it behind.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sys/lock.h"
#include "sys/winapi.h"
#include "text.h"

namespace veko::sys {

Result<ProcessLock> tryProcessLock(const std::string& name) {
  std::string tmp = envVar("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  std::string path = tmp + "/" + name + ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return {{}, errorf("打不开锁文件 %s: %s", path, std::strerror(errno))};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return {};
    return {{}, errorf("锁不上锁文件 %s: %s", path, std::strerror(e))};
  }
  return {ProcessLock([fd] { ::close(fd); }), {}};
}

}  // namespace veko::sys
