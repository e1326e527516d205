/*
 * Copies a zip into the package folder, tries it out and only then gives it the name the server
 * looks for. publish() runs in a fixed order: check the version, copy under a hidden name, unpack
 * the copy as a test, link it into place, drop the hidden name. withdraw() renames a file out of
 * the offer, and describeOffer() reads back what is left. The folder holds the state; nothing is
 * kept in memory between calls.
 */
#include "publish.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "download.h"
#include "extract.h"
#include "files.h"
#include "packages.h"

namespace veko::updateserver {
namespace {


// Reads errno, so call it right after the failed call and before anything that may change errno.
Error systemError(const std::string& context) { return Error::make(context + ": " + std::strerror(errno)); }

// Copies from to a new file `to` (never replacing one) and flushes it to the disk; removes
// what it wrote on failure.
Error copyNewFile(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return systemError(from);
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  // The error is made before close(), which could change errno.
  if (out < 0) {
    Error err = systemError(to);
    ::close(in);
    return err;
  }
  Error err;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      err = systemError(from);
      break;
    }
    if (n == 0) break;
    // write() may take fewer bytes than asked, so it is repeated from where it stopped until the
    // block is out.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        err = systemError(to);
        break;
      }
      done += w;
    }
    if (err) break;
  }
  // Flushed here so that the data is on the disk before publish() creates the published name.
  if (!err && ::fsync(out) != 0) err = systemError(to);
  if (::close(out) != 0 && !err) err = systemError(to);
  ::close(in);
  if (err) ::unlink(to.c_str());
  return err;
}

std::string versionText(const std::array<int, 3>& v) {
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]);
}

}  // namespace

Error checkLauncherPackage(const std::string& zipPath, const std::string& tmpDir) {
  // mkdtemp() writes the unique name over the six X's in this string.
  std::string pattern = tmpDir + "/veko-publish-check-XXXXXX";
  if (!::mkdtemp(pattern.data())) return systemError(tmpDir);
  const std::string unpacked = pattern;
  auto names = safeExtract(zipPath, unpacked);
  Error removed = files::removeAll(unpacked);
  // The unpacking error is reported first, since it says why the package is refused; a failed
  // cleanup is reported only when the unpacking worked.
  if (names.err) return Error::wrap(names.err, "the helper would refuse this package: " + names.err.message());
  if (removed) return removed;
  if (checkLauncherOnTop(names.value))
    return Error::make("no " + std::string(kLauncherExe) +
                       " at the top of the package (a package whose files lie in a folder of their own "
                       "leaves no launcher); zip the launcher folder's contents, not the folder");
  return {};
}

Error publish(const PublishRequest& req) {
  auto version = parseVersion(req.version);
  // "1.02.0" would be a second file of 1.2.0.
  if (!version || versionText(*version) != req.version)
    return Error::make("--version needs X.Y.Z (numbers of one to three digits, no leading zeros): " + req.version);
  auto dir = files::stat(req.dir);
  if (dir.err || !dir.value.isDir) return Error::make(req.dir + ": not a folder");

  auto newest = newestPackage(req.dir);
  if (newest.err) return newest.err;
  // Versions compare as numbers, so 1.10.0 is above 1.9.9. The inner parse cannot fail, since
  // newestPackage returns only versions that parsed. An equal version passes here and is stopped
  // by link() below.
  if (newest.value && *parseVersion(newest.value->version) > *version && !req.allowDowngrade)
    return Error::make(req.version + " is lower than " + newest.value->version +
                       ", the newest published; helpers are offered the highest version, so " +
                       req.version + " would not be offered (--allow-downgrade to place it anyway)");
  const std::string target = *packagePath(req.dir, req.version);
  // The name the server reads starts with "VEKO-Launcher-"; a copy in progress must not.
  const std::string part = req.dir + "/.publishing-" + std::to_string(::getpid()) + "-VEKO-Launcher-" + req.version + ".zip";
  if (Error err = copyNewFile(req.package, part)) return err;
  // The copy is what gets checked, so what is published is what was checked.
  Error err = checkLauncherPackage(part, req.tmpDir);
  if (err) err = Error::wrap(err, req.package + ": " + err.message());
  // link() never replaces: a published file's digest is in replies already given out.
  if (!err && ::link(part.c_str(), target.c_str()) != 0)
    err = errno == EEXIST ? Error::make(target + ": " + req.version + " is published already; a published file never "
                                                 "changes (publish the new package as a new version)")
                          : systemError(target);
  ::unlink(part.c_str());
  // On success only the hidden name has gone; the file lives on under the target name.
  return err;
}

Error withdraw(const std::string& dir, const std::string& version) {
  auto path = packagePath(dir, version);
  if (!path) return Error::make("withdraw needs X.Y.Z (one to three digits each): " + version);
  // lstat() does not follow links, so a symbolic link is refused, as is a missing file.
  auto st = files::lstat(*path);
  if (st.err || !st.value.isRegular) return Error::make(*path + ": no published package of " + version);
  // The new name no longer ends in .zip, so newestPackage passes over it.
  return files::rename(*path, *path + ".withdrawn");
}

Result<std::string> describeOffer(const std::string& dir) {
  auto newest = newestPackage(dir);
  if (newest.err) return {{}, newest.err};
  if (!newest.value) return {"no package (has_update false)", {}};
  auto digest = fileSHA256(newest.value->path);
  if (digest.err) return {{}, digest.err};
  return {"version " + newest.value->version + ", " + std::to_string(newest.value->size) + " bytes, sha256 " +
              digest.value,
          {}};
}

}  // namespace veko::updateserver
