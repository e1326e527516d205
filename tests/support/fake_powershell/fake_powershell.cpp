// Test stand-in for powershell.exe in the Windows build. It accepts exactly the arguments
// the helper passes and the two shortcut scripts it runs, with their literals read by
// PowerShell's quoting rules, and does their work on real .lnk files through the shell's
// IShellLinkW and IPersistFile objects. FAKE_PS_LOG names a file that gets each script
// appended as one line; FAKE_PS_WHERE one that gets the stand-in's own path appended (which
// copy ran); FAKE_PS_EXIT is the exit status after the script's work (default 0).
// FAKE_PS_LANGUAGE=ConstrainedLanguage refuses the shell object as PowerShell does under
// AppLocker or WDAC: an error on standard error, then the read prints nothing (its try/catch
// swallows each failure) and exits with 0, the write exits with 1 (FAKE_PS_EXIT, when set,
// instead).
// Anything else, such as a script whose literal a stray quote ended early, exits with 1 and
// a message on standard error.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::wstring prefix = L"[Console]::OutputEncoding=[Text.Encoding]::UTF8; ";
const std::wstring readHead = L"$w=New-Object -ComObject WScript.Shell; foreach($p in @(";
const std::wstring readTail =
    L")){ try { $p + [char]9 + $w.CreateShortcut($p).TargetPath } catch {} }";
const wchar_t* const writeParts[] = {L"$s=(New-Object -ComObject WScript.Shell).CreateShortcut(",
                                     L"); $s.TargetPath=", L"; $s.WorkingDirectory=",
                                     L"; $s.Save()"};

[[noreturn]] void fail(const char* why) {
  DWORD n = 0;
  std::string msg = std::string("fake powershell: ") + why + "\r\n";
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), msg.data(), static_cast<DWORD>(msg.size()), &n,
            nullptr);
  ExitProcess(1);
}

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::wstring env(const wchar_t* name) {
  wchar_t buf[4096];
  DWORD n = GetEnvironmentVariableW(name, buf, 4096);
  return n > 0 && n < 4096 ? std::wstring(buf, n) : std::wstring();
}

// PowerShell's single quotes: the apostrophe and the four typographic ones, each of which
// opens and ends a literal.
bool isQuote(wchar_t c) { return c == L'\'' || (c >= 0x2018 && c <= 0x201b); }

// The single-quoted literal at s[i], read as PowerShell reads it: any quote ends it unless
// another quote follows, and such a pair stands for its second quote. i moves past it.
std::wstring literal(const std::wstring& s, size_t& i) {
  if (i >= s.size() || !isQuote(s[i])) fail("expected a quoted literal");
  std::wstring out;
  for (++i; i < s.size(); ++i) {
    if (!isQuote(s[i])) {
      out += s[i];
    } else if (i + 1 < s.size() && isQuote(s[i + 1])) {
      out += s[++i];
    } else {
      ++i;
      return out;
    }
  }
  fail("unterminated literal");
}

void expect(const std::wstring& s, size_t& i, const std::wstring& text) {
  if (s.compare(i, text.size(), text) != 0) fail("unexpected script text");
  i += text.size();
}

struct Link {
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  Link() {
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))) ||
        FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))))
      fail("no shell link object");
  }
  ~Link() {
    if (file) file->Release();
    if (link) link->Release();
  }
};

bool exists(const std::wstring& p) {
  return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void runRead(const std::wstring& script) {
  size_t i = 0;
  expect(script, i, readHead);
  std::vector<std::wstring> paths;
  for (;;) {
    paths.push_back(literal(script, i));
    if (i >= script.size() || script[i] != L',') break;
    ++i;
  }
  if (script.substr(i) != readTail) fail("unexpected tail of the read script");
  std::string out;
  for (const std::wstring& p : paths) {
    std::wstring target;
    // Like the shell object: a missing file is an empty shortcut, a bad one throws.
    if (exists(p)) {
      Link l;
      if (FAILED(l.file->Load(p.c_str(), STGM_READ))) continue;
      std::vector<wchar_t> buf(32768);
      if (l.link->GetPath(buf.data(), static_cast<int>(buf.size()), nullptr, SLGP_RAWPATH) == S_OK)
        target = buf.data();
    }
    out += utf8(p) + "\t" + utf8(target) + "\r\n";
  }
  DWORD n = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &n,
            nullptr);
}

void runWrite(const std::wstring& script) {
  size_t i = 0;
  std::wstring values[3];
  for (int n = 0; n < 4; ++n) {
    expect(script, i, writeParts[n]);
    if (n < 3) values[n] = literal(script, i);
  }
  if (i != script.size()) fail("unexpected tail of the write script");
  Link l;
  if (exists(values[0]) && FAILED(l.file->Load(values[0].c_str(), STGM_READWRITE)))
    fail("broken shortcut");
  if (FAILED(l.link->SetPath(values[1].c_str())) ||
      FAILED(l.link->SetWorkingDirectory(values[2].c_str())) ||
      FAILED(l.file->Save(values[0].c_str(), TRUE)))
    fail("cannot save the shortcut");
}

// Appends the line to the file named by the variable, if it is set.
void appendTo(const wchar_t* variable, const std::string& line) {
  std::wstring log = env(variable);
  if (log.empty()) return;
  HANDLE h = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail("cannot open the log");
  DWORD n = 0;
  WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &n, nullptr);
  CloseHandle(h);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv || argc != 5 || std::wstring(argv[1]) != L"-NoProfile" ||
      std::wstring(argv[2]) != L"-NonInteractive" || std::wstring(argv[3]) != L"-Command")
    fail("unexpected arguments");
  std::wstring command = argv[4];
  if (command.compare(0, prefix.size(), prefix) != 0) fail("missing the output-encoding prefix");
  std::wstring script = command.substr(prefix.size());
  appendTo(L"FAKE_PS_LOG", utf8(script) + "\n");
  wchar_t self[MAX_PATH];
  DWORD len = GetModuleFileNameW(nullptr, self, MAX_PATH);
  appendTo(L"FAKE_PS_WHERE", utf8(std::wstring(self, len)) + "\n");
  const bool isRead = script.compare(0, readHead.size(), readHead) == 0;
  const bool isWrite = script.compare(0, wcslen(writeParts[0]), writeParts[0]) == 0;
  if (env(L"FAKE_PS_LANGUAGE") == L"ConstrainedLanguage" && (isRead || isWrite)) {
    const std::string refused =
        "New-Object : Cannot create type. Only core types are supported in this language mode.\r\n";
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), refused.data(), static_cast<DWORD>(refused.size()), &n,
              nullptr);
    std::wstring code = env(L"FAKE_PS_EXIT");
    return !code.empty() ? _wtoi(code.c_str()) : isRead ? 0 : 1;
  }
  if (FAILED(CoInitialize(nullptr))) fail("no COM");
  if (isRead)
    runRead(script);
  else if (isWrite)
    runWrite(script);
  else
    fail("unsupported script");
  CoUninitialize();
  std::wstring code = env(L"FAKE_PS_EXIT");
  return code.empty() ? 0 : _wtoi(code.c_str());
}
