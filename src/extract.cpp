#include "extract.h"

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "casefold.h"
#include "errcodes.h"
#include "files.h"
#include "paths.h"
#include "text.h"

namespace veko {
namespace {

// Entries are copied through a buffer of this size; packages are far larger than memory
// should hold.
constexpr size_t copyBufSize = 64 * 1024;

std::string replaced(std::string_view s, char from, char to) {
  std::string out(s);
  std::replace(out.begin(), out.end(), from, to);
  return out;
}

std::string packageName(std::string_view entryName) { return replaced(entryName, '\\', '/'); }

// The path as the extraction would place it, in the form the local-path rule judges: one
// trailing "/" of a folder entry dropped, separators made "\".
std::string nameToCheck(std::string_view entryName) {
  std::string s = packageName(entryName);
  if (!s.empty() && s.back() == '/') s.pop_back();
  return replaced(s, '/', '\\');
}

// Lexical cleaning of a "/"-separated path: repeated "/" and "." elements dropped, ".."
// removing the element before it (and nothing above a root), "" giving ".".
std::string cleanSlashed(std::string_view p) {
  bool rooted = !p.empty() && p[0] == '/';
  std::vector<std::string_view> kept;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view e = p.substr(i, j - i);
    i = j + 1;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      if (rooted) continue;
    }
    kept.push_back(e);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) out += '/';
    out += kept[k];
  }
  return out.empty() ? "." : out;
}

// Why Windows would store the name other than as written, or on top of something the
// package or the helper already claims; empty when the name is fine. Windows drops trailing
// dots and blanks of every element, so "data." would land on the user's data folder without
// being recognised as it; ".setup-tmp" at the top would land in the helper's own workspace;
// a second entry naming the same file (in any case) would make placement overwrite the
// backup of the first.
bool storedAsWritten(const std::string& name, std::unordered_set<std::string>& seen) {
  size_t i = 0;
  while (i <= name.size()) {
    size_t j = name.find('\\', i);
    if (j == std::string::npos) j = name.size();
    std::string_view e(name.data() + i, j - i);
    i = j + 1;
    if (e.empty() || e == "." || e == "..") continue;
    if (e.back() == '.' || e.back() == ' ') return false;
  }
  std::string key = foldCase(paths::clean(name));
  if (key == ".") return true;
  if (key.substr(0, key.find('\\')) == ".setup-tmp") return false;
  return seen.insert(std::move(key)).second;
}

}  // namespace

Result<std::vector<std::string>> safeExtract(const std::string& zipPath, const std::string& dest) {
  auto archive = zip::Archive::open(zipPath);
  if (archive.err) return {{}, errorf("打不开安装包: %w", archive.err)};
  const auto& entries = archive.value.entries();
  std::unordered_set<std::string> seen;
  for (const zip::Entry& e : entries) {
    std::string name = nameToCheck(e.name);
    if (!paths::isLocal(name) || !storedAsWritten(name, seen))
      return {{}, errorf("%w: %s", kinds::unsafezip, e.name)};
  }
  std::vector<std::string> written;
  for (const zip::Entry& e : entries) {
    std::string name = packageName(e.name);
    std::string target = paths::join({dest, name});
    if (e.isDir()) {
      if (Error err = files::mkdirAll(target)) return {{}, err};
      continue;
    }
    // A symbolic link's data is its target text; it is written as such, never followed.
    if (Error err = writeZipEntry(archive.value, e, target))
      return {{}, errorf("解压 %s 失败: %w", name, err)};
    written.push_back(std::move(name));
  }
  return {std::move(written), {}};
}

Error writeZipEntry(const zip::Archive& archive, const zip::Entry& entry, const std::string& target) {
  if (Error err = files::mkdirAll(paths::parent(target))) return err;
  auto data = archive.openEntry(entry);
  if (data.err) return data.err;
  auto out = files::File::open(target, files::File::Mode::truncate);
  if (out.err) return out.err;
  std::unique_ptr<char[]> buf(new char[copyBufSize]);
  for (;;) {
    auto n = data.value.read(buf.get(), copyBufSize);
    Error err = n.err;
    if (!err && n.value == 0) break;
    if (!err) err = out.value.write(buf.get(), n.value);
    if (err) {
      out.value.close();
      return err;
    }
  }
  return out.value.close();
}

Error checkExtracted(const std::string& dir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (files::stat(paths::join({dir, replaced(name, '/', '\\')})).err)
      return errorf("%w: %s", kinds::antivirus, name);
  }
  return {};
}

bool isDataEntry(std::string_view name) {
  std::string c = asciiLower(cleanSlashed(packageName(name)));
  return c == "data" || c.starts_with("data/");
}

std::vector<std::string> topLevelNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const std::string& name : names) {
    if (isDataEntry(name)) continue;
    std::string c = cleanSlashed(packageName(name));
    std::string part = c.substr(0, c.find('/'));
    if (part.empty() || part == ".") continue;
    if (!seen.insert(foldCase(part)).second) continue;
    out.push_back(std::move(part));
  }
  return out;
}

}  // namespace veko
