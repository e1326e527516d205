// Reading the helper's result file and judging its progress: the parts of the sample setup
// program that do not touch a window, kept free of Windows calls so that they are easy to
// copy and to test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup_sample {

// What one read of the result file gave. The helper replaces the file whole (a temporary
// file and a rename), so every read sees either four progress lines or the final answer.
struct HelperStatus {
  bool progress = false;  // stage= done= total= beat= lines: the command is running
  std::string stage;
  int64_t done = 0;
  int64_t total = 0;
  int64_t beat = 0;
  bool finished = false;  // the last line is ok=1 or error=...
  bool ok = false;
  std::string code;   // code= on failure ("unknown" for a failure without a code of its own)
  std::string error;  // error= on failure: the text for the user, one line
  std::vector<std::string> lines;  // every line, for the command's own result lines
};

// Parses the bytes of a result file (UTF-8, every line ending in CR LF). nullopt for content
// that is neither form, such as an empty file.
std::optional<HelperStatus> parseHelperStatus(std::string_view content);

// The progress bar position, 0 to 1000, for a running install: each stage owns a part of the
// bar and the download fills its part by bytes. A download of unknown size (total below 1, or
// below done after a resume without an announced length) keeps the start of its part.
int progressPermille(const HelperStatus& s);

// True when the download's size is known, so the bar can show its share.
bool downloadSizeKnown(const HelperStatus& s);

// What the user reads after a failure, by the helper's result code: the codes are the helper's
// contract, its texts are for display. Most texts say what went wrong in the user's words, so
// they are shown as they are; for badsig and replay the text is about the protocol (one names
// the nonce), so the user sees what it means instead. UTF-8.
std::string failureText(const HelperStatus& s);

// What the user can do after a failure with this code, one sentence ending in a full-width
// full stop. UTF-8.
std::string adviceFor(std::string_view code);

// Watches a running helper for signs of life: the heartbeat rewrites the result file every 2
// seconds with a rising beat, so content that stays the same for longer than the limit means
// that the helper is frozen. Times are in milliseconds from any fixed start.
class StallWatch {
 public:
  explicit StallWatch(int64_t limitMs) : limitMs_(limitMs) {}
  // Starts watching at time now, with nothing seen yet.
  void start(int64_t now);
  // Records the content read at time now (nullopt when the file could not be read).
  void seen(const std::optional<std::string>& content, int64_t now);
  // Milliseconds since the content last changed.
  int64_t quietFor(int64_t now) const { return now - lastChange_; }
  bool stalled(int64_t now) const { return quietFor(now) > limitMs_; }

 private:
  int64_t limitMs_;
  int64_t lastChange_ = 0;
  std::string last_;
};

}  // namespace setup_sample
