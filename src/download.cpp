#include "download.h"

#include <memory>
#include <thread>
#include <utility>

#include "crypto.h"
#include "errcodes.h"
#include "files.h"
#include "followhash.h"
#include "text.h"

namespace veko {
namespace {

constexpr size_t kBufferSize = 262144;
constexpr int kAttempts = 5;

int64_t sideFileSize(const std::string& partPath) {
  auto st = files::stat(partPath);
  if (st.err) return 0;
  return static_cast<int64_t>(st.value.size);
}

// More bytes than the manifest's size cannot be the package: the server (or whatever stands
// between) sends something else, and without a bound it would fill the disk. The size is not
// signed; where the free space can be read, the free-space check holds a forged one to a
// third of it.
Error beyondAnnouncedSize(int64_t size) {
  return errorf("%w: %s", kinds::hash, format("服务器发来的数据超过了通告的大小（%d 字节）", size));
}

Error bodyCutShort(int64_t done, int64_t size) {
  return Error::make(format("服务器发来的数据没有长度，在 %d / %d 字节处就结束了", done, size));
}

// One attempt: asks for the bytes from the side file's size onward and appends them (206),
// rewrites the side file (200) or takes it as complete (416), telling `digest` what the side
// file holds and stopping at `limit` bytes in all. Returns the underlying error unchanged; a
// status other than these is "服务器返回 HTTP %d" without a kind. `endedShort` tells the next
// attempt that this one failed on a body without a length that ended short of `limit`.
Error fetchOnce(http::Client& client, const std::string& url, const std::string& partPath,
                const downloadProgress& progress, FollowingSHA256& digest, int64_t limit,
                bool& endedShort) {
  const bool afterShortEnd = std::exchange(endedShort, false);
  int64_t offset = sideFileSize(partPath);
  http::Request req;
  req.method = "GET";
  req.url = url;
  if (offset > 0) req.headers.emplace_back("Range", format("bytes=%d-", offset));
  auto sent = client.send(req);
  if (sent.err) return sent.err;
  http::Response& resp = sent.value;  // its body is closed when resp goes out of scope

  files::File::Mode mode;
  switch (resp.status) {
    case 200:
      offset = 0;
      mode = files::File::Mode::truncate;
      digest.restart();
      break;
    case 206:
      mode = files::File::Mode::append;
      break;
    case 416:
      // "Nothing left from here" is only believable once the side file holds the whole
      // package; short of that the server is confused, and the next attempt starts afresh.
      // After a body that ended short without a length the manifest's size may be the wrong
      // one: then the server's word stands, and the digest decides.
      if (offset < limit && !afterShortEnd) {
        digest.restart();
        files::remove(partPath);
        return Error::make(format("服务器返回 HTTP 416，而包还没有下完（%d / %d 字节）", offset, limit));
      }
      return {};
    default:
      return Error::make(format("服务器返回 HTTP %d", resp.status));
  }
  const int64_t total = offset + (resp.contentLength >= 0 ? resp.contentLength : -1);
  if (resp.contentLength > limit - offset) return beyondAnnouncedSize(limit);

  auto opened = files::File::open(partPath, mode);
  if (opened.err) return opened.err;
  files::File& out = opened.value;
  digest.written(offset);
  auto buf = std::make_unique<char[]>(kBufferSize);
  int64_t done = offset;
  for (;;) {
    auto got = resp.body ? resp.body->read(buf.get(), kBufferSize) : Result<size_t>{};
    if (got.value > 0) {
      if (static_cast<int64_t>(got.value) > limit - done) return beyondAnnouncedSize(limit);
      if (Error werr = out.write(buf.get(), got.value)) return werr;
      done += static_cast<int64_t>(got.value);
      // A failed flush is left to the digest check, as a failed close is.
      if (!out.flush()) digest.written(done);
      if (progress) progress(done, total);
    }
    if (got.err) return got.err;
    if (got.value == 0) break;
  }
  // A body without an announced length ends, under WinHTTP, where its connection was lost, as
  // if it were whole. Short of the manifest's size it counts as cut, so the next attempt
  // resumes; the size is not signed, so a wrong one costs an attempt, and the digest decides.
  if (resp.contentLength < 0 && done < limit) {
    endedShort = true;
    return bodyCutShort(done, limit);
  }
  // A lost byte at close shows up in the digest check, so the close result is not needed.
  out.close();
  return {};
}

}  // namespace

Error downloadVerified(http::Client& client, const std::string& url, const std::string& sha256, int64_t size,
                       const std::string& dest, const downloadProgress& progress) {
  return downloadVerified(client, url, sha256, size, dest, progress,
                          [](std::chrono::seconds s) { std::this_thread::sleep_for(s); });
}

Error downloadVerified(http::Client& client, const std::string& url, const std::string& sha256, int64_t size,
                       const std::string& dest, const downloadProgress& progress, const sleepFunc& sleep) {
  const std::string partPath = dest + ".part";
  // The side file is hashed while it grows, starting with what an earlier run left in it.
  FollowingSHA256 follower(partPath);
  follower.written(sideFileSize(partPath));
  Error last;
  bool endedShort = false;
  for (int n = 1; n <= kAttempts; ++n) {
    last = fetchOnce(client, url, partPath, progress, follower, size, endedShort);
    // A server that sends too much is not asked again: no attempt can mend that.
    if (!last || last.is(kinds::hash)) break;
    if (n < kAttempts) sleep(std::chrono::seconds(n * 2));
  }
  if (last.is(kinds::hash)) {
    follower.stop();
    files::remove(partPath);
    return last;
  }
  if (last) {
    follower.stop();
    files::remove(partPath);
    const Error& kind = last.isPathError() ? kinds::filesystem : kinds::network;
    return errorf("%w（下载试了 %d 次）: %v", kind, kAttempts, last);
  }

  auto digest = follower.finish();
  if (digest.err) {
    files::remove(partPath);
    return errorf("%w: %v", kinds::filesystem, digest.err);
  }
  if (digest.value != sha256) {
    files::remove(partPath);
    return kinds::hash;
  }
  if (Error err = files::rename(partPath, dest)) return errorf("%w: %v", kinds::filesystem, err);
  return {};
}

Result<std::string> fileSHA256(const std::string& path) {
  auto opened = files::File::open(path, files::File::Mode::read);
  if (opened.err) return {{}, opened.err};
  crypto::Sha256 h;
  auto buf = std::make_unique<char[]>(kBufferSize);
  for (;;) {
    auto got = opened.value.read(buf.get(), kBufferSize);
    if (got.err) return {{}, got.err};
    if (got.value == 0) break;
    h.update(buf.get(), got.value);
  }
  opened.value.close();
  auto d = h.finish();
  if (d.err) return {{}, d.err};
  return {crypto::hexLower(d.value), {}};
}

}  // namespace veko
