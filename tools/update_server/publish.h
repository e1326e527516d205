// Publishing a launcher package into the server's package folder, and taking one back, so
// that a check never offers a package the helper would fail on, nor a file still being copied.
#pragma once

#include <string>

#include "error.h"

namespace veko::updateserver {

// No error when the helper would install the package: a zip it reads to the end (every
// entry's CRC-32 and size), every name one it accepts, and VEKO-Launcher.exe at its top.
// Checked by unpacking it with the helper's own code into a temporary folder under tmpDir,
// removed again on every way out. The message says why, without the package's path.
Error checkLauncherPackage(const std::string& zipPath, const std::string& tmpDir);

struct PublishRequest {
  std::string package;   // the zip to publish
  std::string version;   // X.Y.Z
  std::string dir;       // the package folder the server reads
  std::string tmpDir;    // where the check unpacks the package
  bool allowDowngrade = false;
};

// Places the package in dir as VEKO-Launcher-<version>.zip: copied under a name the server
// ignores, flushed to the disk, checked there (checkLauncherPackage) and linked into place, so
// a check sees either no file or the whole checked one. Never replaces a published file; a version lower than
// the newest in dir is refused unless allowDowngrade. On failure nothing is left in dir.
Error publish(const PublishRequest& req);

// Takes the package of a version out of the offer: renamed to
// VEKO-Launcher-<version>.zip.withdrawn in the same folder (replacing an earlier such file),
// which the server neither offers nor serves.
Error withdraw(const std::string& dir, const std::string& version);

// What the next check will answer from dir, as the publisher reads it: "version 1.6.0,
// 12345 bytes, sha256 <hex>", or "no package (has_update false)".
Result<std::string> describeOffer(const std::string& dir);

}  // namespace veko::updateserver
