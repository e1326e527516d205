/*
 * Turns the text of a result file into a HelperStatus and derives from it what a window can show:
 * a bar position, a failure text and advice. parseHelperStatus decides by the last line first, and
 * looks for the four progress lines when that line is no final answer. The functions after it work
 * from their arguments alone, while StallWatch remembers the last content and when it changed, so
 * start has to come before seen.
 */
#include "helper_status.h"

#include <charconv>

namespace setup_sample {
namespace {

// The value after "key=" when line starts with it.
std::optional<std::string_view> valueOf(std::string_view line, std::string_view key) {
  // The size test keeps line[key.size()] in range. "done=" passes for the key "done" (5 > 4) and
  // gives an empty value, which number then refuses.
  if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=')
    return std::nullopt;
  return line.substr(key.size() + 1);
}

std::optional<int64_t> number(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
  // Refuses a value that overflows int64_t and one with text after the digits: "12x" stops at the
  // x, short of the end.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return n;
}

// Where each stage's part of the bar starts; the download runs from its start to the next.
constexpr int kCheckAt = 20, kDownloadFrom = 50, kDownloadTo = 900, kExtractAt = 920, kPlaceAt = 960;

}  // namespace

std::optional<HelperStatus> parseHelperStatus(std::string_view content) {
  // Besides refusing a cut-off last line, this guarantees that every find below succeeds and that
  // lines has a last element.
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
  // The code is taken from the line directly before error=; without one there, code stays empty
  // and adviceFor falls through to its general advice.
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
    // With done=50 and total=200 this is 50 + 850 * 0.25 = 262.5, cut to 262. The check above
    // rules out a division by zero.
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
  // An unreadable file leaves the clock running, and so does an empty one right after start,
  // because last_ is empty then.
  if (!content || *content == last_) return;
  last_ = *content;
  lastChange_ = now;
}

std::string failureText(const HelperStatus& s) {
  if (s.code == "badsig" || s.code == "replay") return "更新服务器的回复没有通过安全检查，可能在网络上被改过";
  return s.error;
}

std::string adviceFor(std::string_view code) {
  if (code == "notempty" || code == "driveroot" || code == "pathchars" || code == "notabs" ||
      code == "protected" || code == "unsafedir")
    return "请换一个文件夹，再点「重试」。";
  if (code == "launcherrunning") return "关掉启动器后点「重试」。";
  if (code == "diskspace") return "请腾出磁盘空间，或换一个磁盘上的文件夹，再点「重试」。";
  if (code == "network") return "请检查网络（和代理设置）后点「重试」。";
  if (code == "stale") return "请把电脑的日期和时间改对（设置 → 时间和语言 → 自动设置时间），再点「重试」。";
  if (code == "norelease") return "现在还没有可安装的版本，这台电脑上不用改什么，请稍后再试。";
  if (code == "badsig" || code == "replay")
    return "这可能是安全问题：请换一个网络（比如手机热点）再点「重试」；一直这样请联系我们。";
  if (code == "antivirus") return "请让杀毒软件放行安装文件夹，再点「重试」。";
  return "请点「重试」；一直不行请联系我们。";
}

}  // namespace setup_sample
