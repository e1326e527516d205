#include "files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "paths.h"
#include "text.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace veko::files {
namespace {

Error pathError(const char* op, const std::string& path, std::error_code ec) {
  return Error::platform(std::string(op) + " " + path + ": " + ec.message(), ec, true);
}

Error nativeError(const char* op, const std::string& path, const Error& conv) {
  return Error::platform(std::string(op) + " " + path + ": " + conv.message(),
                         std::make_error_code(std::errc::invalid_argument), true);
}

Result<fs::path> native(const std::string& p) {
#ifdef _WIN32
  auto w = toUtf16(p);
  if (w.err) return {{}, w.err};
  return {fs::path(std::wstring(w.value.begin(), w.value.end())), {}};
#else
  if (p.find('\0') != std::string::npos) return {{}, Error::make("NUL in path")};
  std::string s = p;
  std::replace(s.begin(), s.end(), '\\', '/');
  return {fs::path(s), {}};
#endif
}

std::string utf8Name(const fs::path& p) {
#ifdef _WIN32
  std::wstring w = p.wstring();
  return fromUtf16(std::u16string(w.begin(), w.end()));
#else
  return p.string();
#endif
}

Info infoOf(const fs::file_status& st, const fs::path& p, bool followed) {
  Info i;
  i.isDir = fs::is_directory(st);
  i.isRegular = fs::is_regular_file(st);
  i.isLink = !followed && fs::is_symlink(st);
  if (i.isRegular) {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    if (!ec) i.size = n;
  }
  return i;
}

Result<Info> statImpl(const std::string& path, bool follow) {
  auto n = native(path);
  if (n.err) return {{}, nativeError(follow ? "stat" : "lstat", path, n.err)};
  std::error_code ec;
  fs::file_status st = follow ? fs::status(n.value, ec) : fs::symlink_status(n.value, ec);
  if (!ec && st.type() == fs::file_type::not_found)
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return {{}, pathError(follow ? "stat" : "lstat", path, ec)};
  return {infoOf(st, n.value, follow), {}};
}

std::string childPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
  return dir + "\\" + name;
}

WalkAction walkDir(const std::string& path, const Info& info, const WalkFn& fn) {
  WalkAction a = fn(path, info, {});
  if (a != WalkAction::next || !info.isDir) return a == WalkAction::stop ? a : WalkAction::next;
  auto list = listDir(path);
  if (list.err) {
    a = fn(path, info, list.err);
    return a == WalkAction::stop ? a : WalkAction::next;
  }
  for (const Entry& e : list.value) {
    if (walkDir(childPath(path, e.name), e.info, fn) == WalkAction::stop) return WalkAction::stop;
  }
  return WalkAction::next;
}

}  // namespace

Result<Info> stat(const std::string& path) { return statImpl(path, true); }
Result<Info> lstat(const std::string& path) { return statImpl(path, false); }

Result<std::vector<Entry>> listDir(const std::string& path) {
  auto n = native(path);
  if (n.err) return {{}, nativeError("open", path, n.err)};
  std::error_code ec;
  fs::directory_iterator it(n.value, ec);
  if (ec) return {{}, pathError("open", path, ec)};
  std::vector<Entry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return {{}, pathError("readdir", path, ec)};
    Entry e;
    e.name = utf8Name(it->path().filename());
    std::error_code sec;
    fs::file_status st = it->symlink_status(sec);
    e.info = infoOf(st, it->path(), false);
    out.push_back(std::move(e));
  }
  if (ec) return {{}, pathError("readdir", path, ec)};
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return {std::move(out), {}};
}

Error mkdirAll(const std::string& path) {
  auto n = native(path);
  if (n.err) return nativeError("mkdir", path, n.err);
  std::error_code ec;
  if (fs::is_directory(n.value, ec)) return {};
  fs::create_directories(n.value, ec);
  if (ec) {
    std::error_code ec2;
    if (fs::is_directory(n.value, ec2)) return {};
    return pathError("mkdir", path, ec);
  }
  return {};
}

Error rename(const std::string& from, const std::string& to) {
  auto a = native(from);
  if (a.err) return nativeError("rename", from, a.err);
  auto b = native(to);
  if (b.err) return nativeError("rename", to, b.err);
#ifdef _WIN32
  // Not std::filesystem::rename: MinGW's allows copying across volumes, and the moves of
  // this program must fail there so that callers choose copying themselves.
  if (!MoveFileExW(a.value.c_str(), b.value.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    std::error_code ec(static_cast<int>(GetLastError()), std::system_category());
    return Error::platform("rename " + from + " " + to + ": " + ec.message(), ec, true);
  }
  return {};
#else
  std::error_code ec;
  fs::rename(a.value, b.value, ec);
  if (ec) return Error::platform("rename " + from + " " + to + ": " + ec.message(), ec, true);
  return {};
#endif
}

Error remove(const std::string& path) {
  auto n = native(path);
  if (n.err) return nativeError("remove", path, n.err);
  std::error_code ec;
  if (!fs::remove(n.value, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return pathError("remove", path, ec);
  return {};
}

Error removeAll(const std::string& path) {
  auto n = native(path);
  if (n.err) return nativeError("remove", path, n.err);
  std::error_code ec;
  fs::remove_all(n.value, ec);
  if (ec) return pathError("remove", path, ec);
  return {};
}

Result<std::string> readFile(const std::string& path) {
  auto f = File::open(path, File::Mode::read);
  if (f.err) return {{}, f.err};
  std::string out;
  char buf[65536];
  for (;;) {
    auto r = f.value.read(buf, sizeof buf);
    if (r.err) return {{}, r.err};
    if (r.value == 0) break;
    out.append(buf, r.value);
  }
  f.value.close();
  return {std::move(out), {}};
}

Error writeFile(const std::string& path, std::string_view data) {
  auto f = File::open(path, File::Mode::truncate);
  if (f.err) return f.err;
  Error err = f.value.write(data.data(), data.size());
  Error cerr = f.value.close();
  return err ? err : cerr;
}

Error replaceFile(const std::string& path, std::string_view data) {
  const std::string fresh = path + ".setup-new";
  Error err = writeFile(fresh, data);
  if (!err) err = rename(fresh, path);
  if (err) remove(fresh);
  return err;
}

Result<std::string> fullPath(const std::string& path) {
#ifdef _WIN32
  auto w = toUtf16(path);
  if (w.err) return {{}, w.err};
  std::wstring in(w.value.begin(), w.value.end());
  DWORD n = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
  if (n == 0) {
    std::error_code ec(static_cast<int>(GetLastError()), std::system_category());
    return {{}, pathError("GetFullPathName", path, ec)};
  }
  std::wstring out(n, L'\0');
  n = GetFullPathNameW(in.c_str(), n, out.data(), nullptr);
  if (n == 0) {
    std::error_code ec(static_cast<int>(GetLastError()), std::system_category());
    return {{}, pathError("GetFullPathName", path, ec)};
  }
  out.resize(n);
  return {fromUtf16(std::u16string(out.begin(), out.end())), {}};
#else
  if (path.find('\0') != std::string::npos) return {{}, Error::make("NUL in path")};
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  if (!p.empty() && p[0] == '/') return {p, {}};
  std::error_code ec;
  std::string cwd = fs::current_path(ec).string();
  if (ec) return {{}, pathError("getwd", path, ec)};
  return {p.empty() ? cwd : cwd + "/" + p, {}};
#endif
}

Result<std::string> longName(const std::string& path) {
#ifdef _WIN32
  auto w = toUtf16(path);
  if (w.err) return {{}, w.err};
  std::wstring in(w.value.begin(), w.value.end());
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetLongPathNameW(in.c_str(), out.data(), static_cast<DWORD>(out.size()));
    if (n == 0) {
      std::error_code ec(static_cast<int>(GetLastError()), std::system_category());
      return {{}, pathError("GetLongPathName", path, ec)};
    }
    // A buffer too small gets the size it needs, terminator included.
    bool fits = n < out.size();
    out.resize(n);
    if (fits) return {fromUtf16(std::u16string(out.begin(), out.end())), {}};
  }
#else
  return {path, {}};
#endif
}

bool isAbsolute(const std::string& path) {
#ifdef _WIN32
  return paths::isAbs(path);
#else
  return !path.empty() && (path[0] == '/' || path[0] == '\\');
#endif
}

File::File(File&& o) noexcept : f_(o.f_), path_(std::move(o.path_)) { o.f_ = nullptr; }

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (f_) std::fclose(f_);
    f_ = o.f_;
    path_ = std::move(o.path_);
    o.f_ = nullptr;
  }
  return *this;
}

File::~File() {
  if (f_) std::fclose(f_);
}

Result<File> File::open(const std::string& path, Mode mode) {
  auto n = native(path);
  if (n.err) return {{}, nativeError("open", path, n.err)};
  errno = 0;
#ifdef _WIN32
  const wchar_t* m = mode == Mode::read ? L"rb" : mode == Mode::truncate ? L"wb" : L"ab";
  std::FILE* f = _wfopen(n.value.c_str(), m);
#else
  const char* m = mode == Mode::read ? "rb" : mode == Mode::truncate ? "wb" : "ab";
  std::FILE* f = std::fopen(n.value.c_str(), m);
#endif
  if (!f) {
    int e = errno ? errno : EIO;
    return {{}, pathError("open", path, std::error_code(e, std::generic_category()))};
  }
#ifndef _WIN32
  // A path that names a folder opens for reading on POSIX; treat it as Windows does.
  struct ::stat st;
  if (::fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    return {{}, pathError("open", path, std::make_error_code(std::errc::is_a_directory))};
  }
#endif
  File file;
  file.f_ = f;
  file.path_ = path;
  return {std::move(file), {}};
}

Result<size_t> File::read(char* buf, size_t n) {
  size_t got = std::fread(buf, 1, n, f_);
  if (got == 0 && std::ferror(f_)) {
    int e = errno ? errno : EIO;
    return {0, pathError("read", path_, std::error_code(e, std::generic_category()))};
  }
  return {got, {}};
}

Error File::write(const char* data, size_t n) {
  if (n && std::fwrite(data, 1, n, f_) != n) {
    int e = errno ? errno : EIO;
    return pathError("write", path_, std::error_code(e, std::generic_category()));
  }
  return {};
}

Error File::flush() {
  if (f_ && std::fflush(f_) != 0) {
    int e = errno ? errno : EIO;
    return pathError("write", path_, std::error_code(e, std::generic_category()));
  }
  return {};
}

Error File::seek(uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX))
    return pathError("seek", path_, std::make_error_code(std::errc::invalid_argument));
#ifdef _WIN32
  int rc = _fseeki64(f_, static_cast<int64_t>(offset), SEEK_SET);
#else
  int rc = fseeko(f_, static_cast<off_t>(offset), SEEK_SET);
#endif
  if (rc != 0) {
    int e = errno ? errno : EIO;
    return pathError("seek", path_, std::error_code(e, std::generic_category()));
  }
  return {};
}

Result<uint64_t> File::size() {
#ifdef _WIN32
  struct _stat64 st;
  int rc = _fstat64(_fileno(f_), &st);
#else
  struct ::stat st;
  int rc = ::fstat(fileno(f_), &st);
#endif
  if (rc != 0) {
    int e = errno ? errno : EIO;
    return {0, pathError("stat", path_, std::error_code(e, std::generic_category()))};
  }
  return {static_cast<uint64_t>(st.st_size), {}};
}

Error File::close() {
  if (!f_) return {};
  errno = 0;
  int rc = std::fclose(f_);
  f_ = nullptr;
  if (rc != 0) {
    int e = errno ? errno : EIO;
    return pathError("close", path_, std::error_code(e, std::generic_category()));
  }
  return {};
}

bool walk(const std::string& root, const WalkFn& fn) {
  auto info = lstat(root);
  if (info.err) return fn(root, {}, info.err) == WalkAction::stop;
  return walkDir(root, info.value, fn) == WalkAction::stop;
}

}  // namespace veko::files
