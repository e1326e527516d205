// Host stand-in for the operating-system services, so that the flows and their tests run
// natively: XDG user folders, statvfs, /proc for processes, the freedesktop trash as the
// recycle bin, and the "powershell.exe" of a system folder named by VEKO_HOST_SYSTEM_DIR.
#include <fcntl.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>

#include "casefold.h"
#include "files.h"
#include "paths.h"
#include "sys/winapi.h"
#include "sys/winapi_platform.h"
#include "text.h"

// Supplies the host's half of the services, with the shared rules calling down into it: recycle
// reaches shellDelete through recycleWith, and diskFreeBytes passes freeBytesOf an ancestor that
// exists. Control also runs the other way, since runPS asks the shared powerShellExe for its
// program, which comes back here to systemDir. Nothing is cached between calls: the home,
// configuration, trash and system folders are read from the environment each time, so a changed
// variable takes effect at the next call. Failures travel as errno values, either inside an Error
// or as the numeric code of a ShellDeleteOutcome.
extern char** environ;

namespace veko::sys {
namespace {

// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), what the shell answers for a folder it cannot find.
constexpr uint32_t folderNotFound = 0x80070002;

// Shared code may hand over paths written with backslashes, which POSIX calls would take as
// ordinary name characters, so each one becomes a slash.
std::string posixPath(std::string p) {
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

std::string lastPart(const std::string& p) {
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The number is passed in rather than read from errno here, because posix_spawn returns its error
// instead of setting errno.
Error errnoError(const std::string& context, int e) {
  std::error_code ec(e, std::generic_category());
  return Error::platform(context + ": " + systemText(ec), ec, false);
}

// The value of one XDG_*_DIR line of user-dirs.dirs, "$HOME" expanded; empty when absent.
std::string userDir(const std::string& home, const std::string& key) {
  std::string config = envVar("XDG_CONFIG_HOME");
  if (config.empty()) config = home + "/.config";
  auto text = files::readFile(config + "/user-dirs.dirs");
  if (text.err) return {};
  size_t start = 0;
  while (start < text.value.size()) {
    size_t end = text.value.find('\n', start);
    // A last line without a newline still counts: it ends at the end of the text.
    if (end == std::string::npos) end = text.value.size();
    std::string line = trimSpace(std::string_view(text.value).substr(start, end - start));
    start = end + 1;
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string v = line.substr(key.size() + 1);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // The five characters of "$HOME" are replaced by home: with home "/home/u", the line
    // XDG_DESKTOP_DIR="$HOME/Desk" gives "/home/u/Desk".
    if (v.rfind("$HOME", 0) == 0) v = home + v.substr(5);
    // A value that is empty or not absolute is passed over, and the search goes on to later lines
    // with the same key.
    if (!v.empty() && v[0] == '/') return v;
  }
  return {};
}

// The target of a /proc link, or empty text when it cannot be read.
std::string readLink(const std::string& path) {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
  // readlink cuts a long target short without an error, so a completely filled buffer counts as
  // unreadable rather than yielding half a path.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
  buf.resize(static_cast<size_t>(n));
  return buf;
}

bool allDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The path as the trash's Path= key wants it: bytes other than unreserved ones and "/"
// percent-encoded.
std::string trashEscape(const std::string& p) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : p) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // strchr also matches the terminating zero of its list, so a zero byte has to be excluded
    // first to be escaped as "%00".
    if (plain || (c != 0 && std::strchr("/-_.~", c))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits come first, then the low four: a space, 0x20, becomes "%20". The loop
      // variable is unsigned so that bytes above 127 give indexes within 0 to 15.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string localStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// recycleWith reads code 0 as success, so an error that carries no number is reported as EIO
// instead.
uint32_t codeOf(const Error& err) {
  int v = err.code().value();
  return v != 0 ? static_cast<uint32_t>(v) : EIO;
}

}  // namespace

std::string envVar(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

Result<std::string> knownFolder(KnownFolderId id) {
  std::string home = envVar("HOME");
  // Without HOME every folder fails, even one that user-dirs.dirs might give as an absolute path.
  if (home.empty()) return {{}, errorf("SHGetKnownFolderPath 失败 0x%x", folderNotFound)};
  switch (id) {
    case KnownFolderId::desktop: {
      std::string d = userDir(home, "XDG_DESKTOP_DIR");
      return {d.empty() ? home + "/Desktop" : d, {}};
    }
    case KnownFolderId::downloads: {
      std::string d = userDir(home, "XDG_DOWNLOAD_DIR");
      return {d.empty() ? home + "/Downloads" : d, {}};
    }
    case KnownFolderId::documents: {
      std::string d = userDir(home, "XDG_DOCUMENTS_DIR");
      return {d.empty() ? home + "/Documents" : d, {}};
    }
    case KnownFolderId::profile:
      break;
  }
  return {home, {}};
}

std::vector<std::string> runningExePaths(const std::string& name) {
  std::vector<std::string> out;
  auto procs = files::listDir("/proc");
  if (procs.err) return out;
  for (const files::Entry& e : procs.value) {
    // Only the entries of /proc named by digits alone are processes.
    if (!allDigits(e.name)) continue;
    // A process whose executable cannot be read has no name to match on this platform.
    std::string exe = readLink("/proc/" + e.name + "/exe");
    if (!exe.empty() && equalFold(lastPart(exe), name)) out.push_back(exe);
  }
  return out;
}

std::string processPath(uint32_t pid) { return readLink("/proc/" + std::to_string(pid) + "/exe"); }

Result<std::string> systemDir() {
  std::string dir = envVar("VEKO_HOST_SYSTEM_DIR");
  if (dir.empty()) return {{}, Error::make("没有系统文件夹（VEKO_HOST_SYSTEM_DIR 没有设置）")};
  return {dir, {}};
}

Result<std::string> runPS(const std::string& script) {
  auto exe = powerShellExe();
  if (exe.err) return {{}, exe.err};
  if (Error missing = missingPowerShell(exe.value)) return {{}, missing};
  std::string native = exe.value;
  std::replace(native.begin(), native.end(), '\\', '/');
  std::vector<std::string> args = psArguments(script);
  args.insert(args.begin(), "powershell.exe");
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until the spawn has
  // returned.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes as descriptor 1
  // does not inherit the flag and stays open there.
  if (::pipe2(fds, O_CLOEXEC) != 0) return {{}, errnoError("pipe", errno)};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, native.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return {{}, errnoError("启动 powershell.exe 失败", rc)};
  }
  std::string bytes;
  char buf[4096];
  // The output is drained before waiting for the child: one that writes more than the pipe holds
  // would otherwise block while the parent waits for it to exit. A read interrupted by a signal is
  // tried again.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The output is kept beside any error set below, so a caller can still see what a failing script
  // printed.
  Result<std::string> r{trimSpace(bytes), {}};
  if (WIFSIGNALED(status))
    r.err = errorf("powershell.exe 被信号 %d 结束", WTERMSIG(status));
  else if (WEXITSTATUS(status) != 0)
    r.err = errorf("powershell.exe 退出码 %d", WEXITSTATUS(status));
  return r;
}

namespace platform {

Result<uint64_t> freeBytesOf(const std::string& existing) {
  // c_str() would end at the zero byte, and statvfs would then measure a different path.
  if (existing.find('\0') != std::string::npos) return {0, Error::make("NUL in path")};
  struct statvfs st {};
  std::string p = posixPath(existing);
  if (::statvfs(p.c_str(), &st) != 0) return {0, errnoError("statvfs " + existing, errno)};
  // f_bavail counts blocks of f_frsize bytes that an unprivileged user may take: 1000 blocks of
  // 4096 bytes give 4096000. Widening before the multiplication avoids overflow where the fields
  // are 32 bits wide.
  return {static_cast<uint64_t>(st.f_bavail) * st.f_frsize, {}};
}

// The freedesktop trash of the host takes any item.
std::string recycleRefusal(const std::string&) { return {}; }

ShellDeleteOutcome shellDelete(const std::string& absPath) {
  std::string item = posixPath(absPath);
  // lstat looks at a link itself, so a link whose target is gone can still be sent to the trash.
  auto st = files::lstat(item);
  if (st.err) return {{}, codeOf(st.err), false};
  std::string data = envVar("XDG_DATA_HOME");
  if (data.empty()) {
    std::string home = envVar("HOME");
    if (home.empty()) return {{}, ENOENT, false};
    data = home + "/.local/share";
  }
  std::string filesDir = data + "/Trash/files", infoDir = data + "/Trash/info";
  if (Error e = files::mkdirAll(filesDir)) return {{}, codeOf(e), false};
  if (Error e = files::mkdirAll(infoDir)) return {{}, codeOf(e), false};

  // A name that neither the trashed items nor their records use yet.
  std::string base = lastPart(item), name = base;
  // A name is free only when both lookups fail. With "a.txt" taken, the next tries are "a.txt.2"
  // and "a.txt.3", built from base each time so that suffixes do not pile up.
  for (int n = 2; !files::lstat(filesDir + "/" + name).err ||
                  !files::lstat(infoDir + "/" + name + ".trashinfo").err;
       ++n)
    name = base + "." + std::to_string(n);
  std::string info = infoDir + "/" + name + ".trashinfo";
  std::string record =
      "[Trash Info]\nPath=" + trashEscape(item) + "\nDeletionDate=" + localStamp() + "\n";
  // The record is written before the move, so a failure here leaves the item untouched in its
  // place.
  if (Error e = files::writeFile(info, record)) return {{}, codeOf(e), false};
  if (Error e = files::rename(item, filesDir + "/" + name)) {
    // The record of a move that did not happen would name an item the trash does not hold.
    files::remove(info);
    return {{}, codeOf(e), false};
  }
  return {};
}

}  // namespace platform
}  // namespace veko::sys
