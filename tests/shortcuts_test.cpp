#include "shortcuts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files.h"
#include "paths.h"
#include "support/fake_powershell/test_env.h"
#include "support/temp_dir.h"
#include "sys/winapi.h"

#ifdef _WIN32
#include <windows.h>
#include <objbase.h>
#include <shlguid.h>
#include <shobjidl.h>
#endif

namespace veko {
namespace {

using testing::readTestFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::writeTestFile;

struct LinkFields {
  std::string target;
  std::string workdir;
};

#ifdef _WIN32
constexpr bool isWindows = true;
#else
constexpr bool isWindows = false;
#endif

// Shortcuts as the PowerShell stand-in of this build keeps them: real .lnk files made
// through the shell's link object under Wine, "key=value" text files on the host.
#ifdef _WIN32
std::wstring wide(const std::string& s) {
  auto w = toUtf16(s).value;
  return std::wstring(w.begin(), w.end());
}

std::string narrow(const wchar_t* w) { return fromUtf16(std::u16string(w, w + wcslen(w))); }

// Each use opens and closes its own COM apartment, so that none is left for process exit to
// tear down.
struct ShellLink {
  bool com = false;
  IShellLinkW* link = nullptr;
  IPersistFile* file = nullptr;
  ShellLink() {
    com = SUCCEEDED(CoInitialize(nullptr));
    CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                     reinterpret_cast<void**>(&link));
    if (link) link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  }
  ~ShellLink() {
    if (file) file->Release();
    if (link) link->Release();
    if (com) CoUninitialize();
  }
};

// A shortcut to target (none when empty), saved at path.
void makeLink(const std::string& path, const std::string& target) {
  ShellLink l;
  ASSERT_TRUE(l.file);
  ASSERT_FALSE(files::mkdirAll(paths::parent(path)));
  if (!target.empty()) ASSERT_TRUE(SUCCEEDED(l.link->SetPath(wide(target).c_str())));
  ASSERT_TRUE(SUCCEEDED(l.file->Save(wide(path).c_str(), TRUE))) << path;
}

LinkFields readLink(const std::string& path) {
  ShellLink l;
  LinkFields f;
  if (!l.file || FAILED(l.file->Load(wide(path).c_str(), STGM_READ))) return {"<unreadable>", ""};
  wchar_t buf[MAX_PATH] = {};
  if (l.link->GetPath(buf, MAX_PATH, nullptr, SLGP_RAWPATH) == S_OK) f.target = narrow(buf);
  buf[0] = 0;
  if (SUCCEEDED(l.link->GetWorkingDirectory(buf, MAX_PATH))) f.workdir = narrow(buf);
  return f;
}

// A file the link object cannot load.
void makeBrokenLink(const std::string& path) { writeTestFile(path, "not a shortcut"); }
#else
void makeLink(const std::string& path, const std::string& target) {
  writeTestFile(path, "target=" + target + "\nworkdir=\n");
}

LinkFields readLink(const std::string& path) {
  LinkFields f{"<unreadable>", ""};
  std::string text = readTestFile(path);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind("target=", 0) == 0) f.target = line.substr(7);
    if (line.rfind("workdir=", 0) == 0) f.workdir = line.substr(8);
  }
  return f;
}

void makeBrokenLink(const std::string& path) { writeTestFile(path, "not a shortcut\n"); }
#endif

// The stand-in as the system's PowerShell, every script it runs logged to a file.
class ShortcutsWithPowerShell : public ::testing::Test {
 protected:
  TempDir t;
  testing::StandInPowerShell powerShell;
  ScopedEnv log{"FAKE_PS_LOG", t / "ps.log"};
  ScopedEnv exitCode{"FAKE_PS_EXIT", std::nullopt};
  ScopedEnv language{"FAKE_PS_LANGUAGE", std::nullopt};

  // The scripts PowerShell ran so far, one per line.
  std::vector<std::string> runs() {
    std::vector<std::string> out;
    auto text = files::readFile(t / "ps.log");
    if (text.err) return out;
    size_t start = 0;
    while (start < text.value.size()) {
      size_t end = text.value.find('\n', start);
      if (end == std::string::npos) end = text.value.size();
      out.push_back(text.value.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }

  // A file that a shortcut can point at.
  std::string target(const std::string& rel) {
    std::string p = t / rel;
    writeTestFile(p, "exe");
    return p;
  }
};

TEST(Shortcuts, PsQuote) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", "''"},
      {"C:\\VEKO\\a.lnk", "'C:\\VEKO\\a.lnk'"},
      {"C:\\Users\\O'Neil\\Desktop\\a.lnk", "'C:\\Users\\O''Neil\\Desktop\\a.lnk'"},
      {"''", "''''''"},
      {"$env:TEMP `n \"x\" $(Get-Date)", "'$env:TEMP `n \"x\" $(Get-Date)'"},
      {"D:\\游戏\\启动器.lnk", "'D:\\游戏\\启动器.lnk'"},
      // PowerShell ends a literal at any of its five single quotes, so each is doubled as itself.
      {"Tom\u2018s", "'Tom\u2018\u2018s'"},
      {"Tom\u2019s", "'Tom\u2019\u2019s'"},
      {"Tom\u201as", "'Tom\u201a\u201as'"},
      {"Tom\u201bs", "'Tom\u201b\u201bs'"},
      {"a\u2019+(Start-Process calc)+\u2019.lnk", "'a\u2019\u2019+(Start-Process calc)+\u2019\u2019.lnk'"},
      {"'\u2019\u2018'", "'''\u2019\u2019\u2018\u2018'''"},
      // Neighbours of the quotes, and bytes that are not UTF-8, pass unchanged.
      {"\u2017\u201c\u201d\u2032 \xe2\x80 \xff", "'\u2017\u201c\u201d\u2032 \xe2\x80 \xff'"},
  };
  for (const Case& c : cases) EXPECT_EQ(psQuote(c.in), c.want) << c.in;
}

// Each of PowerShell's single quotes in the shortcut's name, in the target's name and in
// the working folder, through the write script and both read scripts of the stand-in,
// which reads literals as PowerShell does and refuses a script a stray quote has bent.
TEST_F(ShortcutsWithPowerShell, CurlyQuotesInNamesStayInsideTheirLiterals) {
  const std::string quotes[] = {"'", "\u2018", "\u2019", "\u201a", "\u201b"};
  ShortcutMap want;
  for (const std::string& q : quotes) {
    std::string lnk = t / ("Desktop/Tom" + q + "s game" + q + "+(Start-Process calc)+" + q + ".lnk");
    makeLink(lnk, target("Old/game.exe"));
    std::string moved = target("New" + q + "Place/O" + q + q + "Neil/game" + q + ".exe");
    // Wine's link object keeps the target in the ANSI code page, which has no U+201B; that
    // quote still reaches the scripts through the shortcut's name and working folder, and the
    // write, read back, tells that the target did not take.
    bool targetKept = !(isWindows && q == "\u201b");
    Error written = writeShortcut(lnk, moved);
    EXPECT_EQ(bool(written), !targetKept) << q << ": " << written.message();
    LinkFields f = readLink(lnk);
    EXPECT_EQ(f.workdir, paths::parent(moved)) << q;
    if (targetKept) {
      EXPECT_EQ(f.target, moved) << q;
    }
    const std::string stored = targetKept ? moved : f.target;
    auto one = shortcutTarget(lnk);
    EXPECT_FALSE(one.err) << q << ": " << one.err.message();
    EXPECT_EQ(one.value, stored) << q;
    want[lnk] = stored;
  }
  std::vector<std::string> all;
  for (const auto& [lnk, unused] : want) all.push_back(lnk);
  auto batch = shortcutTargets(all);
  EXPECT_FALSE(batch.err) << batch.err.message();
  EXPECT_EQ(batch.value, want);
}

// The stand-in reads literals as PowerShell does and accepts nothing but the two scripts, so
// a quoting fault fails the tests instead of passing through them.
TEST_F(ShortcutsWithPowerShell, StandInRefusesScriptsOfAnyOtherShape) {
  const std::string head = "$w=New-Object -ComObject WScript.Shell; foreach($p in @(";
  const std::string tail = ")){ try { $p + [char]9 + $w.CreateShortcut($p).TargetPath } catch {} }";
  const std::string lnk = t / "a\u2019+(Start-Process calc)+\u2019.lnk";
  auto write = [](const std::string& l, const std::string& target, const std::string& dir,
                  const std::string& end = "; $s.Save()") {
    return "$s=(New-Object -ComObject WScript.Shell).CreateShortcut(" + l + "); $s.TargetPath=" + target +
           "; $s.WorkingDirectory=" + dir + end;
  };
  struct Case {
    const char* name;
    std::string script;
  } cases[] = {
      {"a typographic quote ends the read literal", head + "'" + lnk + "'" + tail},
      {"each kind ends it", head + "'a\u201ab'" + tail},
      {"an unterminated literal", head + "'a.lnk" + tail},
      {"an empty list", head + tail},
      {"a second statement after the read", head + psQuote(lnk) + tail + "; Start-Process calc"},
      {"a bare word in the list", head + psQuote(lnk) + ",$env:TEMP" + tail},
      {"a typographic quote ends the target literal", write(psQuote(lnk), "'C:\\Tom\u2018s\\game.exe'", "'C:\\'")},
      {"the write script without its save", write(psQuote(lnk), "'x'", "'y'", "")},
      {"another script", "Get-Date"},
  };
  for (const Case& c : cases) {
    auto r = sys::runPS(c.script);
    EXPECT_TRUE(r.err) << c.name;
    EXPECT_EQ(r.value, "") << c.name;
  }
  auto fine = sys::runPS(head + psQuote(lnk) + tail);
  EXPECT_FALSE(fine.err) << fine.err.message();
  EXPECT_EQ(fine.value, lnk) << "a missing shortcut: the path and a tab, which the trim takes";
}

TEST_F(ShortcutsWithPowerShell, EmptyListStartsNoProcess) {
  auto r = shortcutTargets({});
  EXPECT_FALSE(r.err);
  EXPECT_TRUE(r.value.empty());
  EXPECT_TRUE(runs().empty());
}

TEST_F(ShortcutsWithPowerShell, OneRunReadsAllWithKeysUnchanged) {
  std::string desk = t / "O'Neil/Desktop";
  std::string a = paths::join({desk, "a.lnk"});
  std::string b = paths::join({desk, "b b.lnk"});
  std::string missing = paths::join({desk, "missing.lnk"});
  std::string broken = paths::join({desk, "broken.lnk"});
  std::string ta = target("O'Neil/Apps/a.exe"), tb = target("Apps/b b.exe");
  makeLink(a, ta);
  makeLink(b, tb);
  makeBrokenLink(broken);

  auto r = shortcutTargets({a, missing, broken, b});
  EXPECT_FALSE(r.err) << r.err.message();
  // The stand-in ends its lines with CR LF, as PowerShell does; the map has no CR.
  ShortcutMap want = {{a, ta}, {b, tb}, {missing, ""}};
  EXPECT_EQ(r.value, want);
  auto scripts = runs();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find(psQuote(a) + "," + psQuote(missing) + ","), std::string::npos)
      << scripts[0];
  EXPECT_NE(scripts[0].find("O''Neil"), std::string::npos);
}

TEST_F(ShortcutsWithPowerShell, SingleReadOfWhatHasNoLineIsAnError) {
  std::string broken = t / "broken.lnk";
  makeBrokenLink(broken);
  auto r = shortcutTarget(broken);
  EXPECT_EQ(r.err.message(), "PowerShell 没有读出快捷方式，可能受系统策略限制");
  EXPECT_EQ(r.value, "");

  std::string a = t / "a.lnk", ta = target("a.exe");
  makeLink(a, ta);
  EXPECT_EQ(shortcutTarget(a).value, ta);
  EXPECT_EQ(runs().size(), 2u);
}

TEST_F(ShortcutsWithPowerShell, FailedRunKeepsWhatWasParsed) {
  ScopedEnv fail("FAKE_PS_EXIT", "3");
  std::string a = t / "a.lnk", ta = target("a.exe");
  makeLink(a, ta);
  auto r = shortcutTargets({a});
  EXPECT_TRUE(r.err);
  EXPECT_EQ(r.value, (ShortcutMap{{a, ta}}));
  auto one = shortcutTarget(a);
  EXPECT_TRUE(one.err);
  EXPECT_EQ(one.value, ta);
}

TEST_F(ShortcutsWithPowerShell, WriteSetsTargetAndWorkingFolder) {
  std::string lnk = t / "Desktop/O'Neil game.lnk";
  makeLink(lnk, target("Old/game.exe"));
  std::string moved = target("New Place/O'Neil/game.exe");
  EXPECT_FALSE(writeShortcut(lnk, moved));
  LinkFields f = readLink(lnk);
  EXPECT_EQ(f.target, moved);
  EXPECT_EQ(f.workdir, paths::parent(moved));
  EXPECT_EQ(shortcutTarget(lnk).value, moved);
}

TEST_F(ShortcutsWithPowerShell, BatchedReaderReadsTheDesktopOnce) {
  ScopedEnv sb("VEKO_SETUP_SANDBOX", t / "sb");
  std::string desk = paths::join({t / "sb", "Desktop"});
  std::string empty = paths::join({desk, "a-empty.lnk"});
  std::string game = paths::join({desk, "game.lnk"});
  std::string capital = paths::join({desk, "A.LNK"});
  std::string tg = target("Apps/game.exe");
  makeLink(empty, "");
  makeLink(game, tg);
  makeLink(capital, target("Apps/capital.exe"));
  makeLink(paths::join({desk, "notes.lnk.txt"}), tg);

  ShortcutReader reader = batchedShortcutTarget();
  EXPECT_TRUE(runs().empty()) << "nothing is read before the first lookup";
  auto e = reader(empty);
  EXPECT_FALSE(e.err);
  EXPECT_EQ(e.value, "");
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0].find("A.LNK"), std::string::npos) << "capital extension is not a shortcut";
  EXPECT_EQ(reader(game).value, tg);
  EXPECT_EQ(runs().size(), 1u) << "an empty target is cached like any other";

  auto desktop = desktopShortcutsOf(sys::desktopDir, reader);
  EXPECT_FALSE(desktop.err);
  EXPECT_EQ(desktop.value, (ShortcutMap{{game, tg}}));
  EXPECT_EQ(runs().size(), 1u);

  std::string elsewhere = t / "elsewhere.lnk";
  makeLink(elsewhere, tg);
  EXPECT_EQ(reader(elsewhere).value, tg);
  EXPECT_EQ(runs().size(), 2u) << "a path outside the batch is read alone";

  ShortcutReader second = batchedShortcutTarget();
  EXPECT_EQ(second(game).value, tg);
  EXPECT_EQ(runs().size(), 3u) << "each reader builds its own cache";
}

// A PowerShell that is not there, or one that may not create the shell object (Constrained
// Language Mode), reads no shortcut and writes none; the desktop then says why it could not be
// checked, and a write that did not take is a failure.
TEST_F(ShortcutsWithPowerShell, WithoutAWorkingPowerShellTheDesktopSaysWhy) {
  ScopedEnv sb("VEKO_SETUP_SANDBOX", t / "sb");
  std::string lnk = paths::join({t / "sb", "Desktop", "game.lnk"});
  std::string old = target("game.exe");
  makeLink(lnk, old);
  const std::string why = "桌面上的快捷方式没法读取，请手动检查（";
  {
    ScopedEnv language("FAKE_PS_LANGUAGE", "ConstrainedLanguage");
    EXPECT_TRUE(shortcutTargets({lnk}).value.empty());
    EXPECT_EQ(writeShortcut(lnk, t / "other.exe").message(), "powershell.exe 退出码 1");
    EXPECT_EQ(readLink(lnk).target, old);
    auto desktop = desktopShortcutsOf(sys::desktopDir, batchedShortcutTarget());
    EXPECT_TRUE(desktop.value.empty());
    EXPECT_EQ(desktop.err.message(), why + "PowerShell 没有读出快捷方式，可能受系统策略限制）");
  }
#ifndef _WIN32
  // The host build's system folder is a variable; under Wine the prefix's folder keeps the
  // stand-in for the other tests running beside this one.
  ScopedEnv noSystem("VEKO_HOST_SYSTEM_DIR", t / "empty-system");
  auto desktop = desktopShortcutsOf(sys::desktopDir, batchedShortcutTarget());
  EXPECT_EQ(desktop.err.message(),
            why + "找不到 PowerShell: " + paths::join({t / "empty-system", "WindowsPowerShell\\v1.0\\powershell.exe"}) +
                "）");
#endif
}

// A write whose script ended well is checked by reading the shortcut back.
TEST_F(ShortcutsWithPowerShell, WriteThatDoesNotReadBackFails) {
  std::string lnk = t / "Desktop/game.lnk";
  makeLink(lnk, target("Old/game.exe"));
  ScopedEnv language("FAKE_PS_LANGUAGE", "ConstrainedLanguage");
  ScopedEnv exit("FAKE_PS_EXIT", "0");
  EXPECT_EQ(writeShortcut(lnk, target("New/game.exe")).message(),
            "改完读不回来: PowerShell 没有读出快捷方式，可能受系统策略限制");
}

TEST(Shortcuts, DesktopShortcutsKeepOnlyReadableNonEmptyTargets) {
  TempDir t;
  for (const char* name : {"b.lnk", "a.lnk", "c.lnk", "D.LNK", "e.Lnk", "notes.txt"})
    writeTestFile(t / name, "");
  ASSERT_FALSE(files::mkdirAll(t / "folder.lnk"));
  std::vector<std::string> asked;
  ShortcutReader reader = [&](const std::string& lnk) -> Result<std::string> {
    asked.push_back(lnk);
    std::string name = paths::lastElement(lnk);
    if (name == "a.lnk") return {"C:\\Games\\a.exe", {}};
    if (name == "b.lnk") return {"", {}};
    return {"C:\\partial.exe", Error::make("run failed")};
  };
  auto dir = [&]() -> Result<std::string> { return {t.path(), {}}; };
  auto got = desktopShortcutsOf(dir, reader);
  std::string a = paths::join({t.path(), "a.lnk"});
  EXPECT_FALSE(got.err) << "one unreadable shortcut among readable ones is no error";
  EXPECT_EQ(got.value, (ShortcutMap{{a, "C:\\Games\\a.exe"}}));
  EXPECT_EQ(asked, (std::vector<std::string>{a, paths::join({t.path(), "b.lnk"}),
                                             paths::join({t.path(), "c.lnk"})}));
}

TEST(Shortcuts, UnknownDesktopGivesNothingWithoutAskingTheReader) {
  bool asked = false;
  ShortcutReader reader = [&](const std::string&) -> Result<std::string> {
    asked = true;
    return {"x", {}};
  };
  auto noDesktop = []() -> Result<std::string> {
    return {"", Error::make("SHGetKnownFolderPath 失败 0x80070002")};
  };
  auto none = desktopShortcutsOf(noDesktop, reader);
  EXPECT_TRUE(none.value.empty());
  EXPECT_FALSE(none.err);
  EXPECT_FALSE(asked);
  auto missingDesktop = []() -> Result<std::string> { return {"C:\\no\\such\\desktop", {}}; };
  none = desktopShortcutsOf(missingDesktop, reader);
  EXPECT_TRUE(none.value.empty());
  EXPECT_FALSE(none.err);
  EXPECT_FALSE(asked);
}

}  // namespace
}  // namespace veko
