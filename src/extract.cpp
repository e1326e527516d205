#include "extract.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>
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

// The name's identity on Windows: cleaned and case-folded; "." for the destination itself.
std::string identity(const std::string& name) { return foldCase(paths::clean(name)); }

// Why Windows would store the name other than as written, or on top of something the
// package or the helper already claims; false when it would. Windows drops trailing dots
// and blanks of every element, so "data." would land on the user's data folder without
// being recognised as it; ".setup-tmp" at the top would land in the helper's own workspace;
// a second entry naming the same file (in any case) would make placement overwrite the
// backup of the first.
bool storedAsWritten(const std::string& name, const std::string& key,
                     std::unordered_set<std::string>& seen) {
  size_t i = 0;
  while (i <= name.size()) {
    size_t j = name.find('\\', i);
    if (j == std::string::npos) j = name.size();
    std::string_view e(name.data() + i, j - i);
    i = j + 1;
    if (e.empty() || e == "." || e == "..") continue;
    if (e.back() == '.' || e.back() == ' ') return false;
  }
  if (key == ".") return true;
  if (key.substr(0, key.find('\\')) == ".setup-tmp") return false;
  return seen.insert(key).second;
}

// True when writing the entries side by side could end otherwise than writing them one by
// one: an entry below a name that another entry writes as a file (which of the two fails
// depends on which comes first), or a name with "~", which Windows may take as the short
// name of another entry's file or folder.
bool entriesMeet(const std::vector<zip::Entry>& entries, const std::vector<std::string>& keys) {
  std::unordered_set<std::string_view> fileKeys;
  for (size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].isDir()) fileKeys.insert(keys[i]);
  for (const std::string& key : keys) {
    if (key.find('~') != std::string::npos) return true;
    for (size_t p = key.find('\\'); p != std::string::npos; p = key.find('\\', p + 1))
      if (fileKeys.count(std::string_view(key).substr(0, p))) return true;
  }
  return false;
}

// Writes one entry's data to target, whose folder exists; `created` turns true once the
// target file has been created or truncated.
Error writeData(const zip::Archive& archive, const zip::Entry& entry, const std::string& target,
                bool& created) {
  auto data = archive.openEntry(entry);
  if (data.err) return data.err;
  auto out = files::File::open(target, files::File::Mode::truncate);
  if (out.err) return out.err;
  created = true;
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

// What writing one entry left in the destination, so that it can be taken back.
struct Outcome {
  Error err;
  std::exception_ptr thrown;
  std::vector<std::string> folders;  // folders this entry found missing and created
  bool file = false;                 // the target file was created or truncated
};

// files::mkdirAll(dir), which also adds the folders it found missing to `made`.
Error makeFolders(const std::string& dir, std::vector<std::string>& made) {
  for (std::string p = dir; files::lstat(p).err.isNotExist();) {
    made.push_back(p);
    std::string up = paths::parent(p);
    if (up == p) break;
    p = std::move(up);
  }
  return files::mkdirAll(dir);
}

// The entries of one archive, handed out in order to the threads that write them.
class Extraction {
 public:
  Extraction(const zip::Archive& archive, std::string dest)
      : archive_(archive),
        entries_(archive.entries()),
        dest_(std::move(dest)),
        outcomes_(entries_.size()),
        failed_(entries_.size()) {}

  // Writes the entries on `workers` threads, the calling one among them, and returns when
  // all have ended. After a failure no further entry is started, and what the entries after
  // the first failing one wrote is taken back: the destination then holds what writing the
  // entries one by one in order would have left.
  Error run(unsigned workers) {
    {
      std::vector<std::jthread> helpers;
      helpers.reserve(workers);
      for (unsigned k = 1; k < workers; ++k) {
        // Without another thread the entries are still written, by fewer threads.
        try {
          helpers.emplace_back([this] { work(); });
        } catch (...) {
          break;
        }
      }
      work();
    }
    size_t first = failed_.load();
    if (first == entries_.size()) return {};
    takeBackAfter(first);
    if (outcomes_[first].thrown) std::rethrow_exception(outcomes_[first].thrown);
    return outcomes_[first].err;
  }

  // The package names of the file entries, in archive order.
  std::vector<std::string> fileNames() const {
    std::vector<std::string> names;
    for (const zip::Entry& e : entries_)
      if (!e.isDir()) names.push_back(packageName(e.name));
    return names;
  }

 private:
  std::string target(const zip::Entry& e) const { return paths::join({dest_, packageName(e.name)}); }

  void work() noexcept {
    for (;;) {
      size_t i = next_.fetch_add(1);
      if (i >= entries_.size() || i > failed_.load()) return;
      Outcome& o = outcomes_[i];
      try {
        o.err = writeEntry(entries_[i], o);
      } catch (...) {
        o.thrown = std::current_exception();
      }
      if (o.err || o.thrown) {
        size_t seen = failed_.load();
        while (i < seen && !failed_.compare_exchange_weak(seen, i)) {
        }
      }
    }
  }

  Error writeEntry(const zip::Entry& e, Outcome& o) const {
    std::string t = target(e);
    if (e.isDir()) return makeFolders(t, o.folders);
    // A symbolic link's data is its target text; it is written as such, never followed.
    Error err = makeFolders(paths::parent(t), o.folders);
    if (!err) err = writeData(archive_, e, t, o.file);
    if (err) return errorf("解压 %s 失败: %w", packageName(e.name), err);
    return {};
  }

  // Removes the files and folders that entries after `first` made, except the folders that
  // the entries up to `first` needed too. Failures are left as they are.
  void takeBackAfter(size_t first) {
    std::unordered_set<std::string> needed;
    for (size_t k = 0; k <= first; ++k) {
      std::string t = target(entries_[k]);
      std::string p = entries_[k].isDir() && k < first ? t : paths::parent(t);
      while (needed.insert(foldCase(p)).second) {
        std::string up = paths::parent(p);
        if (up == p) break;
        p = std::move(up);
      }
    }
    std::vector<std::string> folders;
    for (size_t j = first + 1; j < entries_.size(); ++j) {
      const Outcome& o = outcomes_[j];
      if (o.file) files::remove(target(entries_[j]));
      for (const std::string& f : o.folders)
        if (!needed.count(foldCase(f))) folders.push_back(f);
    }
    // The deepest first, so that each is empty when its turn comes.
    auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '\\'); };
    std::stable_sort(folders.begin(), folders.end(),
                     [&](const std::string& a, const std::string& b) { return depth(a) > depth(b); });
    for (const std::string& f : folders) files::remove(f);
  }

  const zip::Archive& archive_;
  const std::vector<zip::Entry>& entries_;
  const std::string dest_;
  std::vector<Outcome> outcomes_;  // each written only by the thread that took its entry
  std::atomic<size_t> next_{0};
  std::atomic<size_t> failed_;     // the first entry that failed; the entry count while none has
};

}  // namespace

unsigned extractWorkers() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

Result<std::vector<std::string>> safeExtract(const std::string& zipPath, const std::string& dest,
                                             unsigned workers) {
  auto archive = zip::Archive::open(zipPath);
  if (archive.err) return {{}, errorf("打不开安装包: %w", archive.err)};
  const auto& entries = archive.value.entries();
  std::unordered_set<std::string> seen;
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const zip::Entry& e : entries) {
    std::string name = nameToCheck(e.name);
    if (!paths::isLocal(name)) return {{}, errorf("%w: %s", kinds::unsafezip, e.name)};
    keys.push_back(identity(name));
    if (!storedAsWritten(name, keys.back(), seen))
      return {{}, errorf("%w: %s", kinds::unsafezip, e.name)};
  }
  if (entriesMeet(entries, keys)) workers = 1;
  workers = static_cast<unsigned>(std::min<size_t>(workers, entries.size()));
  Extraction x(archive.value, dest);
  if (Error err = x.run(workers)) return {{}, err};
  return {x.fileNames(), {}};
}

Error writeZipEntry(const zip::Archive& archive, const zip::Entry& entry, const std::string& target) {
  if (Error err = files::mkdirAll(paths::parent(target))) return err;
  bool created = false;
  return writeData(archive, entry, target, created);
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

std::vector<std::string> programFiles(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& n : names)
    if (!isDataEntry(n)) out.push_back(n);
  return out;
}

Error checkLauncherOnTop(const std::vector<std::string>& names) {
  for (const std::string& n : programFiles(names))
    if (paths::samePath(n, kLauncherExe)) return {};
  return errorf("%w：安装包最上层没有 %s，要等发布方重新发布", kinds::norelease, kLauncherExe);
}

}  // namespace veko
