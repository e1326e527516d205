// The resumable, verified package download: the body goes into a ".part" side file beside
// the destination, attempts resume from the side file's size, and only a file whose SHA-256
// matches the signed digest is renamed to the destination.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "error.h"
#include "http.h"

namespace veko {

// Told the bytes received so far and the expected total (offset − 1 when the server
// announces no length). Called on the download's thread; must return quickly.
using downloadProgress = std::function<void(int64_t done, int64_t total)>;
// The pause between attempts; tests pass one that only records.
using sleepFunc = std::function<void(std::chrono::seconds)>;

// Fetches url into dest + ".part" in up to five attempts (pauses of 2, 4, 6 and 8 s), then
// renames it to dest if its SHA-256 is sha256. size is the package's length from the manifest
// (at least 0): a server that announces or sends more is cut off at once with hash, so it
// cannot fill the disk. On
// failure dest is untouched and the error carries network, filesystem or hash; the side file
// is deleted, except when only the final rename failed.
Error downloadVerified(http::Client& client, const std::string& url, const std::string& sha256, int64_t size,
                       const std::string& dest, const downloadProgress& progress);
Error downloadVerified(http::Client& client, const std::string& url, const std::string& sha256, int64_t size,
                       const std::string& dest, const downloadProgress& progress, const sleepFunc& sleep);

// One attempt: asks for the bytes from the side file's size onward and appends them (206),
// rewrites the side file (200) or takes it as complete (416). downloadVerified takes a 416
// as complete only when the side file holds the whole announced size; otherwise it deletes
// the side file and fails the attempt, so the next one starts from the first byte. Returns the underlying error
// unchanged; a status other than these is "服务器返回 HTTP %d" without a kind.
Error fetchInto(http::Client& client, const std::string& url, const std::string& partPath,
                const downloadProgress& progress);

// The SHA-256 of the file's whole content as 64 lower-case hex digits.
Result<std::string> fileSHA256(const std::string& path);

}  // namespace veko
