// Windows half of the files unit: Win32 calls on UTF-16 paths. A symbolic link or a
// junction (a reparse point that stands for another name) is a link to every function here:
// the status without following and the listing report it as a link, never as the folder or
// file it leads to, the tree removal deletes the link itself, and the walk does not enter it.
// (std::filesystem of this C++ library follows reparse points in all of these.)
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <system_error>

#include "files.h"
#include "files_platform.h"
#include "paths.h"
#include "text.h"

namespace veko::files {
namespace {

using detail::pathError;

Error systemError(const char* op, const std::string& path, DWORD code) {
  return pathError(op, path, std::error_code(static_cast<int>(code), std::system_category()));
}

Error errnoError(const char* op, const std::string& path) {
  int e = errno ? errno : EIO;
  return pathError(op, path, std::error_code(e, std::generic_category()));
}

bool startsWith(const std::wstring& w, const wchar_t* prefix) { return w.rfind(prefix, 0) == 0; }

// The path as Win32 calls take it beyond MAX_PATH: a long path gets the "\\?\" prefix
// ("\\?\UNC\" for a share), which lifts the limit whatever the machine's long-path setting.
// The prefix also turns off the system's own resolution of the path, so the path is resolved
// first (GetFullPathNameW); one that resolves to a device, and every path short enough for
// the limit, is left as it is and keeps the resolution the rest of the program relies on.
std::wstring extended(const std::wstring& w) {
  constexpr size_t kLimit = MAX_PATH - 12 - 1;  // CreateDirectoryW keeps room for an 8.3 name
  if (w.size() <= kLimit || startsWith(w, L"\\\\?\\") || startsWith(w, L"\\\\.\\")) return w;
  DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
  if (n == 0) return w;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
  if (n == 0 || n >= full.size()) return w;
  full.resize(n);
  if (startsWith(full, L"\\\\.\\") || startsWith(full, L"\\\\?\\")) return full;
  if (startsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':') return L"\\\\?\\" + full;
  return w;
}

Result<std::wstring> wide(const char* op, const std::string& path) {
  auto w = toUtf16(path);
  if (w.err)
    return {{}, Error::platform(std::string(op) + " " + path + ": " + w.err.message(),
                                std::make_error_code(std::errc::invalid_argument), true)};
  return {extended(std::wstring(w.value.begin(), w.value.end())), {}};
}

// The name without separators at its end (a root keeps its own): Windows resolves a link
// spelled with a separator after it, and a status or a removal must meet the link itself.
std::wstring ownName(std::wstring w) {
  auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  while (w.size() > 1 && sep(w.back()) && w[w.size() - 2] != L':' && w.find_first_not_of(L"\\/?.") < w.size() - 1)
    w.pop_back();
  return w;
}

std::string narrow(const wchar_t* s) {
  return fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(s), std::wcslen(s)));
}

bool isNotFound(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

uint64_t sizeOf(DWORD high, DWORD low) { return static_cast<uint64_t>(high) << 32 | low; }

// What the file system says about one name itself, not about where a link leads.
struct Attrs {
  DWORD attrs = 0;
  DWORD tag = 0;  // the reparse tag, when attrs holds FILE_ATTRIBUTE_REPARSE_POINT
  uint64_t size = 0;
};

// Symbolic links and junctions carry a tag with the name-surrogate bit. Wine shows a Linux
// symbolic link to a folder as a reparse point with tag 0, which no real reparse point
// has: a link too. Other reparse points (cloud placeholders, deduplicated files) are the
// files and folders they hold the place of.
bool isLink(const Attrs& a) {
  constexpr DWORD nameSurrogate = 0x20000000;
  return (a.attrs & FILE_ATTRIBUTE_REPARSE_POINT) && (a.tag == 0 || (a.tag & nameSurrogate));
}

bool isFolder(const Attrs& a) { return a.attrs & FILE_ATTRIBUTE_DIRECTORY; }

Info infoOf(const Attrs& a) {
  Info i;
  i.isLink = isLink(a);
  i.isDir = !i.isLink && isFolder(a);
  i.isRegular = !i.isLink && !i.isDir && !(a.attrs & FILE_ATTRIBUTE_DEVICE);
  if (i.isRegular) i.size = a.size;
  return i;
}

Attrs attrsOf(const WIN32_FIND_DATAW& f) {
  return {f.dwFileAttributes, f.dwReserved0, sizeOf(f.nFileSizeHigh, f.nFileSizeLow)};
}

// The name's own attributes. Only a directory search gives the reparse tag; where that
// search fails (a drive root, say) the tag stays 0 and a reparse point counts as a link.
Result<Attrs> queryAttrs(const std::wstring& w, const char* op, const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA d;
  if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &d)) return {{}, systemError(op, path, GetLastError())};
  Attrs a{d.dwFileAttributes, 0, sizeOf(d.nFileSizeHigh, d.nFileSizeLow)};
  if (a.attrs & FILE_ATTRIBUTE_REPARSE_POINT) {
    WIN32_FIND_DATAW f;
    HANDLE h = FindFirstFileExW(w.c_str(), FindExInfoBasic, &f, FindExSearchNameMatch, nullptr, 0);
    if (h != INVALID_HANDLE_VALUE) {
      a.tag = f.dwReserved0;
      FindClose(h);
    }
  }
  return {a, {}};
}

struct RawEntry {
  std::wstring name;
  Attrs attrs;
};

// The entries of the folder w (a link to a folder lists where it leads), without "." and "..".
Result<std::vector<RawEntry>> listRaw(const std::wstring& w, const std::string& path) {
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return {{}, systemError("open", path, GetLastError())};
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return {{}, systemError("open", path, ERROR_DIRECTORY)};
  std::wstring pattern = w;
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  std::vector<RawEntry> out;
  WIN32_FIND_DATAW f;
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &f, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    // A drive root has no "." entry, so an empty one finds nothing at all.
    if (e == ERROR_FILE_NOT_FOUND) return {std::move(out), {}};
    return {{}, systemError("open", path, e)};
  }
  do {
    if (std::wcscmp(f.cFileName, L".") != 0 && std::wcscmp(f.cFileName, L"..") != 0)
      out.push_back({f.cFileName, attrsOf(f)});
  } while (FindNextFileW(h, &f));
  DWORD e = GetLastError();
  FindClose(h);
  if (e != ERROR_NO_MORE_FILES) return {{}, systemError("readdir", path, e)};
  return {std::move(out), {}};
}

// Deletes the one entry at w, whose own attributes are a (a folder link as the link alone);
// gives 0 or the system's error code. Windows refuses to delete a read-only file or folder:
// the attribute is taken off and the deletion tried once more, since the caller chose to
// remove the entry (a program file moved into a backup keeps the attribute it came with).
DWORD deleteEntry(const std::wstring& w, const Attrs& a) {
  auto once = [&] { return (isFolder(a) ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str())) ? 0 : GetLastError(); };
  DWORD e = once();
  if (e != ERROR_ACCESS_DENIED || !(a.attrs & FILE_ATTRIBUTE_READONLY)) return e;
  if (!SetFileAttributesW(w.c_str(), a.attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) return e;
  return once();
}

// Deletes what is at path, whose own attributes are a: a folder that is not a link after
// everything in it; a link (to a folder or to a file) as the link alone. Stops at the
// first failure.
Error removeTree(const std::wstring& w, const std::string& path, const Attrs& a) {
  if (isFolder(a) && !isLink(a)) {
    auto list = listRaw(w, path);
    if (list.err) return list.err;
    for (const RawEntry& e : list.value) {
      std::wstring child = w;
      if (child.back() != L'\\' && child.back() != L'/') child += L'\\';
      child += e.name;
      if (Error err = removeTree(child, detail::childPath(path, narrow(e.name.c_str())), e.attrs)) return err;
    }
  }
  // RemoveDirectoryW takes a folder link away without touching where it leads.
  DWORD e = deleteEntry(w, a);
  if (e == 0 || isNotFound(e)) return {};
  return systemError("remove", path, e);
}

}  // namespace

Result<Info> lstat(const std::string& path) {
  if (Error err = detail::injected("lstat", faults::status, path)) return {{}, err};
  auto w = wide("lstat", path);
  if (w.err) return {{}, w.err};
  auto a = queryAttrs(ownName(w.value), "lstat", path);
  if (a.err) return {{}, a.err};
  return {infoOf(a.value), {}};
}

Result<Info> stat(const std::string& path) {
  if (Error err = detail::injected("stat", faults::status, path)) return {{}, err};
  auto w = wide("stat", path);
  if (w.err) return {{}, w.err};
  auto a = queryAttrs(ownName(w.value), "stat", path);
  if (a.err) return {{}, a.err};
  if (!isLink(a.value)) return {infoOf(a.value), {}};
  // Opening the name resolves the link; what is opened is where it leads.
  HANDLE h = CreateFileW(w.value.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {{}, systemError("stat", path, GetLastError())};
  BY_HANDLE_FILE_INFORMATION bi;
  BOOL ok = GetFileInformationByHandle(h, &bi);
  DWORD e = GetLastError();
  CloseHandle(h);
  if (!ok) return {{}, systemError("stat", path, e)};
  Attrs target{bi.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT), 0,
               sizeOf(bi.nFileSizeHigh, bi.nFileSizeLow)};
  return {infoOf(target), {}};
}

Result<std::vector<Entry>> listDir(const std::string& path) {
  if (Error err = detail::injected("open", faults::list, path)) return {{}, err};
  auto w = wide("open", path);
  if (w.err) return {{}, w.err};
  auto raw = listRaw(w.value, path);
  if (raw.err) return {{}, raw.err};
  std::vector<Entry> out;
  out.reserve(raw.value.size());
  for (const RawEntry& e : raw.value) out.push_back({narrow(e.name.c_str()), infoOf(e.attrs)});
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return {std::move(out), {}};
}

Error mkdirAll(const std::string& path) {
  if (Error err = detail::injected("mkdir", faults::mkdir, path)) return err;
  auto w = wide("mkdir", path);
  if (w.err) return w.err;
  if (CreateDirectoryW(w.value.c_str(), nullptr)) return {};
  DWORD e = GetLastError();
  if (e == ERROR_PATH_NOT_FOUND) {
    std::string up = paths::parent(path);
    if (up != path) {
      if (Error err = mkdirAll(up)) return err;
      if (CreateDirectoryW(w.value.c_str(), nullptr)) return {};
      e = GetLastError();
    }
  }
  // A folder that is already there is fine, also one that a link leads to.
  DWORD attrs = GetFileAttributesW(w.value.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) return {};
  return systemError("mkdir", path, e);
}

namespace detail {

std::error_code faultCode(faults::Kind kind) {
  DWORD code = ERROR_ACCESS_DENIED;
  switch (kind) {
    case faults::Kind::sharing:
      code = ERROR_SHARING_VIOLATION;
      break;
    case faults::Kind::notReady:
      code = ERROR_NOT_READY;
      break;
    case faults::Kind::crossVolume:
      code = ERROR_NOT_SAME_DEVICE;
      break;
    default:
      break;
  }
  return std::error_code(static_cast<int>(code), std::system_category());
}

Error renameOnce(const std::string& from, const std::string& to) {
  auto a = wide("rename", from);
  if (a.err) return a.err;
  auto b = wide("rename", to);
  if (b.err) return b.err;
  // Without MOVEFILE_COPY_ALLOWED: a move across volumes fails, so that callers choose
  // copying themselves.
  if (!MoveFileExW(a.value.c_str(), b.value.c_str(), MOVEFILE_REPLACE_EXISTING))
    return systemError("rename", from + " " + to, GetLastError());
  return {};
}

Error removeOnce(const std::string& path) {
  auto w = wide("remove", path);
  if (w.err) return w.err;
  std::wstring own = ownName(w.value);
  auto a = queryAttrs(own, "remove", path);
  if (a.err) return a.err;
  DWORD e = deleteEntry(own, a.value);
  return e == 0 ? Error{} : systemError("remove", path, e);
}

Error removeAllOnce(const std::string& path) {
  auto w = wide("remove", path);
  if (w.err) return w.err;
  std::wstring own = ownName(w.value);
  auto a = queryAttrs(own, "remove", path);
  if (a.err) return a.err.isNotExist() ? Error() : a.err;
  return removeTree(own, path, a.value);
}

}  // namespace detail

namespace {

// The Win32 error code behind err, or 0 when it carries none.
DWORD win32Of(const Error& err) {
  std::error_code c = err.code();
  return c.category() == std::system_category() ? static_cast<DWORD>(c.value()) : 0;
}

}  // namespace

bool isBusy(const Error& err) {
  DWORD e = win32Of(err);
  return e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED;
}

bool isCrossVolume(const Error& err) { return win32Of(err) == ERROR_NOT_SAME_DEVICE; }

bool isNotFound(const Error& err) { return isNotFound(win32Of(err)); }

Result<std::string> fullPath(const std::string& path) {
  auto w = toUtf16(path);
  if (w.err) return {{}, w.err};
  std::wstring in(w.value.begin(), w.value.end());
  DWORD n = GetFullPathNameW(in.c_str(), 0, nullptr, nullptr);
  if (n == 0) return {{}, systemError("GetFullPathName", path, GetLastError())};
  std::wstring out(n, L'\0');
  n = GetFullPathNameW(in.c_str(), n, out.data(), nullptr);
  if (n == 0) return {{}, systemError("GetFullPathName", path, GetLastError())};
  out.resize(n);
  return {fromUtf16(std::u16string(out.begin(), out.end())), {}};
}

Result<std::string> realPath(const std::string& path) {
  if (Error err = detail::injected("realpath", faults::status, path)) return {{}, err};
  auto w = wide("realpath", path);
  if (w.err) return {{}, w.err};
  HANDLE h = CreateFileW(w.value.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {{}, systemError("realpath", path, GetLastError())};
  std::wstring out(MAX_PATH, L'\0');
  DWORD n = 0;
  for (;;) {
    n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()), FILE_NAME_NORMALIZED);
    if (n == 0 || n < out.size()) break;
    out.resize(n + 1);  // too small: n is the size it needs, terminator included
  }
  DWORD e = GetLastError();
  CloseHandle(h);
  if (n == 0) return {{}, systemError("realpath", path, e)};
  out.resize(n);
  return {narrow(out.c_str()), {}};
}

Result<FileId> fileId(const std::string& path) {
  if (Error err = detail::injected("identify", faults::status, path)) return {{}, err};
  auto w = wide("identify", path);
  if (w.err) return {{}, w.err};
  HANDLE h = CreateFileW(w.value.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {{}, systemError("identify", path, GetLastError())};
  BY_HANDLE_FILE_INFORMATION info{};
  BOOL ok = GetFileInformationByHandle(h, &info);
  DWORD e = GetLastError();
  CloseHandle(h);
  if (!ok) return {{}, systemError("identify", path, e)};
  return {{info.dwVolumeSerialNumber, sizeOf(info.nFileIndexHigh, info.nFileIndexLow)}, {}};
}

Result<std::string> longName(const std::string& path) {
  auto w = toUtf16(path);
  if (w.err) return {{}, w.err};
  std::wstring given(w.value.begin(), w.value.end());
  std::wstring in = extended(given);
  std::wstring out(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetLongPathNameW(in.c_str(), out.data(), static_cast<DWORD>(out.size()));
    if (n == 0) return {{}, systemError("GetLongPathName", path, GetLastError())};
    // A buffer too small gets the size it needs, terminator included.
    bool fits = n < out.size();
    out.resize(n);
    if (!fits) continue;
    // The prefix that extended added is not part of the caller's path.
    if (in != given && startsWith(out, L"\\\\?\\UNC\\")) out = L"\\\\" + out.substr(8);
    else if (in != given && startsWith(out, L"\\\\?\\")) out = out.substr(4);
    return {fromUtf16(std::u16string(out.begin(), out.end())), {}};
  }
}

bool isAbsolute(const std::string& path) { return paths::isAbs(path); }

Result<File> File::open(const std::string& path, Mode mode) {
  if (Error err = detail::injected("open", faults::open, path)) return {{}, err};
  auto w = wide("open", path);
  if (w.err) return {{}, w.err};
  std::FILE* f = nullptr;
  if (mode == Mode::create) {
    // CREATE_NEW fails on anything at the name, a link (even one that leads nowhere) too.
    HANDLE h = CreateFileW(w.value.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {{}, systemError("open", path, GetLastError())};
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(h);
    else if (!(f = _fdopen(fd, "wb"))) _close(fd);
    if (!f) return {{}, errnoError("open", path)};
  } else {
    errno = 0;
    f = _wfopen(w.value.c_str(), mode == Mode::read ? L"rb" : mode == Mode::truncate ? L"wb" : L"ab");
    if (!f) return {{}, errnoError("open", path)};
  }
  File file;
  file.f_ = f;
  file.path_ = path;
  return {std::move(file), {}};
}

Error File::sync() {
  if (Error err = flush()) return err;
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f_)));
  if (!FlushFileBuffers(h)) return pathError("sync", path_, std::error_code(GetLastError(), std::system_category()));
  return {};
}

Error File::seek(uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX))
    return pathError("seek", path_, std::make_error_code(std::errc::invalid_argument));
  if (_fseeki64(f_, static_cast<int64_t>(offset), SEEK_SET) != 0) return errnoError("seek", path_);
  return {};
}

Result<size_t> File::readAt(uint64_t offset, char* buf, size_t n) {
  // The handle is synchronous: Windows serialises the calls on it, and each reads at the
  // offset it names.
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f_)));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
  if (!ReadFile(h, buf, want, &got, &at)) {
    DWORD e = GetLastError();
    if (e == ERROR_HANDLE_EOF) return {0, {}};
    return {0, systemError("read", path_, e)};
  }
  return {got, {}};
}

Result<uint64_t> File::size() {
  struct _stat64 st;
  if (_fstat64(_fileno(f_), &st) != 0) return {0, errnoError("stat", path_)};
  return {static_cast<uint64_t>(st.st_size), {}};
}

}  // namespace veko::files
