// Win32 side of the operating-system services. The shell, COM and process-query functions
// are looked up by name on first use, so the program does not depend on them at start.
#include <windows.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <optional>
#include <system_error>

#include "casefold.h"
#include "errcodes.h"
#include "files.h"
#include "paths.h"
#include "sys/winapi.h"
#include "sys/winapi_platform.h"
#include "text.h"

namespace veko::sys {
namespace {

// A function of a system library, resolved once, on first use, under its own lock.
class SystemFunction {
 public:
  constexpr SystemFunction(const wchar_t* dll, const char* name) : dll_(dll), name_(name) {}

  // The function's address, or null when the library or the name is missing.
  template <class F>
  F get() {
    std::call_once(once_, [this] {
      if (HMODULE m = LoadLibraryW(dll_)) addr_ = reinterpret_cast<void*>(GetProcAddress(m, name_));
    });
    return reinterpret_cast<F>(addr_);
  }
  const char* name() const { return name_; }

 private:
  const wchar_t* dll_;
  const char* name_;
  std::once_flag once_;
  void* addr_ = nullptr;
};

SystemFunction shGetKnownFolderPath{L"shell32.dll", "SHGetKnownFolderPath"};
SystemFunction shFileOperationW{L"shell32.dll", "SHFileOperationW"};
SystemFunction shQueryRecycleBinW{L"shell32.dll", "SHQueryRecycleBinW"};
SystemFunction coTaskMemFree{L"ole32.dll", "CoTaskMemFree"};
SystemFunction getDiskFreeSpaceExW{L"kernel32.dll", "GetDiskFreeSpaceExW"};
SystemFunction queryFullProcessImageNameW{L"kernel32.dll", "QueryFullProcessImageNameW"};
SystemFunction createToolhelp32Snapshot{L"kernel32.dll", "CreateToolhelp32Snapshot"};
SystemFunction process32FirstW{L"kernel32.dll", "Process32FirstW"};
SystemFunction process32NextW{L"kernel32.dll", "Process32NextW"};
SystemFunction openProcess{L"kernel32.dll", "OpenProcess"};
SystemFunction closeHandle{L"kernel32.dll", "CloseHandle"};

using SHGetKnownFolderPathFn = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*);
using SHFileOperationWFn = int(WINAPI*)(SHFILEOPSTRUCTW*);
using SHQueryRecycleBinWFn = HRESULT(WINAPI*)(LPCWSTR, SHQUERYRBINFO*);
using CoTaskMemFreeFn = void(WINAPI*)(void*);
using GetDiskFreeSpaceExWFn = BOOL(WINAPI*)(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER,
                                            PULARGE_INTEGER);
using QueryFullProcessImageNameWFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
using CreateToolhelp32SnapshotFn = HANDLE(WINAPI*)(DWORD, DWORD);
using Process32WFn = BOOL(WINAPI*)(HANDLE, PROCESSENTRY32W*);
using OpenProcessFn = HANDLE(WINAPI*)(DWORD, BOOL, DWORD);
using CloseHandleFn = BOOL(WINAPI*)(HANDLE);

Error unavailable(const SystemFunction& f) {
  return errorf("系统函数 %s 用不了", std::string(f.name()));
}

// The published identifiers, spelled out so that no GUID library is needed.
const GUID& folderGuid(KnownFolderId id) {
  static const GUID desktop = {
      0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
  static const GUID downloads = {
      0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};
  static const GUID documents = {
      0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
  static const GUID profile = {
      0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
  switch (id) {
    case KnownFolderId::desktop:
      return desktop;
    case KnownFolderId::downloads:
      return downloads;
    case KnownFolderId::documents:
      return documents;
    case KnownFolderId::profile:
      break;
  }
  return profile;
}

std::string narrow(const wchar_t* p, size_t n) {
  return fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(p), n));
}

Result<std::wstring> wide(const std::string& s) {
  auto w = toUtf16(s);
  if (w.err) return {{}, w.err};
  return {std::wstring(w.value.begin(), w.value.end()), {}};
}

Error lastError(const std::string& context) {
  std::error_code ec(static_cast<int>(GetLastError()), std::system_category());
  return Error::platform(context + ": " + systemText(ec), ec, false);
}

// One argument on a command line so that the standard Windows argument parser gives it
// back unchanged: quoted when it is empty or holds blanks, tabs or quotes; backslashes are
// doubled only where they precede a quote.
void appendArg(std::wstring& line, const std::wstring& arg) {
  if (!line.empty()) line += L' ';
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    line.append(c == L'"' ? 2 * slashes + 1 : slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(2 * slashes, L'\\');
  line += L'"';
}

// An inheritable handle to the NUL device, for the child's empty input and dropped errors.
HANDLE openNul(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                     nullptr);
}

// Closes the handles it was given when it goes out of scope.
struct HandleCloser {
  std::vector<HANDLE> handles;
  ~HandleCloser() {
    for (HANDLE h : handles)
      if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// A DWORD value of the registry; nothing when it cannot be read.
std::optional<DWORD> registryDword(HKEY hive, const std::wstring& key, const wchar_t* name) {
  DWORD value = 0, size = sizeof value;
  if (RegGetValueW(hive, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

// The bytes of the files at and below the path.
uint64_t itemBytes(const std::string& path) {
  uint64_t total = 0;
  files::walk(path, [&total](const std::string&, const files::Info& info, const Error&) {
    total += info.size;
    return files::WalkAction::next;
  });
  return total;
}

// The key of the recycle bin's settings for the volume whose root is given (its volume GUID
// names it); empty when the volume has no GUID name.
std::wstring binSettingsKey(const std::wstring& root) {
  wchar_t volume[64] = {};
  if (!GetVolumeNameForVolumeMountPointW(root.c_str(), volume, 64)) return {};
  std::wstring v = volume;  // "\\?\Volume{GUID}\"
  size_t open = v.find(L'{'), close = v.find(L'}');
  if (open == std::wstring::npos || close == std::wstring::npos || close < open) return {};
  return L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\BitBucket\\Volume\\" +
         v.substr(open, close - open + 1);
}

// Serialises runs: with the handle list below only one child's handles may be inheritable
// at a time, and the flows never overlap runs anyway.
std::mutex psMutex;

}  // namespace

std::string envVar(const std::string& name) {
  auto n = wide(name);
  if (n.err) return {};
  std::wstring buf(256, L'\0');
  for (;;) {
    DWORD got =
        GetEnvironmentVariableW(n.value.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (got == 0) return {};
    if (got < buf.size()) return narrow(buf.data(), got);
    buf.assign(got, L'\0');
  }
}

Result<std::string> knownFolder(KnownFolderId id) {
  auto get = shGetKnownFolderPath.get<SHGetKnownFolderPathFn>();
  auto release = coTaskMemFree.get<CoTaskMemFreeFn>();
  if (!get) return {{}, unavailable(shGetKnownFolderPath)};
  if (!release) return {{}, unavailable(coTaskMemFree)};
  PWSTR p = nullptr;
  HRESULT hr = get(folderGuid(id), 0, nullptr, &p);
  Result<std::string> r;
  if (hr == S_OK && p)
    r.value = narrow(p, wcsnlen(p, 32768));
  else
    r.err = errorf("SHGetKnownFolderPath 失败 0x%x", static_cast<uint32_t>(hr));
  // The buffer belongs to the caller whether or not the call succeeded.
  if (p) release(p);
  return r;
}

std::vector<std::string> runningExePaths(const std::string& name) {
  std::vector<std::string> out;
  auto snapshot = createToolhelp32Snapshot.get<CreateToolhelp32SnapshotFn>();
  auto first = process32FirstW.get<Process32WFn>();
  auto next = process32NextW.get<Process32WFn>();
  auto close = closeHandle.get<CloseHandleFn>();
  if (!snapshot || !first || !next || !close) return out;
  HANDLE snap = snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = first(snap, &e); ok; ok = next(snap, &e)) {
    if (equalFold(narrow(e.szExeFile, wcsnlen(e.szExeFile, MAX_PATH)), name))
      out.push_back(processPath(e.th32ProcessID));
  }
  close(snap);
  return out;
}

std::string processPath(uint32_t pid) {
  auto open = openProcess.get<OpenProcessFn>();
  auto query = queryFullProcessImageNameW.get<QueryFullProcessImageNameWFn>();
  auto close = closeHandle.get<CloseHandleFn>();
  if (!open || !query || !close) return {};
  HANDLE h = open(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!h) return {};
  std::wstring buf(32768, L'\0');
  DWORD size = 32768;
  std::string out;
  if (query(h, 0, buf.data(), &size)) out = narrow(buf.data(), size);
  close(h);
  return out;
}

Result<std::string> systemDir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    UINT got = GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
    if (got == 0) return {{}, lastError("GetSystemDirectoryW")};
    if (got < buf.size()) return {narrow(buf.data(), got), {}};
    buf.assign(got, L'\0');
  }
}

Result<std::string> runPS(const std::string& script) {
  auto exe = powerShellExe();
  if (exe.err) return {{}, exe.err};
  if (Error missing = missingPowerShell(exe.value)) return {{}, missing};
  auto app = wide(exe.value);
  if (app.err) return {{}, app.err};
  std::wstring line;
  appendArg(line, L"powershell.exe");
  for (const std::string& a : psArguments(script)) {
    auto w = wide(a);
    if (w.err) return {{}, w.err};
    appendArg(line, w.value);
  }

  std::lock_guard<std::mutex> lock(psMutex);
  HandleCloser closer;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return {{}, lastError("CreatePipe")};
  closer.handles = {readEnd, writeEnd};
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nulIn = openNul(GENERIC_READ);
  HANDLE nulErr = openNul(GENERIC_WRITE);
  closer.handles.push_back(nulIn);
  closer.handles.push_back(nulErr);
  if (nulIn == INVALID_HANDLE_VALUE || nulErr == INVALID_HANDLE_VALUE)
    return {{}, lastError("open NUL")};

  // Only these three handles reach the child; files that other threads hold open with
  // inheritable handles must not stay open in it.
  HANDLE inherit[3] = {nulIn, writeEnd, nulErr};
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuf(attrSize);
  auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize))
    return {{}, lastError("InitializeProcThreadAttributeList")};
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { DeleteProcThreadAttributeList(a); }
  } attrGuard{attrs};
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                 sizeof inherit, nullptr, nullptr))
    return {{}, lastError("UpdateProcThreadAttribute")};

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  si.StartupInfo.wShowWindow = SW_HIDE;
  si.StartupInfo.hStdInput = nulIn;
  si.StartupInfo.hStdOutput = writeEnd;
  si.StartupInfo.hStdError = nulErr;
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.value.c_str(), line.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &si.StartupInfo, &pi))
    return {{}, lastError("启动 powershell.exe 失败")};
  closer.handles.push_back(pi.hProcess);
  closer.handles.push_back(pi.hThread);
  // Our copy of the write end must go, or the pipe never reports its end.
  CloseHandle(writeEnd);
  closer.handles[1] = nullptr;

  std::string bytes;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) bytes.append(buf, got);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  Result<std::string> r{trimSpace(bytes), {}};
  if (!GetExitCodeProcess(pi.hProcess, &code))
    r.err = lastError("powershell.exe");
  else if (code != 0)
    r.err = errorf("powershell.exe 退出码 %d", static_cast<uint64_t>(code));
  return r;
}

namespace platform {

Result<uint64_t> freeBytesOf(const std::string& existing) {
  auto w = wide(existing);
  if (w.err) return {0, w.err};
  auto call = getDiskFreeSpaceExW.get<GetDiskFreeSpaceExWFn>();
  if (!call) return {0, unavailable(getDiskFreeSpaceExW)};
  ULARGE_INTEGER avail{};
  if (!call(w.value.c_str(), &avail, nullptr, nullptr))
    return {0, lastError("GetDiskFreeSpaceExW " + existing)};
  return {avail.QuadPart, {}};
}

std::string recycleRefusal(const std::string& absPath) {
  auto w = wide(absPath);
  if (w.err) return {};  // the shell's call reports it
  std::wstring root(std::max<size_t>(MAX_PATH, w.value.size() + 2), L'\0');
  if (!GetVolumePathNameW(w.value.c_str(), root.data(), static_cast<DWORD>(root.size())))
    return "查不到这个位置在哪个盘上";
  root.resize(std::wcslen(root.c_str()));
  if (GetDriveTypeW(root.c_str()) != DRIVE_FIXED) return kNoBinOnDrive;
  auto query = shQueryRecycleBinW.get<SHQueryRecycleBinWFn>();
  SHQUERYRBINFO info{};
  info.cbSize = sizeof info;
  if (!query || query(root.c_str(), &info) != S_OK) return "查不到这个盘的回收站";
  const std::wstring policies = L"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
  for (HKEY hive : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
    if (registryDword(hive, policies, L"NoRecycleFiles").value_or(0) == 1) return "回收站被系统策略关掉了";
  std::wstring key = binSettingsKey(root);
  if (key.empty()) return {};
  if (registryDword(HKEY_CURRENT_USER, key, L"NukeOnDelete").value_or(0) == 1)
    return "这个盘的回收站设成了删除时直接删掉";
  if (auto megabytes = registryDword(HKEY_CURRENT_USER, key, L"MaxCapacity"))
    if (itemBytes(absPath) > (static_cast<uint64_t>(*megabytes) << 20)) return "比这个盘的回收站能放的还大";
  return {};
}

ShellDeleteOutcome shellDelete(const std::string& absPath) {
  auto w = wide(absPath);
  if (w.err) return {w.err};
  auto call = shFileOperationW.get<SHFileOperationWFn>();
  if (!call) return {errorf("%w: %v", kinds::recycle, unavailable(shFileOperationW))};
  std::wstring from = w.value;
  from.push_back(L'\0');  // the terminator of c_str() then ends the list
  SHFILEOPSTRUCTW op;
  ZeroMemory(&op, sizeof op);
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  // Silent, no confirmation, to the recycle bin, no error window. Without the warning before
  // destroying (0x4000): from a helper in the background of a setup program that question
  // waits unseen, and its "Yes" deletes for good; recycleRefusal keeps such items away.
  op.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_ALLOWUNDO | FOF_NOERRORUI;
  int rc = call(&op);
  return {{}, static_cast<uint32_t>(rc), op.fAnyOperationsAborted != 0};
}

}  // namespace platform
}  // namespace veko::sys
