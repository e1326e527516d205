// The Windows path rules. The input is up to three path texts separated by NUL bytes; the
// rules must agree with each other on them.
#include "fuzz_support.h"
#include "paths.h"

namespace {

using namespace veko;
using namespace veko::paths;

std::string show(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (auto t : texts) out += "[" + std::string(t) + "] ";
  return out;
}

// A colon anywhere but as the second byte of a drive (share names may end in one too).
bool colonElement(const std::string& p) {
  return p.find(':', p.size() >= 2 && p[1] == ':' ? 2 : 0) != std::string::npos;
}

// A drive, or a share with both of its parts (\\host alone is not yet a place). Device paths
// follow the system's own finer rules and are left out.
bool wholeVolume(const std::string& p) {
  std::string v = volumeName(p);
  if (v.size() == 2 && v[1] == ':') return true;
  if (v.size() < 3 || v[2] == '.' || v[2] == '?' || v[1] == '?') return false;
  size_t parts = 0;
  for (size_t i = 2; i <= v.size();) {
    size_t end = v.find('\\', i);
    if (end == std::string::npos) end = v.size();
    if (end == i) return false;
    ++parts;
    i = end + 1;
  }
  return parts == 2;
}

// True when p begins with "\\.", "\\?" or "\??" and a separator: a device path. The text
// rules may see no volume in it (\\.\UNC\..\x cleans to the rooted \x), while the system
// resolves it below its prefix (to the device \\.\x).
bool devicePrefixed(const std::string& p) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (p.size() < 4 || !sep(p[0]) || !sep(p[3])) return false;
  return (sep(p[1]) && (p[2] == '.' || p[2] == '?')) || (p[1] == '?' && p[2] == '?');
}

// A path whose cleaned and joined texts name the place its identity names: no volume, a
// drive or a whole share, and no device prefix.
bool place(const std::string& p) {
  return !devicePrefixed(p) && (volumeName(p).empty() || wholeVolume(p));
}

// True when an element other than "." and ".." ends in a dot or a blank.
bool trimmedByWindows(const std::string& p) {
  size_t start = 0;
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i < p.size() && p[i] != '\\' && p[i] != '/') continue;
    std::string e = p.substr(start, i - start);
    start = i + 1;
    if (!e.empty() && e != "." && e != ".." && (e.back() == '.' || e.back() == ' ')) return true;
  }
  return false;
}

void onePath(const std::string& p) {
  std::string c = clean(p);
  FUZZ_CHECK(clean(c) == c, show({p, c, clean(c)}));
  // Cleaning keeps an element such as "..." that Windows trims away, so the two name one
  // place only where no element ends in a dot or a blank.
  // Device paths follow the system's finer rules there too.
  if (place(p) && !trimmedByWindows(p)) FUZZ_CHECK(samePath(p, c) && samePath(c, p), show({p, c}));
  std::string canonical = canonicalForm(p);
  FUZZ_CHECK(canonicalForm(canonical) == canonical, show({p, canonical, canonicalForm(canonical)}));
  FUZZ_CHECK(samePath(p, canonical), show({p, canonical}));
  FUZZ_CHECK(volumeName(c) == volumeName(p), show({p, c}));
  FUZZ_CHECK(isAbs(c) == isAbs(p), show({p, c}));
  std::string par = parent(p);
  FUZZ_CHECK(clean(par) == par, show({p, par}));
  std::string last = lastElement(p);
  FUZZ_CHECK(!last.empty(), p);
  if (last != "\\") FUZZ_CHECK(last.find_first_of("\\/") == std::string::npos, show({p, last}));
  (void)checkInstallRoot(p);
  (void)baseKey(p);
  (void)subDirOf(p);
}

void twoPaths(const std::string& a, const std::string& b) {
  std::string j = join({a, b});
  FUZZ_CHECK(j.empty() ? a.empty() && b.empty() : clean(j) == j, show({a, b, j}));
  FUZZ_CHECK(samePath(a, b) == samePath(b, a), show({a, b}));
  FUZZ_CHECK(identity(identity(a)) == identity(a), show({a, identity(a)}));
  FUZZ_CHECK(samePath(a, b) == (identity(a) == identity(b)), show({a, b}));
  // The identity is a path that names the same place: comparing it gives the same answers.
  FUZZ_CHECK(samePath(a, identity(a)), show({a, identity(a)}));
  FUZZ_CHECK(isUnder(a, b) == isUnder(identity(a), identity(b)), show({a, b}));
  // The textual rules (rel, join) keep elements that Windows trims; past here they must meet
  // the identity, which only holds for names Windows stores as written.
  if (trimmedByWindows(a) || trimmedByWindows(b)) return;

  // Elements with a colon are left as they stand: joining adds no separator after one that
  // ends in ":" (C: and x give C:x), and cleaning marks one that would come first with ".\",
  // so the texts of such paths need not meet again.
  bool colonBase = colonElement(b);
  bool placeBase = place(b);
  if (auto r = rel(b, a); r && placeBase && place(a) && !colonBase && !colonElement(a)) {
    // The relative path leads from the base back to the target.
    FUZZ_CHECK(samePath(join({b, *r}), a), show({b, a, *r, join({b, *r})}));
  }
  bool under = isUnder(a, b);
  auto ru = relUnder(a, b);
  FUZZ_CHECK(under == ru.has_value(), show({a, b}));
  if (under) {
    FUZZ_CHECK(!samePath(a, b), show({a, b}));
    FUZZ_CHECK(!isUnder(b, a), show({a, b}));
    FUZZ_CHECK(isLocal(*ru), show({a, b, *ru}));
    // (A device-path base such as \\.\C: is its drive to the identity, while joining keeps
    // the device spelling: only ordinary places must join back.)
    if (placeBase) FUZZ_CHECK(samePath(join({b, *ru}), a), show({a, b, *ru}));
  }
  // (A name that is a device once Windows drops its trailing blanks, "nul ", is no place in
  // the folder; the host's local-path rule cannot see that without the system's resolution.)
  if (isLocal(a) && isLocal(canonicalForm(a)) && isAbs(b) && placeBase && !colonBase) {
    // A local path joined to a folder stays inside it.
    std::string inside = join({b, a});
    // (A share alone and the share with its root clean differently: rel tells they are one.)
    FUZZ_CHECK(rel(b, inside) == "." || isUnder(inside, b), show({b, a, inside}));
  }
  (void)unsafeLauncherDir(a, {b});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::split(fuzz::bytes(data, size), 3);
  for (const auto& p : parts) onePath(p);
  const std::string& a = parts[0];
  const std::string& b = parts.size() > 1 ? parts[1] : std::string("C:\\base");
  twoPaths(a, b);
  twoPaths(b, a);
  if (parts.size() > 2) {
    (void)unsafeLauncherDir(a, {b, parts[2], ""});
    std::string j3 = join({a, b, parts[2]});
    FUZZ_CHECK(j3.empty() || clean(j3) == j3, show({a, b, parts[2], j3}));
  }
  return 0;
}
