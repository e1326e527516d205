#include "paths.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "errcodes.h"
#include "files.h"
#include "support/temp_dir.h"
#include "text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace veko::paths {
namespace {

// The name of the kind an error is, or "" for no error, so a failing case prints readably.
std::string kindName(const Error& err) {
  if (!err) return "";
  for (const auto& [kind, code] : errorCodes())
    if (err.is(kind)) return code;
  return "unknown: " + err.message();
}

// An install root and the result code of the kind it is refused with, "" for none.
struct RootCase {
  const char* root;
  const char* kind;
};

TEST(Paths, CheckInstallRoot) {
  const RootCase cases[] = {
      {"", "notabs"},
      {"C", "notabs"},
      {"1:\\x", "notabs"},
      {"\\\\server\\share\\x", "notabs"},
      {"games\\x", "notabs"},
      {"中:\\x", "notabs"},  // first byte is no ASCII letter: not a character complaint
      {"C:", "driveroot"},
      {"c:\\", "driveroot"},
      {"C:/", "driveroot"},
      {"C:\\/\\", "driveroot"},
      {"C:\\游戏", "pathchars"},
      {"C:\\a&b", "pathchars"},
      {"C:\\50%", "pathchars"},
      {"C:\\x^y", "pathchars"},
      {"C:\\Windows!", "pathchars"},  // characters are judged before protected names
      {"C:\\a\xff", "pathchars"},     // a byte that is no UTF-8 counts as a wide character
      {"C:\\Program Files\\VEKO", "protected"},
      {"D:\\program files (x86)", "protected"},
      {"C:/windows/", "protected"},
      {"E:\\\\\\ProgramData\\x", "protected"},
      {"C:\\Program Files Extra\\x", ""},
      {"C:\\Users\\Public\\VEKO", ""},
      {"C:\\Users\\me\\Program Files", ""},
      {"D:\\VEKO", ""},
      {"z:\\My Games [1] #2 $~", ""},
      // Judged again as Windows resolves the root.
      {"C:foo", "notabs"},  // relative to the drive's current folder
      {"C:\\foo\\..\\Windows", "protected"},
      {"C:\\Windows.\\x", "protected"},
      {"C:\\Program Files \\VEKO", "protected"},
      {"C:\\.\\ProgramData", "protected"},
      {"C:\\foo\\..", "driveroot"},
      {"C:\\.", "driveroot"},
      {"C:\\...", "driveroot"},
      {"C:\\foo\\..\\bar", ""},
      {"C:\\Windows2\\..\\VEKO", ""},
  };
  for (const auto& c : cases) {
    Error err = checkInstallRoot(c.root);
    EXPECT_EQ(kindName(err), c.kind) << c.root;
    // The kinds come back bare: the message is exactly the kind's own.
    if (err) {
      EXPECT_FALSE(err.inner()) << c.root;
    }
  }
  EXPECT_EQ(checkInstallRoot("C:").message(), "不能装在盘符根目录");
}

// Roots that Windows would refuse to create, or would take as a stream or a device: refused
// before anything is written instead of failing late in an install or a migration.
TEST(Paths, CheckInstallRootRefusesNamesWindowsCannotCreate) {
  const RootCase cases[] = {
      {"C:\\VEKO:", "pathchars"},  // a stream of C:\VEKO
      {"C:\\VEKO\\a:b", "pathchars"},
      {"C:\\VE*KO", "pathchars"},
      {"C:\\VEKO?", "pathchars"},
      {"C:\\VE<KO", "pathchars"},
      {"C:\\VE>KO", "pathchars"},
      {"C:\\VE|KO", "pathchars"},
      {"C:\\VE\"KO", "pathchars"},
      {"C:\\VE\tKO", "pathchars"},
      {"C:\\VEKO\n", "pathchars"},
      {"C:\\VE\x1fKO", "pathchars"},
      // Checked last, so that a root refused before keeps its kind.
      {"C:\\Windows\\VEKO?", "protected"},
      {"C:\\x?\\..", "driveroot"},
      {"C:\\con\\..", "driveroot"},
      {"C:\\VEKO\\con", "notabs"},
      {"C:\\con", "notabs"},
      {"c:/veko/Nul", "notabs"},
      {"C:\\VEKO\\CON.", "notabs"},  // Windows drops the dot
      {"C:\\VEKO\\lpt1 \\x", "notabs"},
      {"C:\\VEKO\\conout$", "notabs"},
      {"C:\\con\\..\\VEKO", ""},  // Windows resolves the ".." first: C:\VEKO
      {"C:\\VEKO\\console", ""},
      {"C:\\VEKO\\com10", ""},
      {"C:\\VEKO\\nul-x", ""},
      {"C:\\VEKO\\x\x7f", ""},  // DEL is an ordinary character in a name
  };
  for (const auto& c : cases) {
    Error err = checkInstallRoot(c.root);
    EXPECT_EQ(kindName(err), c.kind) << c.root;
    if (err) {
      EXPECT_FALSE(err.inner()) << c.root;
    }
  }
}

// An 8.3 short name stands for the folder of its long name: the long names come from the
// injected lookup, which knows only folders that exist.
TEST(Paths, CheckInstallRootJudgesShortNamesByTheirLongNames) {
  const std::map<std::string, std::string> existing = {
      {"C:\\PROGRA~1", "C:\\Program Files"},
      {"C:\\PROGRA~2", "C:\\Program Files (x86)"},
      {"d:\\progra~3", "D:\\ProgramData"},
      {"C:\\WINDOW~1", "C:\\Windows"},
      {"C:\\GAMES~1", "C:\\Games Collection"},
      {"C:\\YOUXI~1", "C:\\游戏"},
      {"C:\\A~1", "C:\\A&B"},
      {"C:\\Users\\me\\PROGRA~1", "C:\\Users\\me\\Program Files"},
  };
  auto longName = [&existing](const std::string& p) -> Result<std::string> {
    auto it = existing.find(p);
    if (it == existing.end()) return {{}, Error::make("not found")};
    return {it->second, {}};
  };
  const RootCase cases[] = {
      {"C:\\PROGRA~1\\VEKO", "protected"},
      {"C:\\PROGRA~2", "protected"},
      {"d:/progra~3/veko/", "protected"},
      {"C:\\WINDOW~1\\Temp\\VEKO", "protected"},
      {"C:\\PROGRA~1.\\VEKO", "protected"},  // looked up as Windows resolves it
      // A root that does not exist yet: its missing tail keeps its text, "~" or not.
      {"C:\\PROGRA~1\\NEWVEK~1\\VEKO", "protected"},
      {"C:\\YOUXI~1\\VEKO", "pathchars"},
      {"C:\\A~1", "pathchars"},
      // Long names that are acceptable, and short names the system does not know.
      {"C:\\GAMES~1\\VEKO", ""},
      {"C:\\Users\\me\\PROGRA~1\\VEKO", ""},  // deeper folders are not looked at
      {"C:\\NONE~1\\VEKO", ""},
      {"C:\\PROGRA~1\\..\\VEKO", ""},  // C:\VEKO
      // The text is judged first.
      {"C:PROGRA~1", "notabs"},
      {"C:\\PROGRA~1\\..", "driveroot"},
      {"C:\\PROGRA~1\\a^b", "pathchars"},
  };
  for (const auto& c : cases) {
    Error err = checkInstallRoot(c.root, longName);
    EXPECT_EQ(kindName(err), c.kind) << c.root;
    if (err) {
      EXPECT_FALSE(err.inner()) << c.root;
    }
  }
  // Without a lookup the text alone decides.
  EXPECT_FALSE(checkInstallRoot("C:\\PROGRA~1\\VEKO", nullptr));
}

TEST(Paths, UnsafeLauncherDir) {
  const std::vector<std::string> known = {"", "C:\\Users\\me\\Desktop", "D:\\Docs"};
  struct Case {
    const char* dir;
    bool unsafe;
  };
  const Case cases[] = {
      {"C:\\", true},
      {"C:", true},
      {"\\", true},
      {".", true},
      {"", true},
      {"\\\\host\\share", true},
      {"D:/", true},
      {"c:\\users\\ME\\desktop", true},  // a known folder in other letter case
      {"C:\\Users\\me\\Desktop\\", true},
      {"C:\\Users\\me\\Desktop\\x\\..", true},
      {"C:\\Users\\me", true},  // holds the desktop
      {"C:\\Users", true},
      {"d:\\docs", true},
      // Spellings that Windows resolves to the desktop or a root.
      {"\\\\?\\C:\\Users\\me\\Desktop", true},
      {"\\\\.\\c:\\users\\me\\desktop\\", true},
      {"C:\\Users\\me\\Desktop.", true},
      {"C:\\Users\\me\\Desktop . ", true},
      {"C:\\Users\\me\\Desktop\\...", true},
      {"C:\\Users\\me.", true},  // holds the desktop
      {"\\\\?\\C:", true},
      {"\\\\?\\C:\\", true},
      {"C:\\...", true},
      {"\\\\?\\UNC\\host\\share\\", true},
      {"\\\\?\\C:\\Users\\me\\Desktop\\VEKO", false},
      {"C:\\Users\\me\\Desktop\\VEKO", false},
      {"C:\\Users\\me\\Desktop2", false},
      {"C:\\Program Files\\VEKO", false},  // protection is checkInstallRoot's matter
      {"C:\\游戏\\VEKO", false},
      {"E:\\VEKO", false},
  };
  for (const auto& c : cases) {
    Error err = unsafeLauncherDir(c.dir, known);
    EXPECT_EQ(kindName(err), c.unsafe ? "unsafedir" : "") << c.dir;
  }
  EXPECT_FALSE(unsafeLauncherDir("C:\\Users\\me", {}));
  EXPECT_FALSE(unsafeLauncherDir("C:\\Users\\me", {""}));
}

TEST(Paths, CanonicalFormAndIdentity) {
  struct Case {
    const char* p;
    const char* canonical;  // as written, the way Windows resolves it
    const char* identity;   // the comparison key
  };
  const Case cases[] = {
      {"C:\\Users\\Me\\Desktop", "C:\\Users\\Me\\Desktop", "c:\\users\\me\\desktop"},
      // Namespace prefixes in front of a drive or a share only choose how the rest is parsed.
      {"\\\\?\\C:\\Users\\Me\\Desktop", "C:\\Users\\Me\\Desktop", "c:\\users\\me\\desktop"},
      {"\\\\.\\C:\\Users\\Me\\Desktop", "C:\\Users\\Me\\Desktop", "c:\\users\\me\\desktop"},
      {"\\??\\C:\\x", "C:\\x", "c:\\x"},
      {"//?/c:/x/", "c:\\x", "c:\\x"},
      {"\\\\?\\UNC\\Host\\Share\\x", "\\\\Host\\Share\\x", "\\\\host\\share\\x"},
      {"\\\\?\\unc\\Host\\Share", "\\\\Host\\Share", "\\\\host\\share\\"},  // the share's root
      {"\\\\?\\C:", "C:\\", "c:\\"},  // the volume stands for its root
      {"\\\\.\\C:\\", "C:\\", "c:\\"},
      // Other device paths keep their prefix: \\.\COM1 is no file COM1 here.
      {"\\\\.\\COM1", "\\\\.\\COM1", "\\\\.\\com1"},
      {"\\\\?\\Volume{AB}\\x.", "\\\\?\\Volume{AB}\\x", "\\\\?\\volume{ab}\\x"},
      // Trailing dots and blanks of every element, as Windows drops them.
      {"C:\\Users\\Me\\Desktop.", "C:\\Users\\Me\\Desktop", "c:\\users\\me\\desktop"},
      {"C:\\Users\\Me\\Desktop . .", "C:\\Users\\Me\\Desktop", "c:\\users\\me\\desktop"},
      {"C:\\Windows.\\x", "C:\\Windows\\x", "c:\\windows\\x"},
      {"C:\\Windows \\x\\", "C:\\Windows\\x", "c:\\windows\\x"},
      {"C:\\a\\...\\b", "C:\\a\\b", "c:\\a\\b"},  // an element of dots alone vanishes
      {"C:\\...", "C:\\", "c:\\"},
      {" a.b .", " a.b", " a.b"},  // leading blanks and inner dots stay
      // "." and ".." keep their meaning, also next to stripped elements.
      {"C:\\foo\\..\\Windows", "C:\\Windows", "c:\\windows"},
      {"C:\\foo.\\..\\Windows", "C:\\Windows", "c:\\windows"},
      {"C:\\a\\..\\..", "C:\\", "c:\\"},
      {"\\\\?\\C:\\a\\..\\b", "C:\\b", "c:\\b"},
      {"a\\b.\\..\\c ", "a\\c", "a\\c"},
      {"..\\x", "..\\x", "..\\x"},
      {". .\\c:", ".\\c:", ".\\c:"},  // a vanished element brings no drive to the front
      // Letter case folds beyond ASCII too.
      {"C:\\Ä\\Σ", "C:\\Ä\\Σ", "c:\\ä\\σ"},
      {"C:foo.", "C:foo", "c:foo"},
      {"C:", "C:.", "c:."},
      {"", ".", "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonicalForm(c.p), c.canonical) << c.p;
    EXPECT_EQ(identity(c.p), c.identity) << c.p;
    // Both are fixed points: a canonical path stays as it is.
    EXPECT_EQ(canonicalForm(c.canonical), c.canonical) << c.p;
    EXPECT_EQ(identity(c.identity), c.identity) << c.p;
  }
}

// Below "\\.\" and "\\?\" the system resolves "." and ".." over the drive or the UNC host and
// share as well, with the prefix alone as the root. Read with a volume of their own, such paths
// had an identity that named another place when taken again: a host "." brought a second
// prefix to the front (\\.\UNC\.\UNC\x became the device path \\.\UNC\x).
TEST(Paths, DotElementsInADeviceVolumeKeepTheIdentityStable) {
  struct Case {
    const char* p;
    const char* canonical;
  };
  const Case cases[] = {
      {"//./UNC/./UNC/..xyz", "\\\\UNC\\..xyz"},  // the host "." vanishes: the share \\UNC\..xyz
      {"//./UNC/./UNC/.?\\?\\\\x", "\\\\UNC\\.?\\?\\x"},
      {"//./UNC/.5UNC/../share", "\\\\share"},  // ".." takes the host away
      {"//./UNC/?(\\../s\\\\x", "\\\\s\\x"},
      {"\\\\.\\UNC\\h\\s\\..\\..\\t\\x", "\\\\t\\x"},
      {"\\\\.\\C:\\..\\x", "\\\\.\\x"},  // the drive too: this is the device x
      {"\\\\?\\..\\C:\\a", "C:\\a"},     // nothing lies above the prefix
      {"\\\\.\\..", "\\\\.\\"},
      // \\?\s\x would be a device path of its own: the host "?" keeps the prefix.
      {"\\\\.\\UNC\\?\\s\\x", "\\\\.\\UNC\\?\\s\\x"},
      {"\\\\.\\UNC\\.\\?\\s", "\\\\.\\UNC\\?\\s"},
      {"\\\\.\\UNC", "\\\\.\\UNC"},
  };
  for (const auto& c : cases) {
    std::string id = identity(c.p);
    EXPECT_EQ(canonicalForm(c.p), c.canonical) << c.p;
    EXPECT_EQ(canonicalForm(c.canonical), c.canonical) << c.p;
    EXPECT_EQ(identity(id), id) << c.p;
    EXPECT_TRUE(samePath(c.p, c.canonical)) << c.p;
    EXPECT_TRUE(samePath(c.p, id)) << c.p;
  }
  // Containment follows the places the system resolves.
  EXPECT_TRUE(isUnder("\\\\.\\UNC\\h\\s\\..\\t\\x", "\\\\h\\t"));
  EXPECT_FALSE(isUnder("\\\\.\\C:\\..\\x", "C:\\"));
  // The cleaned text sees no volume where the host is ".." and reads a rooted path on the
  // current drive; the system opens the share.
  EXPECT_EQ(clean("//./UNC/.5UNC/../share"), "\\UNC\\share");
  EXPECT_FALSE(samePath("//./UNC/.5UNC/../share", "\\UNC\\share"));
}

// 8.3 short names come from the injected lookup, asked only for an absolute path and only
// about prefixes that end in an element with "~", longest first.
TEST(Paths, IdentityTakesLongNamesFromTheLookup) {
  std::vector<std::string> asked;
  auto longName = [&asked](const std::string& p) -> Result<std::string> {
    asked.push_back(p);
    if (p == "C:\\PROGRA~1") return {"C:\\Program Files", {}};
    if (p == "C:\\Users\\ME~1") return {"C:\\Users\\Me.Long", {}};
    if (p == "C:\\Users\\ME~1\\DESKTO~1") return {"C:\\Users\\Me.Long\\Desktop", {}};
    return {{}, Error::make("not found")};
  };
  struct Case {
    const char* p;
    const char* identity;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {"C:\\Users\\ME~1\\DESKTO~1", "c:\\users\\me.long\\desktop", {"C:\\Users\\ME~1\\DESKTO~1"}},
      {"\\\\?\\C:\\Users\\ME~1\\DESKTO~1.\\new\\", "c:\\users\\me.long\\desktop\\new",
       {"C:\\Users\\ME~1\\DESKTO~1"}},
      // A missing folder below: the longest prefix that the system knows counts.
      {"C:\\Users\\ME~1\\NEW~1\\x", "c:\\users\\me.long\\new~1\\x",
       {"C:\\Users\\ME~1\\NEW~1", "C:\\Users\\ME~1"}},
      {"C:\\PROGRA~1\\VEKO", "c:\\program files\\veko", {"C:\\PROGRA~1"}},
      {"C:\\NONE~1", "c:\\none~1", {"C:\\NONE~1"}},
      {"C:\\Users\\Me\\Desktop", "c:\\users\\me\\desktop", {}},  // no possible short name
      {"PROGRA~1\\x", "progra~1\\x", {}},                             // relative: never looked up
  };
  for (const auto& c : cases) {
    asked.clear();
    EXPECT_EQ(identity(c.p, longName), c.identity) << c.p;
    EXPECT_EQ(asked, c.asked) << c.p;
  }
}

#ifdef _WIN32
// The system's own short name of a real folder with a long name has the identity of that
// folder, and comparisons see the two spellings as one folder.
TEST(Paths, IdentityOfARealShortName) {
  testing::TempDir tmp;
  const std::string longDir = tmp / "A Folder With A Long Name";
  ASSERT_FALSE(files::mkdirAll(longDir + "\\inside"));
  std::wstring wide(longDir.begin(), longDir.end());
  wchar_t buf[MAX_PATH];
  DWORD n = GetShortPathNameW(wide.c_str(), buf, MAX_PATH);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
  std::string shortDir(buf, buf + n);  // the temporary folder's path is ASCII
  ASSERT_NE(shortDir.find('~'), std::string::npos) << shortDir;

  EXPECT_EQ(identity(shortDir), identity(longDir)) << shortDir;
  EXPECT_EQ(identity(shortDir + "\\inside\\"), identity(longDir + "\\inside"));
  EXPECT_TRUE(samePath(shortDir, longDir));
  EXPECT_TRUE(isUnder(shortDir + "\\inside", longDir));
  EXPECT_TRUE(isUnder(longDir + "\\inside", shortDir));
  EXPECT_EQ(relUnder(shortDir + "\\inside\\new", longDir), std::optional<std::string>("inside\\new"));
  EXPECT_TRUE(unsafeLauncherDir(shortDir, {longDir}).is(kinds::unsafedir));
}

// The system's short name of a folder, empty when the volume keeps none for it.
std::string shortNameOf(const std::wstring& dir) {
  wchar_t buf[MAX_PATH];
  DWORD n = GetShortPathNameW(dir.c_str(), buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  std::string out = fromUtf16(std::u16string(buf, buf + n));
  return out.find('~') == std::string::npos ? std::string() : out;
}

// The system's own short names of the protected folders are refused as they are spelled
// in full, and the short name of an ordinary folder passes as its long name does.
TEST(Paths, CheckInstallRootWithRealShortNames) {
  int seen = 0;
  for (const wchar_t* var : {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramData", L"SystemRoot"}) {
    wchar_t dir[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(var, dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) continue;
    std::string shortDir = shortNameOf(dir);
    if (shortDir.empty()) continue;
    ++seen;
    EXPECT_TRUE(checkInstallRoot(shortDir + "\\VEKO").is(kinds::protected_)) << shortDir;
    EXPECT_TRUE(checkInstallRoot(shortDir + "\\NEWVEK~1\\VEKO").is(kinds::protected_)) << shortDir;
  }
  testing::TempDir tmp;
  const std::string longDir = tmp / "A Folder With A Long Name";
  ASSERT_FALSE(files::mkdirAll(longDir));
  std::string shortDir = shortNameOf(std::wstring(longDir.begin(), longDir.end()));  // ASCII
  if (!shortDir.empty()) {
    ++seen;
    EXPECT_EQ(kindName(checkInstallRoot(shortDir + "\\VEKO")), kindName(checkInstallRoot(longDir + "\\VEKO")));
  }
  if (seen == 0) GTEST_SKIP() << "no short names on these volumes";
}
#endif

TEST(Paths, SamePath) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"C:\\A\\..\\b\\", "c:/B", true},
      {"C:\\Ä\\Σ", "c:\\ä\\ς", true},  // letters beyond ASCII fold too
      {"C:\\a", "C:\\a\\b", false},
      {"C:\\a", "D:\\a", false},
      {"C:a", "C:\\a", false},
      {"\\\\Host\\Share\\x", "//host/share/X/", true},
      {"\\\\?\\C:\\Users\\me\\Desktop", "c:\\users\\ME\\desktop\\", true},
      {"\\\\?\\UNC\\Host\\Share\\x", "\\\\host\\share\\x", true},
      {"C:\\Users\\me\\Desktop. ", "C:\\Users\\me\\Desktop", true},
      {"C:\\a.\\..\\b", "C:\\b", true},
      {"\\\\.\\COM1", "COM1", false},
      {"C:\\a..b", "C:\\a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(samePath(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(samePath(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

// A share alone names the share's root, as the share with its separator does; the two
// spellings had different identities, so the path from a share to itself (".") joined back
// to a place that was not the share.
TEST(Paths, AShareAloneIsTheSameFolderAsItsRoot) {
  struct Case {
    const char* a;
    const char* b;
  };
  const Case cases[] = {
      {"\\\\host\\share", "\\\\host\\share\\"},
      {"//Host/Share", "\\\\host\\share\\"},
      {"\\\\host\\share\\x\\..", "\\\\host\\share"},
      {"\\\\host\\share", "\\\\host\\share\\."},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(samePath(c.a, c.b)) << c.a << " vs " << c.b;
    EXPECT_EQ(identity(c.a), identity(c.b)) << c.a << " vs " << c.b;
    EXPECT_FALSE(isUnder(c.a, c.b)) << c.a << " in " << c.b;
    EXPECT_FALSE(isUnder(c.b, c.a)) << c.b << " in " << c.a;
    EXPECT_TRUE(isUnder(join({c.a, "x"}), c.b)) << c.a << " in " << c.b;
    EXPECT_TRUE(isUnder(join({c.b, "x"}), c.a)) << c.b << " in " << c.a;
  }
  // The path from the share to itself leads back to it.
  EXPECT_EQ(rel("\\\\host\\share", "\\\\host\\share"), std::optional<std::string>("."));
  EXPECT_EQ(join({"\\\\host\\share", "."}), "\\\\host\\share\\");
  EXPECT_TRUE(samePath(join({"\\\\host\\share", "."}), "\\\\host\\share"));
  EXPECT_TRUE(samePath("\\\\?\\UNC\\host\\share", "\\\\host\\share\\"));
  // Other shares stay apart.
  EXPECT_FALSE(samePath("\\\\host\\share", "\\\\host\\other\\"));
  EXPECT_FALSE(samePath("\\\\host\\share", "\\\\other\\share\\"));
}

TEST(Paths, CleaningNeverMakesAVolumeOutOfAnElement) {
  struct Case {
    const char* path;
    const char* cleaned;
  };
  const Case cases[] = {
      {"\\.\\:a", "\\.\\:a"},  // not the volume \: followed by a
      {"/x/../:a", "\\.\\:a"},
      {"\\.\\:", "\\.\\:"},
      {"\\a\\..\\??\\x", "\\.\\??\\x"},
      {"a\\..\\c:", ".\\c:"},
      {"\\a:b", "\\a:b"},  // a colon later in the element stays as it is
  };
  for (const auto& c : cases) {
    std::string cleaned = clean(c.path);
    EXPECT_EQ(cleaned, c.cleaned) << c.path;
    EXPECT_EQ(volumeName(cleaned), volumeName(c.path)) << c.path;
    EXPECT_EQ(clean(cleaned), cleaned) << c.path;
  }
}

TEST(Paths, IsUnderAndRelUnder) {
  struct Case {
    const char* p;
    const char* base;
    const char* rel;  // nullptr when p is not strictly inside base
  };
  const Case cases[] = {
      {"C:\\a", "C:\\a", nullptr},
      {"C:\\a\\b", "c:\\A", "b"},
      {"C:\\ab", "C:\\a", nullptr},
      {"D:\\a\\b", "C:\\a", nullptr},
      {"C:\\a\\nul", "C:\\a", nullptr},  // a reserved device name is no folder inside
      {"C:\\a\\b\\c", "C:\\a", "b\\c"},
      {"C:/a/./b/../c/", "C:\\a\\", "c"},
      {"C:\\a", "C:\\a\\b", nullptr},
      {"C:\\a\\..\\..\\x", "C:\\a", nullptr},
      {"C:\\x", "C:\\", "x"},
      {"C:\\Ä\\x", "c:\\ä", "x"},
      {"a\\b", "a", "b"},
      {"C:a\\b", "C:\\a", nullptr},
      {"\\\\host\\share\\x", "\\\\host\\share", "x"},
      // Judged on identities; the relative path keeps p's spelling as Windows resolves it.
      {"\\\\?\\C:\\a\\B\\c", "C:\\a", "B\\c"},
      {"C:\\A\\Bé.\\c \\", "\\\\?\\c:\\a", "Bé\\c"},
      {"C:\\a.\\b", "C:\\a", "b"},
      {"C:\\a\\b", "C:\\a. \\", "b"},
      {"C:\\a\\b\\..", "C:\\a.", nullptr},
      {"\\\\?\\UNC\\host\\share\\x\\y", "\\\\Host\\Share\\X", "y"},
      {"C:\\a\\nul ", "C:\\a", nullptr},  // a device once its blank is dropped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isUnder(c.p, c.base), c.rel != nullptr) << c.p << " in " << c.base;
    auto r = relUnder(c.p, c.base);
    if (c.rel) {
      EXPECT_EQ(r, std::optional<std::string>(c.rel)) << c.p << " in " << c.base;
    } else {
      EXPECT_EQ(r, std::nullopt) << c.p << " in " << c.base;
    }
  }
}

TEST(Paths, SamePathOrEmpty) {
  auto downloads = [] { return Result<std::string>{"C:\\Users\\me\\Downloads", {}}; };
  auto failed = [] { return Result<std::string>{"", Error::make("no downloads folder")}; };
  const std::string legacy = "C:\\Users\\me\\Downloads\\VEKO";
  struct Case {
    const char* p;
    bool withLookup;  // false: the lookup fails
    const char* other;
    bool same;
  };
  const Case cases[] = {
      {"C:\\", true, "", true},  // a drive root always counts
      {"D:", false, "", true},
      {"c:\\users\\me\\downloads\\", true, "", true},
      {"C:\\Users\\me\\Downloads\\VEKO", true, legacy.c_str(), true},
      {"C:\\Users\\me\\Downloads\\veko", false, legacy.c_str(), true},
      {"C:\\Users\\me\\Downloads", false, legacy.c_str(), false},
      {"C:\\Users\\me\\Downloads\\Other", true, legacy.c_str(), false},
      {"", false, "", false},  // an empty lookup result or other never matches
      {"C:\\Games", true, "", false},
  };
  for (const auto& c : cases) {
    bool got = c.withLookup ? samePathOrEmpty(c.p, c.other, downloads)
                            : samePathOrEmpty(c.p, c.other, failed);
    EXPECT_EQ(got, c.same) << c.p << " / " << c.other;
  }
}

TEST(Paths, ParentAndLastElement) {
  struct Case {
    const char* p;
    const char* parent;
    const char* last;
  };
  const Case cases[] = {
      {"", ".", "."},
      {"a", ".", "a"},
      {"a\\b\\", "a\\b", "b"},
      {"C:", "C:.", "\\"},
      {"C:x", "C:.", "x"},
      {"C:\\", "C:\\", "\\"},
      {"\\", "\\", "\\"},
      {"C:\\a", "C:\\", "a"},
      {"C:/a//b/./c", "C:\\a\\b", "c"},
      {"\\\\host\\share", "\\\\host\\share", "\\"},
      {"//host/share/x", "\\\\host\\share\\", "x"},
      {"C:\\\\host\\share\\x", "C:\\host\\share", "x"},  // no share hides after a drive
      {"a/../c:/x", ".\\c:", "x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parent(c.p), c.parent) << c.p;
    EXPECT_EQ(lastElement(c.p), c.last) << c.p;
  }
}

// Names that only become device names when cut at the first "." and stripped of trailing
// blanks count as devices only where the platform's full-path resolution makes them one:
// Windows (and Wine) does for these, the host build has no such devices.
TEST(Paths, IsLocalDeviceNames) {
  struct Case {
    const char* path;
    bool localOnWindows;
    bool localOnHost;
  };
  const Case cases[] = {
      {"nul", false, false},
      {"a\\Con\\b", false, false},
      {"lpt³", false, false},
      {"nul.txt", false, true},
      {"a\\nul.txt", false, true},
      {"com1.log", false, true},
      {"aux ", false, true},
      {"nula.txt", true, true},
      {"x.nul", true, true},
      {"com0.txt", true, true},
      {"a\\..\\nul.txt\\..\\b", false, true},  // every element counts, even one cleaned away
  };
  for (const auto& c : cases) {
#ifdef _WIN32
    EXPECT_EQ(isLocal(c.path), c.localOnWindows) << c.path;
#else
    EXPECT_EQ(isLocal(c.path), c.localOnHost) << c.path;
#endif
  }
}

TEST(Paths, ProductKeys) {
  struct Case {
    const char* key;
    const char* subDir;
    const char* base;
  };
  const Case cases[] = {
      {"3406联动", "3406", "3406联动"},
      {"3406联动#2", "3406_2", "3406联动"},
      {"3406联动#abc_DEF-1", "3406_abc_DEF-1", "3406联动"},
      {"3406联动#0123456789abcdef", "3406_0123456789abcdef", "3406联动"},
      {"3406联动#", "", "3406联动"},
      {"3406联动#0123456789abcdefg", "", "3406联动"},  // 17 characters
      {"3406联动#a#b", "", "3406联动"},
      {"3406联动#a b", "", "3406联动"},
      {"3406联动#二", "", "3406联动"},
      {"3406联动#2\n", "", "3406联动"},
      {"VEKO(AI)", "VEKO-AI", "VEKO(AI)"},
      {"VEKO(AI)#2", "", "VEKO(AI)"},  // that title allows no variant
      {"veko(ai)", "", "veko(ai)"},    // keys are case-sensitive
      {"MOSS SIFTER", "MossSifter", "MOSS SIFTER"},
      {"a#b#c", "", "a"},
      {"", "", ""},
      {"#2", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(subDirOf(c.key), c.subDir) << c.key;
    EXPECT_EQ(baseKey(c.key), c.base) << c.key;
  }
}

TEST(Paths, Probes) {
  testing::TempDir tmp;
  const std::string file = tmp / "f.txt";
  const std::string dir = tmp / "d";
  testing::writeTestFile(file, "x");
  ASSERT_FALSE(files::mkdirAll(dir));
  const std::string missing = tmp / "none";

  EXPECT_TRUE(fileExists(file));
  EXPECT_FALSE(fileExists(dir));
  EXPECT_FALSE(fileExists(missing));
  EXPECT_FALSE(fileExists(file + "\\below"));
  EXPECT_TRUE(dirExists(dir));
  EXPECT_FALSE(dirExists(file));
  EXPECT_FALSE(dirExists(missing));
  EXPECT_FALSE(dirExists(std::string("bad\0name", 8)));
}

TEST(Paths, DirEmptyOrMissing) {
  struct Case {
    const char* name;
    std::vector<const char*> dirs;
    std::vector<const char*> files;
    bool emptyOrMissing;
  };
  const Case cases[] = {
      {"empty", {}, {}, true},
      {"leftovers", {"Logs", ".setup-tmp"}, {}, true},
      {"logsOnly", {"LOGS"}, {}, true},
      {"logsFile", {}, {"logs"}, false},
      {"tmpOtherCase", {".Setup-Tmp"}, {}, false},
      {"desktopIni", {}, {"desktop.ini"}, false},
      {"otherFolder", {"Logs", "data"}, {}, false},
      {"fileInLeftover", {"Logs"}, {"Logs\\a.log"}, true},  // only the top level counts
  };
  testing::TempDir tmp;
  for (const auto& c : cases) {
    const std::string dir = tmp / c.name;
    ASSERT_FALSE(files::mkdirAll(dir));
    for (const char* d : c.dirs) ASSERT_FALSE(files::mkdirAll(dir + "/" + d));
    for (const char* f : c.files) testing::writeTestFile(tmp / (std::string(c.name) + "/" + f), "x");
    EXPECT_EQ(dirEmptyOrMissing(dir), c.emptyOrMissing) << c.name;
  }
  EXPECT_TRUE(dirEmptyOrMissing(tmp / "missing"));
  EXPECT_TRUE(dirEmptyOrMissing(tmp / "missing/deeper"));
  const std::string file = tmp / "plain.txt";
  testing::writeTestFile(file, "x");
  EXPECT_FALSE(dirEmptyOrMissing(file));  // a file is no folder: not "missing"
}

}  // namespace
}  // namespace veko::paths
