#include "routes.h"

#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "check.h"
#include "download.h"
#include "files.h"
#include "json.h"
#include "manifest.h"
#include "packages.h"
#include "service.h"
#include "support/signing.h"

namespace veko::updateserver {
namespace {

constexpr size_t kChunk = 262144;

std::optional<uint64_t> parseNumber(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

// The SHA-256 of a package file, computed once per file version: every check names the
// newest package, and hashing it per request would make the check as slow as a download.
// A file counts as the same while its inode, size and modification time stay.
Result<std::string> packageDigest(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fileSHA256(path);
  const std::string key = path + "|" + std::to_string(st.st_ino) + "|" + std::to_string(st.st_size) + "|" +
                          std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  static std::mutex mu;
  static std::map<std::string, std::string> digests;  // key -> digest, guarded by mu
  {
    std::lock_guard<std::mutex> lock(mu);
    if (auto it = digests.find(key); it != digests.end()) return {it->second, {}};
  }
  auto digest = fileSHA256(path);
  if (!digest.err) {
    std::lock_guard<std::mutex> lock(mu);
    digests[key] = digest.value;
  }
  return digest;
}

// True for the helper's nonce: 16 lower-case hex digits. Anything else is refused rather than
// signed: a nonce holding "|" would let a man in the middle shift the fields of the signed text.
bool isHelperNonce(std::string_view nonce) {
  return nonce.size() == 16 && nonce.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

void answerCheck(const Settings& settings, const httplib::Request& req, httplib::Response& res) {
  Manifest m;
  m.TS = systemUnixTime();
  m.Nonce = req.get_param_value("nonce");
  if (!isHelperNonce(m.Nonce)) {
    res.status = 400;
    res.set_content("nonce must be 16 lower-case hex digits\n", "text/plain");
    return;
  }
  if (req.get_param_value("product") == kProductId) {
    auto newest = newestPackage(settings.packagesDir);
    if (newest.err) {
      res.status = 500;
      res.set_content(newest.err.message(), "text/plain; charset=utf-8");
      return;
    }
    if (newest.value) {
      auto digest = packageDigest(newest.value->path);
      if (digest.err) {
        res.status = 500;
        res.set_content(digest.err.message(), "text/plain; charset=utf-8");
        return;
      }
      m.HasUpdate = true;
      m.Version = newest.value->version;
      m.SHA256 = digest.value;
      m.URL = "/update/download?v=" + m.Version;
      m.Size = static_cast<int64_t>(newest.value->size);
      noteOfferedVersion(m.Version);
      if (Error err = signing::signManifest(settings.seed, kProductId, m)) {
        res.status = 500;
        res.set_content(err.message(), "text/plain; charset=utf-8");
        return;
      }
    }
  }
  std::string body;
  json::writeValue(body, m);
  res.set_content(body, "application/json");
}

void serveDownload(const Settings& settings, const httplib::Request& req, httplib::Response& res) {
  auto path = packagePath(settings.packagesDir, req.get_param_value("v"));
  // A link in the folder is no package: what it leads to was never published there.
  auto st = path ? files::lstat(*path) : Result<files::Info>{{}, Error::make("no such version")};
  if (st.err || !st.value.isRegular || st.value.isLink) {
    res.status = 404;
    res.set_content("no such package\n", "text/plain");
    return;
  }
  const uint64_t size = st.value.size;
  // This server answers ranges itself: cpp-httplib's own handling sends a 206 with a bogus
  // length for a range that starts at or after the end instead of 416.
  const_cast<httplib::Request&>(req).ranges.clear();

  uint64_t first = 0, length = size;
  res.status = 200;
  if (req.has_header("Range")) {
    if (auto range = parseRange(req.get_header_value("Range"), size)) {
      if (range->first >= size) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
      }
      first = range->first;
      length = range->last - range->first + 1;
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                          std::to_string(range->last) + "/" + std::to_string(size));
    }
  }
  res.set_header("Accept-Ranges", "bytes");

  auto opened = files::File::open(*path, files::File::Mode::read);
  if (opened.err) {
    res.status = 500;
    res.set_content(opened.err.message(), "text/plain");
    return;
  }
  auto file = std::make_shared<files::File>(std::move(opened.value));
  // A throttled package goes out a tenth of the rate at a time, one piece every 100 ms.
  const uint64_t rate = settings.bytesPerSecond;
  const size_t chunk = rate ? static_cast<size_t>(std::clamp<uint64_t>(rate / 10, 1, kChunk)) : kChunk;
  auto buf = std::make_shared<std::string>(chunk, '\0');
  res.set_content_provider(
      static_cast<size_t>(length), "application/zip",
      [file, buf, first, rate](size_t offset, size_t want, httplib::DataSink& sink) {
        if (file->seek(first + offset)) return false;
        auto got = file->read(buf->data(), std::min(want, buf->size()));
        if (got.err || got.value == 0) return false;
        if (rate) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return sink.write(buf->data(), got.value);
      });
}

}  // namespace

std::optional<ByteRange> parseRange(std::string_view header, uint64_t size) {
  constexpr std::string_view unit = "bytes=";
  if (header.substr(0, unit.size()) != unit) return std::nullopt;
  std::string_view range = header.substr(unit.size());
  size_t dash = range.find('-');
  if (dash == std::string_view::npos || range.find(',') != std::string_view::npos) return std::nullopt;
  auto first = parseNumber(range.substr(0, dash));
  if (!first) return std::nullopt;  // suffix ranges ("-N") are not used by the helper
  std::string_view lastText = range.substr(dash + 1);
  uint64_t last = size == 0 ? 0 : size - 1;
  if (!lastText.empty()) {
    auto n = parseNumber(lastText);
    if (!n || *n < *first) return std::nullopt;
    if (*n < last) last = *n;
  }
  return ByteRange{*first, last};
}

void addRoutes(httplib::Server& server, const Settings& settings) {
  server.Post("/update/check", [settings](const httplib::Request& req, httplib::Response& res) {
    answerCheck(settings, req, res);
  });
  server.Get("/update/download", [settings](const httplib::Request& req, httplib::Response& res) {
    serveDownload(settings, req, res);
  });
}

}  // namespace veko::updateserver
