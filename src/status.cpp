#include "status.h"

#include <cstdio>

#include "files.h"
#include "text.h"

namespace veko {
namespace {

// The lines as the reader receives them: each ended by `end` and made a lineValue, so that no
// value can start a line of its own, and every line is short, valid UTF-8 text.
std::string joinLines(const std::vector<std::string>& lines, std::string_view end) {
  std::string out;
  for (const auto& l : lines) {
    out += lineValue(l);
    out += end;
  }
  return out;
}

}  // namespace

statusFile::statusFile(std::string path, std::chrono::milliseconds period, Clock clock, Sleep sleep)
    : path_(std::move(path)), clock_(std::move(clock)), sleep_(std::move(sleep)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  if (!sleep_) sleep_ = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!path_.empty()) beat_ = std::thread([this, period] { heartbeat(period); });
}

statusFile::~statusFile() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ended_ = true;
  }
  stopCv_.notify_all();
  if (beat_.joinable()) beat_.join();
}

std::vector<std::string> statusFile::progressLines() const {
  return {"stage=" + stage_, "done=" + std::to_string(done_), "total=" + std::to_string(total_),
          "beat=" + std::to_string(beats_)};
}

bool statusFile::writeLocked(const std::vector<std::string>& lines) {
  std::string content = joinLines(lines, "\r\n");
  std::string tmp = path_ + ".tmp";
  if (files::writeFile(tmp, content)) return false;
  // A reader holding the file is waited for by finish's own retries; progress is best-effort.
  return !files::renameWithoutRetry(tmp, path_);
}

void statusFile::progress(const std::string& stage, int64_t done, int64_t total) {
  std::lock_guard<std::mutex> lock(mu_);
  stage_ = stage;
  done_ = done;
  total_ = total;
  if (path_.empty() || ended_) return;
  auto now = clock_();
  if (hasLast_ && now - last_ < std::chrono::milliseconds(200) && done != total) return;
  last_ = now;
  hasLast_ = true;
  writeLocked(progressLines());
}

void statusFile::heartbeat(std::chrono::milliseconds period) {
  std::unique_lock<std::mutex> lock(mu_);
  auto next = std::chrono::steady_clock::now() + period;
  for (;;) {
    if (stopCv_.wait_until(lock, next, [this] { return ended_; })) return;
    // Ticks that fell due while this one was handled are not made up.
    auto now = std::chrono::steady_clock::now();
    next += period;
    if (next <= now) next = now + period;
    if (!stage_.empty()) {
      ++beats_;
      writeLocked(progressLines());
    }
  }
}

void statusFile::finish(const std::vector<std::string>& lines, const std::string& closing) {
  std::unique_lock<std::mutex> lock(mu_);
  bool stopHeartbeat = !ended_;
  ended_ = true;
  if (stopHeartbeat) stopCv_.notify_all();
  std::vector<std::string> all = lines;
  all.push_back(closing);
  if (path_.empty()) {
    std::string out = joinLines(all, "\n");
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return;
  }
  for (int i = 0; i < 100; ++i) {
    if (writeLocked(all)) break;
    sleep_(std::chrono::milliseconds(100));
  }
}

progressFunc statusFile::progressCallback() {
  return [this](const std::string& stage, int64_t done, int64_t total) { progress(stage, done, total); };
}

}  // namespace veko
