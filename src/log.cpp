/*
 * Writes log lines to the destination held in one mutex-guarded Logger shared by the process.
 * setupLog picks the destination, and logLine drops messages until it has done so. Both hold the
 * lock throughout, so lines from several threads do not mix.
 */
#include "log.h"

#include <cstdio>
#include <mutex>

#include "clock.h"
#include "files.h"
#include "paths.h"

namespace veko {
namespace {

struct Logger {
  std::mutex mu;
  enum class Dest { none, file, stderr_ } dest = Dest::none;
  files::File file;
};

Logger& logger() {
  static Logger l;
  return l;
}

constexpr uint64_t kMaxLogBytes = 1048576;

}  // namespace

std::string logPrefix(int year, int month, int day, int hour, int minute, int second) {
  char buf[32];
  // Four-digit years give 20 characters plus the terminator, which fits buf.
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", year, month, day, hour, minute,
                second);
  return buf;
}

void setupLog(const std::string& path) {
  Logger& l = logger();
  std::lock_guard<std::mutex> lock(l.mu);
  l.dest = Logger::Dest::none;
  if (path.empty()) return;
  files::mkdirAll(paths::parent(path));
  auto st = files::stat(path);
  // A log of exactly 1048576 bytes stays; if the rename fails, appending goes on in the large
  // file.
  if (!st.err && !st.value.isDir && st.value.size > kMaxLogBytes) files::rename(path, path + ".1");
  // Checked after the rename, so a log just moved aside counts as new, and before the open can
  // create the file.
  bool isNew = files::stat(path).err.isNotExist();
  auto f = files::File::open(path, files::File::Mode::append);
  if (f.err) {
    l.dest = Logger::Dest::stderr_;
    return;
  }
  l.file = std::move(f.value);
  l.dest = Logger::Dest::file;
  if (isNew) l.file.write("\xEF\xBB\xBF", 3);
}

void logLine(const std::string& message) {
  Logger& l = logger();
  std::lock_guard<std::mutex> lock(l.mu);
  if (l.dest == Logger::Dest::none) return;
  std::tm tm = localNow();
  // tm counts years from 1900 and months from 0: 124 and 2 give 2024/03.
  std::string line = logPrefix(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                               tm.tm_sec) + message;
  if (line.empty() || line.back() != '\n') line += '\n';
  if (l.dest == Logger::Dest::file) {
    l.file.write(line.data(), line.size());
    l.file.flush();
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
}

}  // namespace veko
