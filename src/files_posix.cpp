// POSIX half of the files unit, for the host build: std::filesystem and stdio on paths whose
// "\" separators become "/". Its status without following, its listing, its tree removal and
// the walk on top of them never follow symbolic links.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "files.h"
#include "files_platform.h"

namespace fs = std::filesystem;

namespace veko::files {
namespace {

using detail::pathError;

// A path that cannot be converted is reported like a failed call, with EINVAL as its code, so
// isBusy, isNotFound and isCrossVolume all answer false for it.
Error nativeError(const char* op, const std::string& path, const Error& conv) {
  return Error::platform(std::string(op) + " " + path + ": " + conv.message(),
                         std::make_error_code(std::errc::invalid_argument), true);
}

// Refuses a NUL because the system calls read a C string: "a", NUL, "b" would otherwise act on
// "a". Every "\" becomes "/", so a host name that itself holds a backslash cannot be reached.
Result<fs::path> native(const std::string& p) {
  if (p.find('\0') != std::string::npos) return {{}, Error::make("NUL in path")};
  std::string s = p;
  std::replace(s.begin(), s.end(), '\\', '/');
  return {fs::path(s), {}};
}

// The name without "/" at its end (the root keeps its own): a separator after a symbolic
// link resolves it, and a status or a removal must meet the link itself.
fs::path ownName(const fs::path& p) {
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// `followed` tells how st was obtained. For a link met without following, all flags but isLink
// stay false and no size is read.
Info infoOf(const fs::file_status& st, const fs::path& p, bool followed) {
  Info i;
  i.isDir = fs::is_directory(st);
  i.isRegular = fs::is_regular_file(st);
  i.isLink = !followed && fs::is_symlink(st);
  if (i.isRegular) {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    // The size comes from a second look at the path; if the file has gone by then, the size keeps
    // its default and the entry is still reported.
    if (!ec) i.size = n;
  }
  return i;
}

// Shared body of stat and lstat. The fault seam comes first, under the operation's own name, so an
// injected failure needs no real file.
Result<Info> statImpl(const std::string& path, bool follow) {
  if (Error err = detail::injected(follow ? "stat" : "lstat", faults::status, path)) return {{}, err};
  auto n = native(path);
  if (n.err) return {{}, nativeError(follow ? "stat" : "lstat", path, n.err)};
  std::error_code ec;
  fs::file_status st = follow ? fs::status(n.value, ec) : fs::symlink_status(ownName(n.value), ec);
  // std::filesystem can give a missing name as a file type with ec clear; it is made an error here
  // so that callers see a failure isNotFound recognises.
  if (!ec && st.type() == fs::file_type::not_found)
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return {{}, pathError(follow ? "stat" : "lstat", path, ec)};
  return {infoOf(st, n.value, follow), {}};
}

// To be called straight after the failing call, before anything else can change errno. An errno of
// 0 becomes EIO, since a code of 0 would read as success.
Error errnoError(const char* op, const std::string& path) {
  int e = errno ? errno : EIO;
  return pathError(op, path, std::error_code(e, std::generic_category()));
}

}  // namespace

Result<Info> stat(const std::string& path) { return statImpl(path, true); }
Result<Info> lstat(const std::string& path) { return statImpl(path, false); }

// A link given as the path itself is opened as the folder it leads to; links among the entries are
// reported as links.
Result<std::vector<Entry>> listDir(const std::string& path) {
  if (Error err = detail::injected("open", faults::list, path)) return {{}, err};
  auto n = native(path);
  if (n.err) return {{}, nativeError("open", path, n.err)};
  std::error_code ec;
  fs::directory_iterator it(n.value, ec);
  if (ec) return {{}, pathError("open", path, ec)};
  std::vector<Entry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return {{}, pathError("readdir", path, ec)};
    Entry e;
    e.name = it->path().filename().string();
    std::error_code sec;
    // The error in sec is dropped on purpose of the listing going on: an entry whose status cannot
    // be read stays in the result with its flags false.
    fs::file_status st = it->symlink_status(sec);
    e.info = infoOf(st, it->path(), false);
    out.push_back(std::move(e));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // shows up here. Without this check a half-read folder would pass for a complete one.
  if (ec) return {{}, pathError("readdir", path, ec)};
  // The system gives entries in no fixed order. The comparison is by bytes, so "B" comes before
  // "a".
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return {std::move(out), {}};
}

Error mkdirAll(const std::string& path) {
  if (Error err = detail::injected("mkdir", faults::mkdir, path)) return err;
  auto n = native(path);
  if (n.err) return nativeError("mkdir", path, n.err);
  std::error_code ec;
  // An existing folder, or a link to one, is success. An error from this look does not matter,
  // because the creation below sets ec anew.
  if (fs::is_directory(n.value, ec)) return {};
  fs::create_directories(n.value, ec);
  if (ec) {
    std::error_code ec2;
    // Another process may have made the folder in the meantime, so the result counts, not the
    // failed call. ec2 keeps the creation's own error in ec for the report.
    if (fs::is_directory(n.value, ec2)) return {};
    return pathError("mkdir", path, ec);
  }
  return {};
}

namespace detail {

// The codes fit the classifiers below: sharing and the default satisfy isBusy, crossVolume
// satisfies isCrossVolume, and notReady satisfies none of them.
std::error_code faultCode(faults::Kind kind) {
  switch (kind) {
    case faults::Kind::sharing:
      return std::make_error_code(std::errc::device_or_resource_busy);
    case faults::Kind::notReady:
      return std::error_code(ENOMEDIUM, std::generic_category());
    case faults::Kind::crossVolume:
      return std::make_error_code(std::errc::cross_device_link);
    default:
      return std::make_error_code(std::errc::permission_denied);
  }
}

// Replaces an existing file at `to`. Between file systems it fails with EXDEV rather than copying,
// which isCrossVolume lets the caller detect.
Error renameOnce(const std::string& from, const std::string& to) {
  auto a = native(from);
  if (a.err) return nativeError("rename", from, a.err);
  auto b = native(to);
  if (b.err) return nativeError("rename", to, b.err);
  std::error_code ec;
  fs::rename(a.value, b.value, ec);
  if (ec) return pathError("rename", from + " " + to, ec);
  return {};
}

Error removeOnce(const std::string& path) {
  auto n = native(path);
  if (n.err) return nativeError("remove", path, n.err);
  std::error_code ec;
  // fs::remove returns false with ec clear when nothing is there. That becomes an error here,
  // whereas removeAllOnce takes a missing path as success.
  if (!fs::remove(ownName(n.value), ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return pathError("remove", path, ec);
  return {};
}

Error removeAllOnce(const std::string& path) {
  auto n = native(path);
  if (n.err) return nativeError("remove", path, n.err);
  std::error_code ec;
  fs::remove_all(ownName(n.value), ec);  // removes a symbolic link itself, never what it points to
  if (ec) return pathError("remove", path, ec);
  return {};
}

}  // namespace detail

namespace {

// The POSIX error number behind err, or 0 when it carries none.
int errnoOf(const Error& err) {
  // On POSIX both categories carry errno numbers, so either is accepted; 0 matches none of the
  // checks below.
  std::error_code c = err.code();
  return c.category() == std::generic_category() || c.category() == std::system_category() ? c.value() : 0;
}

}  // namespace

// EACCES counts as busy, as ERROR_ACCESS_DENIED does in the Windows half, so a plain lack of
// permission answers true as well.
bool isBusy(const Error& err) {
  int e = errnoOf(err);
  return e == EBUSY || e == ETXTBSY || e == EACCES;
}

bool isCrossVolume(const Error& err) { return errnoOf(err) == EXDEV; }

// ENOTDIR belongs here because in "a.txt/b", with a.txt a file, nothing can exist at that name.
bool isNotFound(const Error& err) {
  int e = errnoOf(err);
  return e == ENOENT || e == ENOTDIR;
}

// Works on the text alone: with "/home/u" as the current folder, "a\..\b" gives "/home/u/a/../b",
// and an empty path gives the folder itself. Links and ".." are left to realPath.
Result<std::string> fullPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) return {{}, Error::make("NUL in path")};
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  if (!p.empty() && p[0] == '/') return {p, {}};
  std::error_code ec;
  std::string cwd = fs::current_path(ec).string();
  if (ec) return {{}, pathError("getwd", path, ec)};
  return {p.empty() ? cwd : cwd + "/" + p, {}};
}

// The host has no short names.
Result<std::string> longName(const std::string& path) { return {path, {}}; }

// fs::canonical resolves links, "." and "..", and fails unless the whole path exists.
Result<std::string> realPath(const std::string& path) {
  if (Error err = detail::injected("realpath", faults::status, path)) return {{}, err};
  auto n = native(path);
  if (n.err) return {{}, nativeError("realpath", path, n.err)};
  std::error_code ec;
  fs::path real = fs::canonical(n.value, ec);
  if (ec) return {{}, pathError("realpath", path, ec)};
  return {real.string(), {}};
}

Result<FileId> fileId(const std::string& path) {
  if (Error err = detail::injected("identify", faults::status, path)) return {{}, err};
  auto n = native(path);
  if (n.err) return {{}, nativeError("identify", path, n.err)};
  struct stat st {};
  // Follows links, so a link and its target share one id, as do hard links. An inode number is
  // unique only within its device, hence the pair. The "::" picks the system call over this unit's
  // own stat.
  if (::stat(n.value.c_str(), &st) != 0) return {{}, errnoError("identify", path)};
  return {{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}, {}};
}

// A drive letter means nothing here: "C:\VEKO" counts as relative, and fullPath puts the current
// folder before it.
bool isAbsolute(const std::string& path) { return !path.empty() && (path[0] == '/' || path[0] == '\\'); }

Result<File> File::open(const std::string& path, Mode mode) {
  if (Error err = detail::injected("open", faults::open, path)) return {{}, err};
  auto n = native(path);
  if (n.err) return {{}, nativeError("open", path, n.err)};
  errno = 0;
  std::FILE* f = nullptr;
  if (mode == Mode::create) {
    // O_EXCL fails on anything already at the name, even a link that leads nowhere, matching
    // CREATE_NEW in the Windows half.
    int fd = ::open(n.value.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    // fdopen takes over the descriptor only when it succeeds; otherwise it must be closed here or
    // it leaks.
    if (fd >= 0 && !(f = ::fdopen(fd, "wb"))) ::close(fd);
  } else {
    f = std::fopen(n.value.c_str(), mode == Mode::read ? "rb" : mode == Mode::truncate ? "wb" : "ab");
  }
  if (!f) return {{}, errnoError("open", path)};
  // A path that names a folder opens for reading on POSIX; treat it as Windows does.
  struct ::stat st;
  if (::fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    // No File owns the stream yet, so it is closed by hand.
    std::fclose(f);
    return {{}, pathError("open", path, std::make_error_code(std::errc::is_a_directory))};
  }
  File file;
  file.f_ = f;
  file.path_ = path;
  return {std::move(file), {}};
}

Error File::sync() {
  // fsync covers only what the kernel has received, so the stdio buffer must go out first.
  if (Error err = flush()) return err;
  if (::fsync(fileno(f_)) != 0) return errnoError("sync", path_);
  return {};
}

Error File::seek(uint64_t offset) {
  // off_t is signed; a larger offset would turn negative in the cast.
  if (offset > static_cast<uint64_t>(INT64_MAX))
    return pathError("seek", path_, std::make_error_code(std::errc::invalid_argument));
  if (fseeko(f_, static_cast<off_t>(offset), SEEK_SET) != 0) return errnoError("seek", path_);
  return {};
}

// pread neither moves the stream's position nor sees bytes still in its buffer. It may give fewer
// than n: 4 bytes asked at offset 8 of a 10-byte file give 2, and at the end 0.
Result<size_t> File::readAt(uint64_t offset, char* buf, size_t n) {
  if (offset > static_cast<uint64_t>(INT64_MAX))
    return {0, pathError("read", path_, std::make_error_code(std::errc::invalid_argument))};
  for (;;) {
    ssize_t got = ::pread(fileno(f_), buf, n, static_cast<off_t>(offset));
    if (got >= 0) return {static_cast<size_t>(got), {}};
    // A signal interrupted the call before it read anything, so it is simply repeated.
    if (errno != EINTR) return {0, errnoError("read", path_)};
  }
}

// Asks the open descriptor, not the path; written bytes not yet flushed are not counted.
Result<uint64_t> File::size() {
  struct ::stat st;
  if (::fstat(fileno(f_), &st) != 0) return {0, errnoError("stat", path_)};
  return {static_cast<uint64_t>(st.st_size), {}};
}

}  // namespace veko::files
