// A sample setup program: one window that installs the VEKO launcher with veko-setup-helper.exe.
// It asks for a root folder, runs check-root on it, then install with -status, and shows the
// result file's progress in a progress bar and a stage line until the helper ends.
//
// Command line (all optional, for automation and tests):
//   /root DIR          the root folder shown at start (default C:\VEKO)
//   /auto              start the install at once, as if 安装 were clicked
//   /helper EXE        the helper to run (default: veko-setup-helper.exe beside this program)
//   /stall-seconds N   how long the result file may stay unchanged before the helper counts as
//                      not responding (default 15: the heartbeat rewrites it every 2 seconds)
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "helper_status.h"

namespace {

using setup_sample::HelperStatus;

// Control identifiers; tests read the controls by these numbers.
enum : int {
  kFolderLabel = 100,
  kFolder = 101,
  kBrowse = 102,
  kInstall = 103,
  kStage = 104,
  kProgress = 105,
  kMessage = 106,
  kClose = 107,
};
constexpr UINT_PTR kPollTimer = 1;
// Five looks a second, well inside the 2-second heartbeat, so a new report shows up promptly.
constexpr UINT kPollMs = 200;
constexpr wchar_t kWindowClass[] = L"VekoSetupSample";

// Asks for the length first, then converts into a string of that size. Lengths are passed
// explicitly because a string_view need not end in a NUL, and empty input returns early because
// the API treats a length of 0 as an error.
std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// One argument in the form CommandLineToArgvW reads back unchanged.
std::wstring quoteArg(const std::wstring& a) {
  // An empty argument needs the quotes, or it would vanish from the command line; one without
  // blanks or quotes can go as it is.
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
    } else if (c == L'"') {
      out.append(slashes * 2 + 1, L'\\');
      slashes = 0;
    } else {
      slashes = 0;
    }
    out += c;
  }
  // The loop has already written the trailing backslashes once; this doubles them, so that the
  // closing quote is not read as an escaped one. "C:\My Dir\" ends in two backslashes before that
  // quote.
  out.append(slashes, L'\\');
  return out + L"\"";
}

std::wstring joinPath(std::wstring dir, const std::wstring& name) {
  if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
  return dir + name;
}

std::wstring moduleDir() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    // A result equal to the buffer size means the path was cut off, so the buffer doubles and the
    // call is repeated. A failed call returns 0, which ends the loop with an empty folder.
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L"\\/"));
}

// The result file's bytes. The file is opened with every sharing mode and closed at once: the
// helper replaces it by a rename, which fails while a reader holds it open. nullopt when it
// cannot be read right now (not written yet, or in the middle of being replaced).
std::optional<std::string> readResultFile(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string data;
  char buf[4096];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(h, buf, sizeof buf, &got, nullptr)) && got > 0) data.append(buf, got);
  CloseHandle(h);
  // A read that fails midway drops what was gathered, so a partial text never reaches the parser
  // or the stall watch.
  if (!ok) return std::nullopt;
  return data;
}

std::wstring megabytes(int64_t bytes) {
  wchar_t buf[32];
  // 1572864 bytes give "1.5". Even the largest int64_t needs 13 digits before the point, which
  // fits the buffer.
  std::swprintf(buf, 32, L"%.1f", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

// The line under the bar for a progress report.
std::wstring stageText(const HelperStatus& s) {
  if (s.stage == "check") return L"正在向更新服务器询问最新版本…";
  if (s.stage == "download") {
    if (setup_sample::downloadSizeKnown(s))
      return L"正在下载启动器：" + megabytes(s.done) + L" / " + megabytes(s.total) + L" MB";
    return L"正在下载启动器：" + megabytes(s.done) + L" MB";
  }
  if (s.stage == "extract") return L"正在解压安装包…";
  if (s.stage == "place") return L"正在安装文件…";
  return L"正在准备…";
}

// Drives the helper from a window timer, without a second thread. startInstall runs check-root,
// helperEnded starts install after a good answer, and poll reads the result file in between. A
// failure goes through fail, which returns to the choosing step so that the same button can try
// again.
class SetupWindow {
 public:
  struct Options {
    std::wstring root = L"C:\\VEKO";
    std::wstring helper;
    bool autoStart = false;
    int stallSeconds = 15;
  };

  // watch_ reads opts_, so opts_ must stay declared before it: members are initialised in
  // declaration order. The cast comes before the multiplication so that a large number of seconds
  // does not overflow int.
  explicit SetupWindow(Options o) : opts_(std::move(o)), watch_(static_cast<int64_t>(opts_.stallSeconds) * 1000) {}

  bool create(HINSTANCE inst, int show);
  static LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp);

 private:
  // The step tells helperEnded which command has just answered, and lets the install button work
  // in choosing alone.
  enum class Step { choosing, checkingRoot, installing, done };

  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  void layout();
  void browse();
  void startInstall();
  bool startHelper(const std::vector<std::wstring>& args);
  void poll();
  void helperEnded();
  void showProgress(const HelperStatus& s);
  void showStall(bool stalled);
  void fail(const std::wstring& stage, const std::wstring& message);
  void choosing(bool enabled);
  void setText(int id, const std::wstring& text) { SetWindowTextW(GetDlgItem(hwnd_, id), text.c_str()); }
  void setMarquee(bool on);
  std::wstring folder();

  Options opts_;
  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  Step step_ = Step::choosing;
  // Non-null from a successful start until helperEnded has dealt with the exit; poll and the
  // closing question both depend on that.
  HANDLE process_ = nullptr;
  // The working folder is made once and reused by retries. root_ holds the folder as read when the
  // install began, so both commands and the final message use the same one.
  std::wstring workDir_, resultPath_, root_;
  setup_sample::StallWatch watch_;
  // What the bar shows now, kept so that the 200 ms poll touches the controls just when something
  // changes.
  bool stalled_ = false;
  bool marquee_ = false;
};

bool SetupWindow::create(HINSTANCE inst, int show) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  wc.hIcon = LoadIcon(nullptr, IDI_APPLICATION);
  if (!RegisterClassExW(&wc)) return false;

  // Passing this hands the object to proc, which receives it in WM_NCCREATE while this call is
  // still running.
  hwnd_ = CreateWindowExW(0, kWindowClass, L"VEKO 启动器安装", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                          CW_USEDEFAULT, CW_USEDEFAULT, 560, 280, nullptr, nullptr, inst, this);
  if (!hwnd_) return false;

  NONCLIENTMETRICSW ncm{};
  ncm.cbSize = sizeof ncm;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
  font_ = CreateFontIndirectW(&ncm.lfMessageFont);

  // Controls start with no size and no place; layout gives them both. The class is compared as a
  // std::wstring because comparing two wchar_t pointers would compare addresses, not text.
  auto add = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id) {
    HWND c = CreateWindowExW(cls == std::wstring(L"EDIT") ? WS_EX_CLIENTEDGE : 0, cls, text,
                             WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, hwnd_,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), inst, nullptr);
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  };
  add(L"STATIC", L"把 VEKO 装到这个文件夹（启动器会放在它的 Launcher 子文件夹里）：", SS_LEFT, kFolderLabel);
  add(L"EDIT", opts_.root.c_str(), ES_AUTOHSCROLL | WS_TABSTOP, kFolder);
  add(L"BUTTON", L"浏览…", BS_PUSHBUTTON | WS_TABSTOP, kBrowse);
  // The helper's texts may hold "&", which a static control would take for a mnemonic.
  add(L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, kStage);
  add(PROGRESS_CLASSW, L"", PBS_SMOOTH, kProgress);
  add(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, kMessage);
  add(L"BUTTON", L"安装", BS_DEFPUSHBUTTON | WS_TABSTOP, kInstall);
  add(L"BUTTON", L"关闭", BS_PUSHBUTTON | WS_TABSTOP, kClose);
  // The same 0 to 1000 scale that progressPermille returns.
  SendDlgItemMessageW(hwnd_, kProgress, PBM_SETRANGE32, 0, 1000);
  layout();

  ShowWindow(hwnd_, show);
  UpdateWindow(hwnd_);
  // Posted rather than called, so the install starts from the message loop, after create has
  // returned.
  if (opts_.autoStart) PostMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(kInstall, BN_CLICKED), 0);
  return true;
}

// Called once, since the window has no sizing border. The lower buttons are placed from the right
// and bottom edges: in a client area 544 wide, w is 512, the close button starts at 432 and the
// install button at 328.
void SetupWindow::layout() {
  RECT rc;
  GetClientRect(hwnd_, &rc);
  const int m = 16, w = rc.right - 2 * m, bw = 96, bh = 28;
  auto place = [&](int id, int x, int y, int cx, int cy) { MoveWindow(GetDlgItem(hwnd_, id), x, y, cx, cy, TRUE); };
  place(kFolderLabel, m, m, w, 20);
  place(kFolder, m, m + 24, w - bw - 8, 26);
  place(kBrowse, m + w - bw, m + 23, bw, bh);
  place(kStage, m, m + 64, w, 20);
  place(kProgress, m, m + 88, w, 22);
  place(kMessage, m, m + 118, w, 60);
  place(kInstall, m + w - 2 * bw - 8, rc.bottom - m - bh, bw, bh);
  place(kClose, m + w - bw, rc.bottom - m - bh, bw, bh);
}

LRESULT CALLBACK SetupWindow::proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  // hwnd_ is set here and not just from the result of CreateWindowExW, because handle already uses
  // it for messages sent during creation.
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<SetupWindow*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = w;
    SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<SetupWindow*>(GetWindowLongPtrW(w, GWLP_USERDATA));
  // Some messages arrive before WM_NCCREATE, when no object is attached yet; they get the default
  // handling.
  return self ? self->handle(msg, wp, lp) : DefWindowProcW(w, msg, wp, lp);
}

LRESULT SetupWindow::handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case kBrowse:
          browse();
          return 0;
        case kInstall:
          if (step_ == Step::choosing) startInstall();
          return 0;
        case kClose:
          // Goes through WM_CLOSE, so this button and the title bar's close box ask the same
          // question.
          SendMessageW(hwnd_, WM_CLOSE, 0, 0);
          return 0;
      }
      break;
    case WM_TIMER:
      if (wp == kPollTimer) poll();
      return 0;
    case WM_CLOSE:
      if (process_) {
        // Stopping the helper midway leaves the launcher folder as it was or half updated;
        // the next install or repair finishes the job.
        if (MessageBoxW(hwnd_, L"安装还没完成。要停止安装吗？", L"VEKO 启动器安装", MB_YESNO | MB_ICONWARNING) != IDYES)
          return 0;
        TerminateProcess(process_, 1);
        // TerminateProcess only starts the ending; this waits up to five seconds for the process
        // to be gone.
        WaitForSingleObject(process_, 5000);
      }
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd_, kPollTimer);
      // After a confirmed stop helperEnded does not run, so the process handle is still held and
      // is released here.
      if (process_) CloseHandle(process_);
      if (font_) DeleteObject(font_);
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd_, msg, wp, lp);
}

std::wstring SetupWindow::folder() {
  HWND e = GetDlgItem(hwnd_, kFolder);
  // One more character than the text, for the terminating NUL; the resize then cuts the string to
  // what was really copied.
  std::wstring text(GetWindowTextLengthW(e) + 1, L'\0');
  text.resize(GetWindowTextW(e, text.data(), static_cast<int>(text.size())));
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\\' || text.back() == L'/')) text.pop_back();
  while (!text.empty() && text.front() == L' ') text.erase(0, 1);
  return text;
}

void SetupWindow::browse() {
  IFileOpenDialog* dlg = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dlg)))) return;
  DWORD flags = 0;
  dlg->GetOptions(&flags);
  // Adds to the dialog's default options instead of replacing them. The file system flag matters
  // because the chosen item must have a real path.
  dlg->SetOptions(flags | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
  dlg->SetTitle(L"选择安装位置");
  IShellItem* item = nullptr;
  // Cancelling makes Show return a failure code, so the folder typed earlier stays in place.
  if (SUCCEEDED(dlg->Show(hwnd_)) && SUCCEEDED(dlg->GetResult(&item))) {
    PWSTR path = nullptr;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
      setText(kFolder, path);
      CoTaskMemFree(path);
    }
    item->Release();
  }
  dlg->Release();
}

// Locks the inputs while a helper runs and renames the close button to match what it does then: it
// cancels.
void SetupWindow::choosing(bool enabled) {
  EnableWindow(GetDlgItem(hwnd_, kFolder), enabled);
  EnableWindow(GetDlgItem(hwnd_, kBrowse), enabled);
  EnableWindow(GetDlgItem(hwnd_, kInstall), enabled);
  setText(kClose, enabled ? L"关闭" : L"取消");
}

void SetupWindow::setMarquee(bool on) {
  // The early return keeps the animation from being restarted by each poll of a download of
  // unknown size.
  if (on == marquee_) return;
  marquee_ = on;
  HWND bar = GetDlgItem(hwnd_, kProgress);
  LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
  // The style has to be on the bar before PBM_SETMARQUEE can start the animation; 30 is the time
  // between steps in milliseconds.
  SetWindowLongPtrW(bar, GWL_STYLE, on ? style | PBS_MARQUEE : style & ~static_cast<LONG_PTR>(PBS_MARQUEE));
  SendMessageW(bar, PBM_SETMARQUEE, on, 30);
}

void SetupWindow::startInstall() {
  root_ = folder();
  if (root_.empty()) {
    setText(kMessage, L"请先选一个文件夹。");
    return;
  }
  if (workDir_.empty()) {
    wchar_t tmp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, tmp);
    // The process id in the name keeps two running setup programs from sharing a result file.
    workDir_ = joinPath(tmp, L"veko-setup-" + std::to_wstring(GetCurrentProcessId()));
    CreateDirectoryW(workDir_.c_str(), nullptr);
  }
  choosing(false);
  // Clears the red state that an earlier failure left on the bar.
  SendDlgItemMessageW(hwnd_, kProgress, PBM_SETSTATE, PBST_NORMAL, 0);
  SendDlgItemMessageW(hwnd_, kProgress, PBM_SETPOS, 0, 0);
  setText(kStage, L"正在检查安装位置…");
  setText(kMessage, L"");
  // Set before the start on purpose: if the helper cannot be started, fail puts the step back to
  // choosing, and a later assignment would overwrite that.
  step_ = Step::checkingRoot;
  startHelper({L"check-root", L"-root", root_});
}

// Starts the helper with its own result file, hidden (it is a console program), and polls.
bool SetupWindow::startHelper(const std::vector<std::wstring>& args) {
  resultPath_ = joinPath(workDir_, L"result.txt");
  DeleteFileW(resultPath_.c_str());  // never mistake the last command's answer for this one's
  // The program's name comes first because the started process expects its arguments after it.
  std::wstring cmd = quoteArg(opts_.helper);
  for (const auto& a : args) cmd += L" " + quoteArg(a);
  cmd += L" -status " + quoteArg(resultPath_) + L" -log " + quoteArg(joinPath(workDir_, L"setup.log"));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant one.
  if (!CreateProcessW(opts_.helper.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      workDir_.c_str(), &si, &pi)) {
    fail(L"安装没有完成", L"找不到安装助手 " + opts_.helper + L"（错误 " + std::to_wstring(GetLastError()) + L"）。");
    return false;
  }
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  stalled_ = false;
  // Uses the same clock as poll. The time counts from the start, so a helper that never writes its
  // file also comes to count as stalled.
  watch_.start(static_cast<int64_t>(GetTickCount64()));
  SetTimer(hwnd_, kPollTimer, kPollMs, nullptr);
  return true;
}

void SetupWindow::poll() {
  if (!process_) return;
  // A timeout of 0 just asks whether the process has ended. A final answer read while it still
  // runs is not acted on; helperEnded reads the file again after the exit.
  if (WaitForSingleObject(process_, 0) == WAIT_OBJECT_0) {
    helperEnded();
    return;
  }
  const int64_t now = static_cast<int64_t>(GetTickCount64());
  auto content = readResultFile(resultPath_);
  // The watch compares the raw text, so a rising beat counts as life even when stage and bytes
  // stay the same.
  watch_.seen(content, now);
  if (content)
    if (auto s = setup_sample::parseHelperStatus(*content); s && s->progress) showProgress(*s);
  // check-root writes no progress and no heartbeat; only a running install can be judged.
  if (step_ == Step::installing) showStall(watch_.stalled(now));
}

void SetupWindow::showProgress(const HelperStatus& s) {
  setText(kStage, stageText(s));
  bool unknown = s.stage == "download" && !setup_sample::downloadSizeKnown(s);
  // Switched before the position is set, so the bar is back in its normal mode when a measured
  // value arrives. While the size is unknown, no position is sent.
  setMarquee(unknown);
  if (!unknown) SendDlgItemMessageW(hwnd_, kProgress, PBM_SETPOS, setup_sample::progressPermille(s), 0);
}

void SetupWindow::showStall(bool stalled) {
  // Acts on a change of state alone; otherwise each poll would set the message again.
  if (stalled == stalled_) return;
  stalled_ = stalled;
  SendDlgItemMessageW(hwnd_, kProgress, PBM_SETSTATE, stalled ? PBST_PAUSED : PBST_NORMAL, 0);
  setText(kMessage, stalled ? L"安装助手没有响应了。可以再等一会儿，或点「取消」停止安装。" : L"");
}

void SetupWindow::helperEnded() {
  KillTimer(hwnd_, kPollTimer);
  DWORD exitCode = 1;
  GetExitCodeProcess(process_, &exitCode);
  CloseHandle(process_);
  // Cleared before what follows: the next startHelper stores its own handle here, and without one
  // the window closes without asking.
  process_ = nullptr;
  setMarquee(false);
  std::optional<HelperStatus> s;
  if (auto content = readResultFile(resultPath_)) s = setup_sample::parseHelperStatus(*content);

  // The exit code does not decide success: without a readable final line the run counts as failed,
  // even with exit code 0.
  if (!s || !s->finished) {
    // Exit status 2 is a usage error, which this program never causes; anything else without
    // a final answer means the helper was stopped from outside.
    fail(L"安装没有完成", L"安装助手意外退出（退出码 " + std::to_wstring(exitCode) + L"）。请点「重试」。");
    return;
  }
  if (!s->ok) {
    fail(L"安装没有完成", widen(setup_sample::failureText(*s)) + L"\r\n" + widen(setup_sample::adviceFor(s->code)) +
                              L"（代码：" + widen(s->code) + L"）");
    return;
  }
  if (step_ == Step::checkingRoot) {
    // Same order as in startInstall. The install command's end comes back to this function, which
    // then skips this branch and reports completion.
    step_ = Step::installing;
    std::wstring launcher = joinPath(root_, L"Launcher");
    startHelper({L"install", L"-dir", launcher, L"-apps", joinPath(root_, L"Apps")});
    return;
  }
  // The inputs stay disabled from startInstall, so closing is the one action left.
  step_ = Step::done;
  // A stall may have left the bar paused when the helper recovered and finished between two polls.
  SendDlgItemMessageW(hwnd_, kProgress, PBM_SETSTATE, PBST_NORMAL, 0);
  SendDlgItemMessageW(hwnd_, kProgress, PBM_SETPOS, 1000, 0);
  setText(kStage, L"安装完成");
  setText(kMessage, L"VEKO 启动器已经装好了：" + joinPath(root_, L"Launcher"));
  setText(kClose, L"完成");
}

// The common end of every failure, whether the helper would not start, died or reported an error.
// It renames the button and unlocks the inputs, so the user can change the folder before trying
// again.
void SetupWindow::fail(const std::wstring& stage, const std::wstring& message) {
  step_ = Step::choosing;
  SendDlgItemMessageW(hwnd_, kProgress, PBM_SETSTATE, PBST_ERROR, 0);
  setText(kStage, stage);
  setText(kMessage, message);
  setText(kInstall, L"重试");
  choosing(true);
}

SetupWindow::Options parseCommandLine() {
  SetupWindow::Options o;
  // Set first, so that /helper can replace it below.
  o.helper = joinPath(moduleDir(), L"veko-setup-helper.exe");
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  for (int i = 1; argv && i < argc; ++i) {
    std::wstring a = argv[i];
    // An option that needs a value is ignored when it comes last. Its value is taken whatever it
    // looks like: "/root /auto" makes "/auto" the folder and does not start the install.
    bool hasValue = i + 1 < argc;
    if (a == L"/auto") o.autoStart = true;
    else if (a == L"/root" && hasValue) o.root = argv[++i];
    else if (a == L"/helper" && hasValue) o.helper = argv[++i];
    else if (a == L"/stall-seconds" && hasValue) o.stallSeconds = _wtoi(argv[++i]);
  }
  // The argument array and its strings are one block, released by this single call after the
  // values were copied into Options.
  LocalFree(argv);
  return o;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE inst, HINSTANCE, PWSTR, int show) {
  // The folder dialog in browse is a COM object and needs a single-threaded apartment on this
  // thread.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  INITCOMMONCONTROLSEX icc{};
  icc.dwSize = sizeof icc;
  // Registers the progress bar's class, which must exist before create makes that control.
  icc.dwICC = ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES;
  InitCommonControlsEx(&icc);
  // The window keeps a plain pointer to this object, so it has to live until the message loop has
  // ended.
  SetupWindow window(parseCommandLine());
  if (!window.create(inst, show)) return 1;
  MSG msg;
  // GetMessageW returns 0 for WM_QUIT and -1 for an error; the comparison ends the loop on both.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  CoUninitialize();
  return 0;
}
