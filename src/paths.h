// Windows path rules as pure functions on UTF-8 texts, the install-root and launcher-folder
// checks, three read-only file-system probes, and the mapping from a product key to the
// folder name of that product. Both "\" and "/" separate; every path built here uses "\".
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace veko::paths {

// The leading drive ("C:"), UNC share ("\\host\share") or device prefix with its first
// element ("\\.\COM1"), as written; empty when p has none.
std::string volumeName(std::string_view p);
// The shortest path naming the same place by text alone ("C:/a//b/./../c/" gives "C:\a\c";
// "" gives ".").
std::string clean(std::string_view p);
// The cleaned folder that holds p; a root is its own parent, a bare relative name gives ".".
std::string parent(std::string_view p);
// The last element of p; "." for the empty path and "\" for a root.
std::string lastElement(std::string_view p);
// The non-empty elements joined with "\" and cleaned; "" when every element is empty.
std::string join(std::initializer_list<std::string_view> elems);
// The path that leads from base to target ("." when they are the same); nullopt when there
// is none (other volume, rooted against not rooted, base climbing out with "..").
std::optional<std::string> rel(std::string_view base, std::string_view target);
// True when p is a relative path that stays inside the folder it is relative to and names
// no reserved device.
bool isLocal(std::string_view p);
// True when p has a volume name and is rooted after it, or begins with two separators and
// a volume name (a share or a \\.\ or \\?\ device path, which needs no root).
bool isAbs(std::string_view p);

// The form in which Windows resolves p, spelled as written otherwise: trailing dots and
// blanks of every element other than "." and ".." dropped (an element left empty vanishes),
// then cleaned. Below the prefixes "\\?\", "\\.\" and "\??\" the prefix alone is the
// root that ".." cannot leave, as in the system's own resolution ("\\.\C:\..\x" is the
// device "\\.\x"); the prefix is then dropped before a drive or a share ("\\?\UNC\h\s" is
// "\\h\s"; other device paths keep theirs). Paths handed to the shell or the system are in
// this form.
std::string canonicalForm(std::string_view p);
// The long form of an existing path that may hold 8.3 short names; an error when there is
// none (the path does not exist).
using LongNameFn = std::function<Result<std::string>(const std::string&)>;
// The key under which p is compared with other paths: its canonical form (a share alone with
// the separator of its root, which it names), with 8.3 short
// names of an absolute path replaced by what longName gives for the longest prefix that
// ends in a possible short name (an element with "~"), folded by simple case folding. Two
// paths name the same place when their keys are equal.
std::string identity(std::string_view p, const LongNameFn& longName);
// identity with the file system's long names (files::longName).
std::string identity(std::string_view p);

// True when a and b have the same identity.
bool samePath(std::string_view a, std::string_view b);
// True when p lies strictly inside base, judged on their identities.
bool isUnder(std::string_view p, std::string_view base);
// The path from base to p when p lies strictly inside base, its elements spelled as in the
// canonical form of p; nullopt otherwise.
std::optional<std::string> relUnder(std::string_view p, std::string_view base);
// True when p is a drive root, or names the folder that lookup returns (its error is
// ignored), or names `other` (when not empty).
bool samePathOrEmpty(std::string_view p, std::string_view other,
                     const std::function<Result<std::string>()>& lookup);

// True when p exists (links followed) and is not a folder; false on any failure.
bool fileExists(const std::string& p);
// True when p exists (links followed) and is a folder; false on any failure.
bool dirExists(const std::string& p);
// True when dir is missing or holds nothing but folders named "logs" (any case) or
// ".setup-tmp"; false when it is used or cannot be listed for another reason.
bool dirEmptyOrMissing(const std::string& dir);

// No error when root is acceptable as an install root; otherwise the bare kind notabs,
// driveroot, pathchars or protected_. A character Windows refuses in names (<>:"|?* after the
// drive, control characters) is pathchars like the characters the launcher cannot take; an
// element that names a device (con, nul.txt where the system maps it) is notabs. Judged as given, then once more as Windows resolves
// it: a drive-relative root (C:x) is notabs, and a canonical form that is the drive root or
// lies in a protected folder (C:\x\..\Windows, C:\Windows.\x) gives that kind. Last, the
// canonical form with its 8.3 short names replaced as identity does (C:\PROGRA~1\VEKO is
// C:\Program Files\VEKO, protected) is judged by the same rules; a root that does not exist
// yet keeps its missing elements as written. No lookup when longName is empty.
Error checkInstallRoot(std::string_view root, const LongNameFn& longName);
// checkInstallRoot with the file system's long names (files::longName).
Error checkInstallRoot(std::string_view root);
// The bare kind unsafedir when the canonical form of dir is a root, a drive root, one of
// the known folders or holds one of them; no error otherwise. Empty entries of known are
// skipped.
Error unsafeLauncherDir(std::string_view dir, const std::vector<std::string>& known);

// The product title of a key: the part before its first "#", or the whole key.
std::string baseKey(std::string_view key);
// The folder name of the product the key names; empty when the helper knows none.
std::string subDirOf(std::string_view key);
// Product title to folder name, exact keys.
const std::map<std::string, std::string>& productFolders();
// The product titles that may carry a "#" variant suffix.
const std::set<std::string>& variantTitles();
// The whole-suffix pattern a variant must match.
inline constexpr std::string_view variantPattern = "^[A-Za-z0-9_-]{1,16}$";

}  // namespace veko::paths
