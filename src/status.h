// The result file that the setup program reads: four progress lines while a command runs,
// refreshed by a heartbeat, then the command's result lines and its closing line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace veko {

// The progress callback that flows receive: stage, done, total.
using progressFunc = std::function<void(const std::string& stage, int64_t done, int64_t total)>;

// Every line it writes is one line: a CR or LF inside a line (a value taken from a file, say)
// is written as a blank, so each line the reader sees starts with the key it was given.
// Thread-safe: progress() may be called from any thread while the heartbeat runs.
class statusFile {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Sleep = std::function<void(std::chrono::milliseconds)>;

  // Starts the heartbeat when path is not empty; writes nothing yet. The clock and the
  // pause between finish() tries are replaceable for tests.
  statusFile(std::string path, std::chrono::milliseconds period, Clock clock = {}, Sleep sleep = {});
  ~statusFile();
  statusFile(const statusFile&) = delete;
  statusFile& operator=(const statusFile&) = delete;

  // Records the stage; writes the file unless throttled (200 ms, except done == total).
  void progress(const std::string& stage, int64_t done, int64_t total);
  // Stops the heartbeat and writes the lines and the closing line (standard output with LF
  // when there is no path), trying 100 times 100 ms apart. Later calls only rewrite.
  void finish(const std::vector<std::string>& lines, const std::string& closing);
  // The progress callback bound to this writer.
  progressFunc progressCallback();

 private:
  void heartbeat(std::chrono::milliseconds period);
  std::vector<std::string> progressLines() const;
  bool writeLocked(const std::vector<std::string>& lines);

  const std::string path_;
  Clock clock_;
  Sleep sleep_;
  std::mutex mu_;
  std::string stage_;
  int64_t done_ = 0;
  int64_t total_ = 0;
  int64_t beats_ = 0;
  std::chrono::steady_clock::time_point last_{};
  bool hasLast_ = false;
  bool ended_ = false;
  std::condition_variable stopCv_;  // the stop signal, with ended_ as its state
  std::thread beat_;
};

// newStatusFile of the command line: a result file writer with a 2-second heartbeat.
inline constexpr std::chrono::milliseconds kHeartbeatPeriod{2000};

}  // namespace veko
