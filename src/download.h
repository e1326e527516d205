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
// (above 0): a server that announces or sends more is cut off at once with hash, so it cannot
// fill the disk. A 416 answer to a resume counts as "complete" only when the side file holds
// size bytes; short of that the side file is deleted and the next attempt starts afresh. On
// failure dest is untouched and the error carries network, filesystem or hash; the side file
// is deleted, except when only the final rename failed.
Error downloadVerified(http::Client& client, const std::string& url, const std::string& sha256, int64_t size,
                       const std::string& dest, const downloadProgress& progress);
Error downloadVerified(http::Client& client, const std::string& url, const std::string& sha256, int64_t size,
                       const std::string& dest, const downloadProgress& progress, const sleepFunc& sleep);

// The SHA-256 of the file's whole content as 64 lower-case hex digits.
Result<std::string> fileSHA256(const std::string& path);

}  // namespace veko
