// The portable part of the files unit: whole-file reading and writing, the open file's
// stream operations and the walk. files_windows.cpp and files_posix.cpp reach the file system.
#include "files.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include "files_faults.h"
#include "files_platform.h"
#include "paths.h"

namespace veko::files {
namespace detail {

Error pathError(const char* op, const std::string& path, std::error_code ec) {
  return Error::platform(std::string(op) + " " + path + ": " + systemText(ec), ec, true);
}

std::string childPath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
  return dir + "\\" + name;
}

}  // namespace detail

namespace {

using detail::pathError;

// Folders are entered only when the listing reports them as folders, and a link never is
// one, so the walk stays on the tree it was given.
WalkAction walkDir(const std::string& path, const Info& info, const WalkFn& fn) {
  WalkAction a = fn(path, info, {});
  if (a != WalkAction::next || !info.isDir) return a == WalkAction::stop ? a : WalkAction::next;
  auto list = listDir(path);
  if (list.err) {
    a = fn(path, info, list.err);
    return a == WalkAction::stop ? a : WalkAction::next;
  }
  for (const Entry& e : list.value) {
    if (walkDir(detail::childPath(path, e.name), e.info, fn) == WalkAction::stop) return WalkAction::stop;
  }
  return WalkAction::next;
}

Error streamError(const char* op, const std::string& path) {
  int e = errno ? errno : EIO;
  return pathError(op, path, std::error_code(e, std::generic_category()));
}

// writeFile that has the bytes on the disk before it returns: a power cut after a rename
// over the user's file would otherwise leave an empty file where the settings were.
Error writeFileSynced(const std::string& path, std::string_view data) {
  auto f = createNew(path);
  if (f.err) return f.err;
  Error err = f.value.write(data.data(), data.size());
  if (!err) err = f.value.sync();
  Error cerr = f.value.close();
  return err ? err : cerr;
}

}  // namespace

Result<std::string> readFile(const std::string& path) {
  auto f = File::open(path, File::Mode::read);
  if (f.err) return {{}, f.err};
  std::string out;
  char buf[65536];
  for (;;) {
    auto r = f.value.read(buf, sizeof buf);
    if (r.err) return {{}, r.err};
    if (r.value == 0) break;
    out.append(buf, r.value);
  }
  f.value.close();
  return {std::move(out), {}};
}

namespace {

// Runs one try after another while the file is busy, with the seam's pauses between them.
template <class Try>
Error retryingBusy(Try once) {
  constexpr int kTries = 10;
  Error err = once();
  for (int attempt = 1; attempt < kTries && err && isBusy(err); ++attempt) {
    detail::pauseBeforeRetry(attempt);
    err = once();
  }
  return err;
}

// remove and removeAll through the seam: a pending removal answers success and leaves the
// name where it is.
template <class Once>
Error removing(const std::string& path, Once once) {
  return retryingBusy([&] {
    auto f = detail::met(faults::remove, path);
    if (f && f->kind == faults::Kind::deletePending) {
      detail::startPending(path, *f);
      return Error();
    }
    if (f)
      if (Error err = detail::faultError("remove", path, *f)) return err;
    return once(path);
  });
}

}  // namespace

Error renameWithoutRetry(const std::string& from, const std::string& to) {
  auto f = detail::met(faults::rename, from, to);
  if (f && f->kind == faults::Kind::sourceStays) {
    Error err = detail::renameOnce(from, to);
    if (!err) detail::keepSource(from, to);
    return err;
  }
  if (f)
    if (Error err = detail::faultError("rename", from + " " + to, *f)) return err;
  return detail::renameOnce(from, to);
}

Error rename(const std::string& from, const std::string& to) {
  return retryingBusy([&] { return renameWithoutRetry(from, to); });
}

Error remove(const std::string& path) { return removing(path, detail::removeOnce); }

Error removeAll(const std::string& path) { return removing(path, detail::removeAllOnce); }

Error writeFile(const std::string& path, std::string_view data) {
  auto f = File::open(path, File::Mode::truncate);
  if (f.err) return f.err;
  Error err = f.value.write(data.data(), data.size());
  Error cerr = f.value.close();
  return err ? err : cerr;
}

Result<File> createNew(const std::string& path) {
  auto st = lstat(path);
  if (!st.err && (st.value.isRegular || st.value.isLink)) {
    if (Error err = remove(path)) return {{}, err};
  }
  return File::open(path, File::Mode::create);
}

Error replaceFile(const std::string& path, std::string_view data) {
  const std::string fresh = path + ".setup-new";
  Error err = writeFileSynced(fresh, data);
  if (!err) err = rename(fresh, path);
  if (err) remove(fresh);
  return err;
}

File::File(File&& o) noexcept : f_(o.f_), path_(std::move(o.path_)) { o.f_ = nullptr; }

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (f_) std::fclose(f_);
    f_ = o.f_;
    path_ = std::move(o.path_);
    o.f_ = nullptr;
  }
  return *this;
}

File::~File() {
  if (f_) std::fclose(f_);
}

Result<size_t> File::read(char* buf, size_t n) {
  size_t got = std::fread(buf, 1, n, f_);
  if (got == 0 && std::ferror(f_)) return {0, streamError("read", path_)};
  return {got, {}};
}

Error File::write(const char* data, size_t n) {
  if (n && std::fwrite(data, 1, n, f_) != n) return streamError("write", path_);
  return {};
}

Error File::flush() {
  if (f_ && std::fflush(f_) != 0) return streamError("write", path_);
  return {};
}

Error File::close() {
  if (!f_) return {};
  errno = 0;
  int rc = std::fclose(f_);
  f_ = nullptr;
  if (rc != 0) return streamError("close", path_);
  return {};
}

Result<Place> locate(const std::string& path) {
  auto full = fullPath(path);
  if (full.err) return {{}, full.err};
  std::string p = paths::canonicalForm(full.value);
  std::vector<std::string> missing;  // innermost first
  for (;;) {
    auto real = realPath(p);
    if (!real.err) {
      Place out;
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) out.rest = paths::join({out.rest, *it});
      out.path = out.rest.empty() ? real.value : paths::join({real.value, out.rest});
      for (std::string q = real.value;;) {
        auto id = fileId(q);
        if (id.err) return {{}, id.err};
        out.chain.push_back(id.value);
        std::string up = paths::parent(q);
        if (up.empty() || paths::samePath(up, q)) return {std::move(out), {}};
        q = std::move(up);
      }
    }
    // Only a name that is not there is looked past; one that cannot be read may be anything.
    if (!real.err.isNotExist()) return {{}, real.err};
    std::string up = paths::parent(p);
    if (up.empty() || paths::samePath(up, p)) return {{}, real.err};
    missing.push_back(paths::lastElement(p));
    p = std::move(up);
  }
}

std::string placeKey(const std::string& path) {
  auto place = locate(path);
  if (!place.err) return paths::identity(place.value.path);
  auto full = fullPath(path);
  return paths::identity(full.err ? path : full.value);
}

namespace {

// The relation of two paths by their texts alone.
std::optional<Relation> textRelation(const std::string& a, const std::string& b) {
  if (paths::samePath(a, b)) return Relation::same;
  if (paths::isUnder(a, b)) return Relation::inside;
  if (paths::isUnder(b, a)) return Relation::holds;
  return std::nullopt;
}

// Whether id is among the chain's ancestors (its first entry left out).
bool amongAncestors(const std::vector<FileId>& chain, const FileId& id) {
  return chain.size() > 1 && std::find(chain.begin() + 1, chain.end(), id) != chain.end();
}

}  // namespace

std::optional<Relation> relateFound(const std::string& a, const std::string& b) {
  if (auto r = textRelation(a, b)) return *r;
  auto pa = locate(a);
  auto pb = locate(b);
  if (pa.err || pb.err) return std::nullopt;
  const Place& la = pa.value;
  const Place& lb = pb.value;
  if (auto r = textRelation(la.path, lb.path)) return *r;
  // The final paths differ, yet a mount or a share of a local folder may still make the
  // existing parts one folder, or put one inside the other.
  if (la.chain.front() == lb.chain.front()) {
    // One existing folder: what lies below it decides, by name.
    const std::string base = "X:\\";
    return textRelation(paths::join({base, la.rest}), paths::join({base, lb.rest})).value_or(Relation::apart);
  }
  if (lb.rest.empty() && amongAncestors(la.chain, lb.chain.front())) return Relation::inside;
  if (la.rest.empty() && amongAncestors(lb.chain, la.chain.front())) return Relation::holds;
  return Relation::apart;
}

Relation relate(const std::string& a, const std::string& b) { return relateFound(a, b).value_or(Relation::same); }

bool sameOrInside(const std::string& p, const std::string& dir) {
  Relation r = relate(p, dir);
  return r == Relation::same || r == Relation::inside;
}

bool walk(const std::string& root, const WalkFn& fn) {
  auto info = lstat(root);
  if (info.err) return fn(root, {}, info.err) == WalkAction::stop;
  return walkDir(root, info.value, fn) == WalkAction::stop;
}

}  // namespace veko::files
