#include "install.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include "check.h"
#include "datafix.h"
#include "download.h"
#include "errcodes.h"
#include "extract.h"
#include "files.h"
#include "paths.h"
#include "place.h"
#include "record.h"
#include "text.h"

namespace veko {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Removes the temporary folder on every way out of the flow, all but its backup folder once
// that holds old files a failed placement could not put back.
class tmpGuard {
 public:
  explicit tmpGuard(std::string path) : path_(std::move(path)) {}
  ~tmpGuard() {
    if (!keepBackup_) {
      removeOwnTmp(path_);
      return;
    }
    for (const files::Entry& e : files::listDir(path_).value)
      if (e.name != "backup") files::removeAll(paths::join({path_, e.name}));
  }
  void keepBackup() { keepBackup_ = true; }
  tmpGuard(const tmpGuard&) = delete;
  tmpGuard& operator=(const tmpGuard&) = delete;

 private:
  std::string path_;
  bool keepBackup_ = false;
};

// Whether dir holds a folder named exactly ".setup-tmp" (names compared byte for byte, also
// where the file system ignores case).
bool holdsOwnTmp(const std::string& dir) {
  auto listed = files::listDir(dir);
  if (listed.err) return false;
  for (const files::Entry& e : listed.value)
    if (e.name == ".setup-tmp" && e.info.isDir) return true;
  return false;
}

// The checks that come before any network traffic or progress report.
Error checkFolder(const isRunningInFunc& isRunningIn, const knownDirsFunc& knownDirsReal,
                  const installOptions& opts, bool& created) {
  // A placement cut short between moving the old program file aside and putting the new
  // one in its place leaves it in our backup folder, which still shows a launcher folder.
  bool exists = paths::fileExists(paths::join({opts.dir, kLauncherExe})) ||
                (holdsOwnTmp(opts.dir) &&
                 paths::fileExists(paths::join({opts.dir, ".setup-tmp", "backup", kLauncherExe})));
  if (opts.repair) {
    if (!exists) return kinds::notlauncher;
    std::vector<std::string> known = knownDirsReal ? knownDirsReal() : std::vector<std::string>{};
    if (Error err = paths::unsafeLauncherDir(opts.dir, known)) return err;
  }
  created = !opts.repair && !exists && paths::dirEmptyOrMissing(opts.dir);
  // Our temporary folder only appears after these checks passed, so a folder that holds it
  // but no program file is one whose placement was cut short (power loss, a killed run):
  // installing again completes it instead of refusing the user's own half-installed launcher.
  bool interrupted = !exists && holdsOwnTmp(opts.dir);
  if (!opts.repair && !exists && !created && !interrupted) return kinds::notempty;
  if (isRunningIn(kLauncherExe, opts.dir)) return kinds::launcherrunning;
  return {};
}

// Room for the package, its unpacked copy and the displaced old files. The manifest's size
// is above 0; one too large to triple stays too large instead of wrapping to a small number.
uint64_t spaceNeeded(int64_t size) {
  uint64_t s = static_cast<uint64_t>(size);
  return s > UINT64_MAX / 3 ? UINT64_MAX : 3 * s;
}

Error checkDiskSpace(const diskFreeBytesFunc& diskFreeBytes, const std::string& dir, int64_t size) {
  if (!diskFreeBytes) return {};
  auto free = diskFreeBytes(dir);
  if (free.err) return {};
  uint64_t need = spaceNeeded(size);
  if (free.value < need) return errorf("%w：至少要 %d MB", kinds::diskspace, need / kMiB);
  return {};
}

}  // namespace

void removeOwnTmp(const std::string& path) {
  if (paths::lastElement(path) != ".setup-tmp") return;
  files::removeAll(path);
}

Result<std::vector<std::string>> runInstallNames(const serverCfg& server, http::Client& client,
                                                 const isRunningInFunc& isRunningIn,
                                                 const diskFreeBytesFunc& diskFreeBytes,
                                                 const knownDirsFunc& knownDirsReal,
                                                 const installOptions& opts) {
  progressFunc progress = opts.progress ? opts.progress : [](const std::string&, int64_t, int64_t) {};
  bool created = false;
  if (Error err = checkFolder(isRunningIn, knownDirsReal, opts, created)) return {{}, err};
  std::string tmp = paths::join({opts.dir, ".setup-tmp"});
  std::string backup = paths::join({tmp, "backup"});
  // Old files that an earlier run moved aside and could not put back (or was cut short
  // before it could) are the user's launcher: they go back before anything else happens.
  if (holdsOwnTmp(opts.dir))
    if (Error err = restoreBackup(backup, opts.dir, opts.place)) return {{}, err};

  progress("check", 0, 0);
  std::string_view key(reinterpret_cast<const char*>(server.PubKey.data()), server.PubKey.size());
  auto manifest = fetchManifest(server.Base, key, client);
  if (manifest.err) return {{}, manifest.err};
  const Manifest& m = manifest.value;
  if (Error err = checkDiskSpace(diskFreeBytes, opts.dir, m.Size)) return {{}, err};

  removeOwnTmp(tmp);  // whatever an interrupted earlier run left
  tmpGuard guard(tmp);
  if (Error err = files::mkdirAll(tmp)) return {{}, errorf("%w: %v", kinds::filesystem, err)};
  // A link in its place that could not be removed would have the download and the
  // unpacking write wherever it leads.
  if (files::lstat(tmp).value.isLink)
    return {{}, errorf("%w: %v", kinds::filesystem,
                       Error::make("mkdir " + tmp + ": a symbolic link or junction that cannot be removed is in the way"))};

  std::string pkg = paths::join({tmp, "pkg.zip"});
  if (Error err = downloadVerified(client, server.Base + m.URL, m.SHA256, m.Size, pkg,
                                   [&](int64_t done, int64_t total) { progress("download", done, total); }))
    return {{}, err};

  progress("extract", 0, 0);
  std::string staging = paths::join({tmp, "staging"});
  auto names = safeExtract(pkg, staging);
  if (names.err) return {{}, names.err};
  if (Error err = checkExtracted(staging, names.value)) return {{}, err};
  if (Error err = checkLauncherOnTop(names.value)) return {{}, err};

  progress("place", 0, 0);
  std::vector<std::string> placed = programFiles(names.value);
  if (Error err = placeFiles(staging, backup, opts.dir, placed, opts.place)) {
    if (holdsFiles(backup)) guard.keepBackup();
    return {{}, err};
  }
  if (Error err = checkExtracted(opts.dir, placed)) return {{}, err};
  if (opts.beforeDataFix)
    if (Error err = opts.beforeDataFix()) return {{}, err};
  if (Error err = fixData(opts.dir, opts.apps, opts.repair, opts.reset)) return {{}, err};
  Error err = writeRecord(opts.dir, created, names.value);
  return {std::move(names.value), err};
}

}  // namespace veko
