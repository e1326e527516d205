// Reads the state of a running window from outside, the way an accessibility tool would:
// finds the top-level window of a class and prints, one line each as UTF-8, its title and for
// every child control its identifier, class, enabled flag and text, with position, range and
// state for a progress bar. Exit status 1 when no such window exists.
//
//   window_probe.exe CLASS
#include <windows.h>
#include <commctrl.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// Line breaks inside a text become "\n" so that every control stays on one line.
std::string oneLine(std::string s) {
  std::string out;
  for (char c : s) {
    if (c == '\r') continue;
    if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// A message to the window, given up after 5 seconds when its thread does not answer.
LRESULT ask(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(w, msg, wp, lp, SMTO_ABORTIFHUNG, 5000, &result)) return -1;
  return static_cast<LRESULT>(result);
}

std::wstring textOf(HWND w) {
  wchar_t buf[4096];
  LRESULT n = ask(w, WM_GETTEXT, sizeof buf / sizeof buf[0], reinterpret_cast<LPARAM>(buf));
  return n > 0 ? std::wstring(buf, static_cast<size_t>(n)) : std::wstring();
}

BOOL CALLBACK printChild(HWND w, LPARAM) {
  wchar_t cls[128];
  GetClassNameW(w, cls, 128);
  std::string line = "control id=" + std::to_string(GetDlgCtrlID(w)) + " class=" + utf8(cls) +
                     " enabled=" + (IsWindowEnabled(w) ? "1" : "0");
  if (lstrcmpiW(cls, PROGRESS_CLASSW) == 0) {
    line += " pos=" + std::to_string(ask(w, PBM_GETPOS, 0, 0)) +
            " min=" + std::to_string(ask(w, PBM_GETRANGE, TRUE, 0)) +
            " max=" + std::to_string(ask(w, PBM_GETRANGE, FALSE, 0)) +
            " state=" + std::to_string(ask(w, PBM_GETSTATE, 0, 0)) +
            " marquee=" + ((GetWindowLongW(w, GWL_STYLE) & PBS_MARQUEE) ? "1" : "0");
  }
  line += " text=" + oneLine(utf8(textOf(w))) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc != 2) {
    std::fputs("usage: window_probe CLASS\n", stderr);
    return 2;
  }
  HWND top = FindWindowW(argv[1], nullptr);
  if (!top) return 1;
  std::string line = "window text=" + oneLine(utf8(textOf(top))) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  EnumChildWindows(top, printChild, 0);
  return 0;
}
