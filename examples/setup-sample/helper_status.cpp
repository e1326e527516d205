#include "helper_status.h"

#include <charconv>

namespace setup_sample {
namespace {

// The value after "key=" when line starts with it.
std::optional<std::string_view> valueOf(std::string_view line, std::string_view key) {
  if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=')
    return std::nullopt;
  return line.substr(key.size() + 1);
}

std::optional<int64_t> number(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return n;
}

// Where each stage's part of the bar starts; the download runs from its start to the next.
constexpr int kCheckAt = 20, kDownloadFrom = 50, kDownloadTo = 900, kExtractAt = 920, kPlaceAt = 960;

}  // namespace

std::optional<HelperStatus> parseHelperStatus(std::string_view content) {
  if (content.size() < 2 || content.substr(content.size() - 2) != "\r\n") return std::nullopt;
  HelperStatus s;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find("\r\n", start);
    s.lines.emplace_back(content.substr(start, end - start));
    start = end + 2;
  }
  const std::string& last = s.lines.back();
  if (last == "ok=1") {
    s.finished = s.ok = true;
    return s;
  }
  if (auto err = valueOf(last, "error")) {
    s.finished = true;
    s.error = std::string(*err);
    if (s.lines.size() >= 2)
      if (auto code = valueOf(s.lines[s.lines.size() - 2], "code")) s.code = std::string(*code);
    return s;
  }
  if (s.lines.size() != 4) return std::nullopt;
  auto stage = valueOf(s.lines[0], "stage");
  auto done = number(valueOf(s.lines[1], "done"));
  auto total = number(valueOf(s.lines[2], "total"));
  auto beat = number(valueOf(s.lines[3], "beat"));
  if (!stage || !done || !total || !beat) return std::nullopt;
  s.progress = true;
  s.stage = std::string(*stage);
  s.done = *done;
  s.total = *total;
  s.beat = *beat;
  return s;
}

bool downloadSizeKnown(const HelperStatus& s) {
  return s.stage == "download" && s.total > 0 && s.done >= 0 && s.done <= s.total;
}

int progressPermille(const HelperStatus& s) {
  if (s.finished) return s.ok ? 1000 : 0;
  if (s.stage == "check") return kCheckAt;
  if (s.stage == "download") {
    if (!downloadSizeKnown(s)) return kDownloadFrom;
    return kDownloadFrom + static_cast<int>((kDownloadTo - kDownloadFrom) * (static_cast<double>(s.done) / s.total));
  }
  if (s.stage == "extract") return kExtractAt;
  if (s.stage == "place") return kPlaceAt;
  return 0;
}

void StallWatch::start(int64_t now) {
  lastChange_ = now;
  last_.clear();
}

void StallWatch::seen(const std::optional<std::string>& content, int64_t now) {
  if (!content || *content == last_) return;
  last_ = *content;
  lastChange_ = now;
}

}  // namespace setup_sample
