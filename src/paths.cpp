#include "paths.h"

#include <algorithm>
#include <regex>

#include "casefold.h"
#include "errcodes.h"
#include "files.h"
#include "text.h"

namespace veko::paths {
namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

std::string toBackslashes(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '/') c = '\\';
  return out;
}

// The end of the element that starts at `from`: the next separator or the end of p.
size_t elementEnd(std::string_view p, size_t from) {
  while (from < p.size() && !isSep(p[from])) ++from;
  return from;
}

// True when p begins with "\\.", "\\?" or "\??" (either separator) followed by a separator or
// the end: the prefixes of device paths.
bool hasDevicePrefix(std::string_view p) {
  if (p.size() < 3 || !isSep(p[0])) return false;
  bool prefix = (isSep(p[1]) && (p[2] == '.' || p[2] == '?')) || (p[1] == '?' && p[2] == '?');
  return prefix && (p.size() == 3 || isSep(p[3]));
}

// The end of "host\share" starting at `from`; 0 when host or share is "..", which would
// climb out of the share rather than name one.
size_t shareEnd(std::string_view p, size_t from) {
  size_t hostEnd = elementEnd(p, from);
  if (p.substr(from, hostEnd - from) == "..") return 0;
  if (hostEnd == p.size()) return hostEnd;
  size_t end = elementEnd(p, hostEnd + 1);
  if (p.substr(hostEnd + 1, end - hostEnd - 1) == "..") return 0;
  return end;
}

// The length of the volume name at the start of p (see volumeName).
size_t volumeLen(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':') return 2;
  if (p.empty() || !isSep(p[0])) return 0;
  if (hasDevicePrefix(p)) {
    if (p.size() == 3) return 3;
    size_t end = elementEnd(p, 4);
    std::string_view first = p.substr(4, end - 4);
    if (first == "..") return 0;
    // \\.\UNC\host\share is a share seen through the device namespace: the share belongs to
    // the volume as it does in \\host\share.
    if (asciiLower(first) == "unc") return end == p.size() ? end : shareEnd(p, end + 1);
    return end;
  }
  if (p.size() >= 2 && isSep(p[1])) return shareEnd(p, 2);
  return 0;
}

bool isDriveVolume(std::string_view vol) { return vol.size() == 2 && vol[1] == ':'; }

using Elements = std::vector<std::string_view>;

// Splits p at separators, dropping empty elements.
Elements elementsOf(std::string_view p) {
  Elements out;
  size_t i = 0;
  while (i < p.size()) {
    size_t end = elementEnd(p, i);
    if (end > i) out.push_back(p.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

// The elements of rest with "." dropped and each ".." taking away the element before it; a
// ".." with nothing left to take vanishes in a rooted path and stays in a relative one.
Elements resolved(std::string_view rest, bool rooted) {
  Elements kept;
  for (std::string_view e : elementsOf(rest)) {
    if (e == ".") continue;
    if (e == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    kept.push_back(e);
  }
  return kept;
}

// The cleaned form of a path whose volume name is `vol` (as written) and whose remainder is
// `rest`; the remainder is never searched for a volume name of its own.
std::string cleanAfter(std::string_view vol, std::string_view rest) {
  std::string out = toBackslashes(vol);
  if (rest.empty()) {
    // A share or device alone names a place; a drive alone means its current folder.
    if (vol.empty() || isDriveVolume(vol)) out += '.';
    return out;
  }
  bool rooted = isSep(rest[0]);
  Elements kept = resolved(rest, rooted);
  if (vol.empty() && !kept.empty()) {
    // Cleaning must not bring an element with a colon to the front of a relative path
    // (a\..\c: would become the drive c:), nor turn a rooted path into a device path
    // (\a\..\??\x would become \??\x) or into one whose second byte is a colon
    // (\.\:x would become \:x, read as the volume \:).
    bool movedColon = !rooted && kept[0].find(':') != std::string_view::npos &&
                      kept[0].data() != rest.data();
    if (movedColon) out = ".\\";
    if (rooted && (kept[0] == "??" || kept[0].front() == ':')) out = "\\.";
  }
  if (rooted) out += '\\';
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '\\';
    out += kept[i];
  }
  if (kept.empty() && !rooted) out += '.';
  return out;
}

// How many leading elements a and b have in common, ignoring case.
size_t commonPrefix(const Elements& a, const Elements& b) {
  size_t n = 0;
  while (n < a.size() && n < b.size() && equalFold(a[n], b[n])) ++n;
  return n;
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9 (also with the superscript digits 1 to 3), CONIN$ and
// CONOUT$, ignoring ASCII case.
bool isReservedName(std::string_view name) {
  std::string up(name);
  for (char& c : up)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL" || up == "CONIN$" || up == "CONOUT$")
    return true;
  std::string_view v = up;
  if (v.size() < 4 || (v.substr(0, 3) != "COM" && v.substr(0, 3) != "LPT")) return false;
  std::string_view digit = v.substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";  // ¹ ² ³
}

// True when the element names a device: exactly a reserved name, or one that only becomes
// reserved once cut at its first "." and stripped of trailing blanks, and which this
// platform's full-path resolution actually turns into a device path.
bool namesDevice(std::string_view element) {
  if (isReservedName(element)) return true;
  std::string_view cut = element.substr(0, element.find('.'));
  while (!cut.empty() && cut.back() == ' ') cut.remove_suffix(1);
  if (cut.size() == element.size() || !isReservedName(cut)) return false;
  auto full = files::fullPath(std::string(element));
  return !full.err && full.value.rfind("\\\\.\\", 0) == 0;
}

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The remainder of a path after its volume name, with the trailing dots and blanks that
// Windows ignores dropped from each element other than "." and "..". An element left empty
// becomes ".", so that cleaning drops it without moving a later element to the front.
std::string dropElementEnds(std::string_view rest) {
  std::string out;
  if (!rest.empty() && isSep(rest[0])) out += '\\';
  bool first = true;
  for (std::string_view e : elementsOf(rest)) {
    if (e != "." && e != "..") {
      while (!e.empty() && (e.back() == '.' || e.back() == ' ')) e.remove_suffix(1);
      if (e.empty()) e = ".";
    }
    if (!first) out += '\\';
    out += e;
    first = false;
  }
  return out;
}

// t (backslashes only) as the system resolves a device path. Its full-path resolution knows
// no volume below "\\.\" and "\\?\": the prefix alone is the root, and "." and ".." are
// resolved over everything after it, the drive or the UNC host and share included
// ("\\.\C:\..\x" opens the device x). A text that begins exactly with "\\?\" or "\??\" goes
// to the system unresolved, where "." and ".." name nothing; resolving it the same way gives
// every spelling one answer. The prefix is then dropped before a drive ("\\?\C:\x" is C:\x;
// the drive alone stands for its root) and before UNC and a host ("\\?\UNC\h\s" is \\h\s),
// unless that host would read as a prefix again (\\.\UNC\?\s stays as it is).
std::string resolvedDevicePath(const std::string& t) {
  if (t.size() < 4 || !hasDevicePrefix(t)) return t;
  std::string trimmed = dropElementEnds(std::string_view(t).substr(3));
  Elements e = resolved(trimmed, true);
  auto joinedFrom = [&e](size_t from) {
    std::string out;
    for (size_t i = from; i < e.size(); ++i) {
      if (i > from) out += '\\';
      out += e[i];
    }
    return out;
  };
  if (!e.empty() && e[0].size() == 2 && isAsciiLetter(e[0][0]) && e[0][1] == ':')
    return std::string(e[0]) + "\\" + joinedFrom(1);
  if (e.size() >= 2 && asciiLower(e[0]) == "unc" && !hasDevicePrefix("\\\\" + std::string(e[1]) + "\\"))
    return "\\\\" + joinedFrom(1);
  return t.substr(0, 4) + joinedFrom(0);
}

// c (a canonical absolute path) with the elements up to the last one that may be an 8.3
// short name replaced by their long form: the longest prefix ending in an element with "~"
// for which longName has an answer. Only such elements can be short names that differ from
// their long name other than in letter case.
std::string withLongNames(const std::string& c, const LongNameFn& longName) {
  std::vector<size_t> ends;
  for (size_t i = volumeLen(c); i < c.size();) {
    size_t end = elementEnd(c, i);
    if (c.find('~', i) < end) ends.push_back(end);
    i = end + 1;
  }
  for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
    auto found = longName(c.substr(0, *it));
    if (!found.err && !found.value.empty()) return canonicalForm(found.value + c.substr(*it));
  }
  return c;
}

// True when c (a canonical path) is a share alone, \\host\share with both parts: it names the
// share's root, as \\host\share\ does.
bool isShareAlone(std::string_view c) {
  if (c.size() < 3 || !isSep(c[0]) || !isSep(c[1]) || hasDevicePrefix(c) || volumeLen(c) != c.size())
    return false;
  size_t hostEnd = elementEnd(c, 2);
  return hostEnd > 2 && hostEnd + 1 < c.size();
}

// The relative path from base to p by their identities, when p lies strictly inside base.
std::optional<std::string> identityUnder(std::string_view p, std::string_view base) {
  std::string ip = identity(p), ib = identity(base);
  auto r = rel(ib, ip);
  if (!r || *r == "." || !isLocal(*r) || join({ib, *r}) != ip) return std::nullopt;
  return r;
}

// The name that lies directly below the drive in a canonical drive path ("" for the root).
std::string_view topFolder(std::string_view c) {
  c.remove_prefix(std::min<size_t>(3, c.size()));
  return c.substr(0, c.find('\\'));
}

const std::vector<std::string>& protectedFolders() {
  static const std::vector<std::string> names = {"program files", "program files (x86)", "windows",
                                                 "programdata"};
  return names;
}

// The install-root rules on the text of root: as written, then as Windows resolves it.
Error judgeRootText(std::string_view root) {
  if (root.size() < 2 || root[1] != ':' || !isAsciiLetter(root[0])) return kinds::notabs;
  std::string_view rest = root.substr(2);
  if (rest.find_first_not_of("\\/") == std::string_view::npos) return kinds::driveroot;
  // Any byte from 0x80 up is part of a character above 127 or of no character at all.
  for (char c : root) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '&' || c == '^' || c == '%' || c == '!')
      return kinds::pathchars;
  }
  std::string r = toBackslashes(rest);
  size_t from = r.find_first_not_of('\\');
  size_t to = r.find('\\', from);
  std::string_view top = std::string_view(r).substr(from, to == std::string::npos ? to : to - from);
  for (const auto& name : protectedFolders())
    if (equalFold(top, name)) return kinds::protected_;
  // As Windows resolves it: a drive-relative root depends on the drive's current folder,
  // and "..", ".", trailing dots and blanks can still lead to the root or a protected folder.
  if (!isSep(rest[0])) return kinds::notabs;
  std::string c = canonicalForm(root);
  std::string_view canonicalTop = topFolder(c);
  if (canonicalTop.empty()) return kinds::driveroot;
  for (const auto& name : protectedFolders())
    if (equalFold(canonicalTop, name)) return kinds::protected_;
  // Last, so that every root refused before keeps its kind (drive roots above all, which
  // other rules ask for): names Windows could never make. A character it refuses in a name,
  // or reads as a stream (":") after the drive's own colon.
  for (char ch : rest) {
    if (static_cast<unsigned char>(ch) < 0x20 || std::string_view("<>:\"|?*").find(ch) != std::string_view::npos)
      return kinds::pathchars;
  }
  // An element that names a device (con, or nul.txt where the system maps it so) opens that
  // device, not a folder on the disk.
  for (std::string_view e : elementsOf(std::string_view(c).substr(2)))
    if (namesDevice(e)) return kinds::notabs;
  return {};
}

}  // namespace

std::string volumeName(std::string_view p) { return toBackslashes(p.substr(0, volumeLen(p))); }

std::string clean(std::string_view p) {
  size_t v = volumeLen(p);
  return cleanAfter(p.substr(0, v), p.substr(v));
}

std::string parent(std::string_view p) {
  size_t v = volumeLen(p);
  size_t i = p.size();
  while (i > v && !isSep(p[i - 1])) --i;
  return cleanAfter(p.substr(0, v), p.substr(v, i - v));
}

std::string lastElement(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && isSep(p.back())) p.remove_suffix(1);
  p.remove_prefix(volumeLen(p));
  size_t i = p.size();
  while (i > 0 && !isSep(p[i - 1])) --i;
  p.remove_prefix(i);
  return p.empty() ? "\\" : std::string(p);
}

std::string join(std::initializer_list<std::string_view> elems) {
  std::string text;
  std::string_view first;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (text.empty()) {
      first = e;
    } else if (isSep(text.back())) {
      // Separators after a separator would make a share (\\x) out of a rooted path.
      while (!e.empty() && isSep(e[0])) e.remove_prefix(1);
    } else if (text.back() != ':') {
      // After "C:" nothing is added: C: and x join to the drive-relative C:x.
      text += '\\';
    }
    text += e;
  }
  if (text.empty()) return text;
  size_t v = volumeLen(text);
  // A device prefix that only the joining produced (\ and ??\x) is not a volume.
  if (volumeLen(first) == 0 && hasDevicePrefix(text)) v = 0;
  return cleanAfter(std::string_view(text).substr(0, v), std::string_view(text).substr(v));
}

std::optional<std::string> rel(std::string_view base, std::string_view target) {
  std::string b = clean(base), t = clean(target);
  if (equalFold(b, t)) return ".";
  std::string_view bv = b, tv = t;
  size_t bl = volumeLen(bv), tl = volumeLen(tv);
  if (!equalFold(bv.substr(0, bl), tv.substr(0, tl))) return std::nullopt;
  std::string_view bRest = bv.substr(bl), tRest = tv.substr(tl);
  // A share alone (\\host\share) stands for its root.
  bool bShareAlone = bRest.empty() && bl > 0 && !isDriveVolume(bv.substr(0, bl));
  bool bRooted = (!bRest.empty() && isSep(bRest[0])) || bShareAlone;
  bool tRooted = !tRest.empty() && isSep(tRest[0]);
  if (bRooted != tRooted) return std::nullopt;
  if (bRest == ".") bRest = {};
  if (tRest == ".") tRest = {};
  auto be = elementsOf(bRest), te = elementsOf(tRest);
  size_t n = commonPrefix(be, te);
  if (n < be.size() && be[n] == "..") return std::nullopt;
  std::string out;
  for (size_t i = n; i < be.size(); ++i) out += out.empty() ? ".." : "\\..";
  for (size_t i = n; i < te.size(); ++i) {
    if (!out.empty()) out += '\\';
    out += te[i];
  }
  return out.empty() ? "." : out;
}

bool isLocal(std::string_view p) {
  if (p.empty() || isSep(p[0]) || p.find(':') != std::string_view::npos) return false;
  for (std::string_view e : elementsOf(p))
    if (namesDevice(e)) return false;
  std::string c = clean(p);
  return c != ".." && c.rfind("..\\", 0) != 0;
}

bool isAbs(std::string_view p) {
  size_t v = volumeLen(p);
  if (v == 0) return false;
  if (isSep(p[0]) && isSep(p[1])) return true;  // a share or device path needs no root
  return v < p.size() && isSep(p[v]);
}

std::string canonicalForm(std::string_view p) {
  std::string t = resolvedDevicePath(toBackslashes(p));
  size_t v = volumeLen(t);
  return cleanAfter(std::string_view(t).substr(0, v), dropElementEnds(std::string_view(t).substr(v)));
}

std::string identity(std::string_view p, const LongNameFn& longName) {
  std::string c = canonicalForm(p);
  if (isShareAlone(c)) c += '\\';
  if (longName && isAbs(c)) c = withLongNames(c, longName);
  return foldCase(c);
}

std::string identity(std::string_view p) { return identity(p, files::longName); }

bool samePath(std::string_view a, std::string_view b) { return identity(a) == identity(b); }

bool isUnder(std::string_view p, std::string_view base) { return identityUnder(p, base).has_value(); }

std::optional<std::string> relUnder(std::string_view p, std::string_view base) {
  auto r = identityUnder(p, base);
  if (!r) return std::nullopt;
  // The same number of trailing elements of p as written: the identity changes elements
  // (case, long names) but never their number.
  size_t n = elementsOf(*r).size();
  std::string c = canonicalForm(p);
  Elements written = elementsOf(std::string_view(c).substr(volumeLen(c)));
  if (written.size() < n) return r;
  std::string out;
  for (size_t i = written.size() - n; i < written.size(); ++i) {
    if (!out.empty()) out += '\\';
    out += written[i];
  }
  return out;
}

bool samePathOrEmpty(std::string_view p, std::string_view other,
                     const std::function<Result<std::string>()>& lookup) {
  std::string found = lookup().value;
  if (checkInstallRoot(p).is(kinds::driveroot)) return true;
  if (!found.empty() && samePath(p, found)) return true;
  return !other.empty() && samePath(p, other);
}

bool fileExists(const std::string& p) {
  auto st = files::stat(p);
  return !st.err && !st.value.isDir;
}

bool dirExists(const std::string& p) {
  auto st = files::stat(p);
  return !st.err && st.value.isDir;
}

bool dirEmptyOrMissing(const std::string& dir) {
  auto list = files::listDir(dir);
  if (list.err) return list.err.isNotExist();
  for (const auto& e : list.value) {
    bool leftover = e.info.isDir && (equalFold(e.name, "logs") || e.name == ".setup-tmp");
    if (!leftover) return false;
  }
  return true;
}

Error checkInstallRoot(std::string_view root, const LongNameFn& longName) {
  if (Error err = judgeRootText(root)) return err;
  if (!longName) return {};
  // An 8.3 short name (C:\PROGRA~1) names the same folder as its long name: the root is
  // judged once more with the long names of its existing folders, a tail that does not exist
  // yet as written.
  std::string c = canonicalForm(root);
  std::string named = withLongNames(c, longName);
  return named == c ? Error{} : judgeRootText(named);
}

Error checkInstallRoot(std::string_view root) { return checkInstallRoot(root, files::longName); }

Error unsafeLauncherDir(std::string_view dir, const std::vector<std::string>& known) {
  std::string c = canonicalForm(dir);
  if (parent(c) == c) return kinds::unsafedir;
  if (checkInstallRoot(c).is(kinds::driveroot)) return kinds::unsafedir;
  for (const auto& k : known) {
    if (k.empty()) continue;
    if (samePath(c, k) || isUnder(k, c)) return kinds::unsafedir;
  }
  return {};
}

std::string baseKey(std::string_view key) { return std::string(key.substr(0, key.find('#'))); }

std::string subDirOf(std::string_view key) {
  const auto& folders = productFolders();
  if (auto it = folders.find(std::string(key)); it != folders.end()) return it->second;
  size_t hash = key.find('#');
  if (hash == std::string_view::npos) return {};
  std::string title(key.substr(0, hash));
  std::string suffix(key.substr(hash + 1));
  static const std::regex pattern{std::string(variantPattern)};
  if (!variantTitles().count(title) || !std::regex_match(suffix, pattern)) return {};
  auto it = folders.find(title);
  return it == folders.end() ? std::string() : it->second + "_" + suffix;
}

const std::map<std::string, std::string>& productFolders() {
  static const std::map<std::string, std::string> folders = {
      {"3406联动", "3406"},
      {"VEKO(AI)", "VEKO-AI"},
      {"MOSS SIFTER", "MossSifter"},
  };
  return folders;
}

const std::set<std::string>& variantTitles() {
  static const std::set<std::string> titles = {"3406联动"};
  return titles;
}

}  // namespace veko::paths
