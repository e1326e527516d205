// The table of the seam in files_faults.h and the pause between retries of a busy file.
#include "files_faults.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "files.h"
#include "files_platform.h"
#include "paths.h"

namespace veko::files {
namespace {

using faults::Fault;
using faults::Kind;
using faults::Op;

struct Pending {
  std::string path;
  int left;  // calls still refused; -1 for ever
};

// Everything the seam holds, under one lock. `active` lets the program's calls pass with one
// load while nothing was ever added.
struct Table {
  std::mutex mu;
  std::atomic<bool> active{false};
  std::vector<Fault> faults;
  std::vector<Pending> pending;
  std::function<void(Op, const std::string&)> trace;
  std::function<void(std::chrono::milliseconds)> pause;
};

Table& table() {
  static Table t;
  return t;
}

// Set while the seam itself works on the disk (acting a fault out), so that its own calls
// meet no fault and are not traced.
thread_local bool acting = false;

struct Acting {
  Acting() { acting = true; }
  ~Acting() { acting = false; }
};

std::string key(const std::string& p) { return paths::identity(p, nullptr); }

// True when p is base or lies below it.
bool sameOrBelow(const std::string& p, const std::string& base) {
  std::string kp = key(p), kb = key(base);
  if (kp == kb) return true;
  if (kb.empty() || kp.size() <= kb.size() || kp.compare(0, kb.size(), kb) != 0) return false;
  return kb.back() == '\\' || kp[kb.size()] == '\\';
}

// Calls that take a folder along with everything in it.
constexpr unsigned kWholeTree = Op::rename | Op::remove | Op::recycle;

// How the fault f meets a call of op on path: not at all, on the path itself (or above it),
// or on a folder that holds the fault's path.
enum class Meets { no, itself, holder };

Meets meets(const Fault& f, Op op, const std::string& path) {
  if (!(f.ops & op) || path.empty()) return Meets::no;
  if (sameOrBelow(path, f.path)) return Meets::itself;
  if ((op & kWholeTree) && sameOrBelow(f.path, path)) return Meets::holder;
  return Meets::no;
}

// Calls the trace function, if any, outside the lock.
void traceCall(Table& t, Op op, const std::string& path) {
  std::function<void(Op, const std::string&)> fn;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    fn = t.trace;
  }
  if (fn) fn(op, path);
}

// Copies what is at `from` to `to`, a folder with everything in it.
void copyBack(const std::string& from, const std::string& to) {
  auto st = lstat(from);
  if (st.err) return;
  if (st.value.isDir) {
    mkdirAll(to);
    auto list = listDir(from);
    for (const Entry& e : list.value) copyBack(detail::childPath(from, e.name), detail::childPath(to, e.name));
  } else if (st.value.isRegular) {
    auto bytes = readFile(from);
    if (!bytes.err) writeFile(to, bytes.value);
  }
}

}  // namespace

namespace faults {

void add(Fault f) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.faults.push_back(std::move(f));
  t.active = true;
}

void reset() {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.faults.clear();
  t.pending.clear();
  t.trace = nullptr;
  t.pause = nullptr;
  t.active = false;
}

void setTrace(std::function<void(Op op, const std::string& path)> fn) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.trace = std::move(fn);
  if (t.trace) t.active = true;
}

void setPause(std::function<void(std::chrono::milliseconds)> fn) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.pause = std::move(fn);
}

}  // namespace faults

namespace detail {

std::optional<Fault> met(Op op, const std::string& path, const std::string& other) {
  Table& t = table();
  if (!t.active.load(std::memory_order_acquire) || acting) return std::nullopt;
  traceCall(t, op, path);
  std::string finished;  // a pending removal whose last holder let go
  std::optional<Fault> out;
  {
    std::lock_guard<std::mutex> lock(t.mu);
    for (auto it = t.pending.begin(); it != t.pending.end(); ++it) {
      // The name stays, and so does the folder that holds it.
      bool hit = sameOrBelow(path, it->path) || (!other.empty() && sameOrBelow(other, it->path)) ||
                 ((op & kWholeTree) && sameOrBelow(it->path, path));
      if (!hit) continue;
      if (it->left == 0) {
        finished = it->path;
        t.pending.erase(it);
        break;
      }
      if (it->left > 0) --it->left;
      Fault f;
      f.kind = Kind::accessDenied;
      f.path = it->path;
      return f;
    }
    for (Fault& f : t.faults) {
      Meets m = meets(f, op, path);
      if (m == Meets::no && !other.empty()) m = meets(f, op, other);
      if (m == Meets::no || f.times == 0) continue;
      if (f.skip > 0) {
        --f.skip;
        continue;
      }
      out = f;
      // A pending removal meets one removal; its `times` counts the calls refused after it.
      if (f.kind == Kind::deletePending) f.times = 0;
      else if (f.times > 0) --f.times;
      if (m == Meets::holder && op == Op::rename && f.kind == Kind::sharing) out->kind = Kind::accessDenied;
      break;
    }
  }
  if (!finished.empty()) {
    Acting a;
    removeAllOnce(finished);
  }
  return out;
}

Error faultError(const char* opName, const std::string& what, const Fault& f) {
  switch (f.kind) {
    case Kind::deletePending:
    case Kind::sourceStays:
    case Kind::noRecycleBin:
      return {};
    default:
      return pathError(opName, what, faultCode(f.kind));
  }
}

Error injected(const char* opName, Op op, const std::string& path, const std::string& other) {
  auto f = met(op, path, other);
  return f ? faultError(opName, other.empty() ? path : path + " " + other, *f) : Error();
}

void startPending(const std::string& path, const Fault& f) {
  Table& t = table();
  std::lock_guard<std::mutex> lock(t.mu);
  t.pending.push_back({path, f.times});
}

void keepSource(const std::string& from, const std::string& to) {
  Acting a;
  copyBack(to, from);
}

std::chrono::milliseconds pauseBeforeRetry(int attempt) {
  // 50 ms, doubling up to 2 s: nine pauses before the tenth try come to 9.15 s.
  std::chrono::milliseconds wait(std::min(2000, 50 << std::min(attempt - 1, 6)));
  std::function<void(std::chrono::milliseconds)> fn;
  {
    Table& t = table();
    std::lock_guard<std::mutex> lock(t.mu);
    fn = t.pause;
  }
  if (fn)
    fn(wait);
  else
    std::this_thread::sleep_for(wait);
  return wait;
}

}  // namespace detail
}  // namespace veko::files
