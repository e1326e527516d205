#include "install.h"

#include <cstdint>
#include <optional>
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

constexpr char kTmpName[] = ".setup-tmp";
// The backup folder's name once the placement it served completed: its old files are then
// superseded and never put back.
constexpr char kSuperseded[] = "superseded";
// Beside a backup folder that could not take that name: it says the same, and goes only
// after the backup has gone.
constexpr char kPlacedMark[] = "placed";

// Removes the temporary folder on every way out of the flow (removeOwnTmp).
class tmpGuard {
 public:
  explicit tmpGuard(std::string path) : path_(std::move(path)) {}
  ~tmpGuard() { removeOwnTmp(path_); }
  tmpGuard(const tmpGuard&) = delete;
  tmpGuard& operator=(const tmpGuard&) = delete;

 private:
  std::string path_;
};

// What dir lists under exactly the name ".setup-tmp" (names compared byte for byte, also
// where the file system ignores case): nothing when there is no such entry; an error when
// dir cannot be listed, which says nothing either way.
Result<std::optional<files::Info>> ownTmpEntry(const std::string& dir) {
  auto listed = files::listDir(dir);
  if (listed.err) return {std::nullopt, listed.err};
  for (const files::Entry& e : listed.value)
    if (e.name == kTmpName) return {e.info, {}};
  return {std::nullopt, {}};
}

// Whether the temporary folder tmp marks its backup as left by a placement that completed; an
// error when the mark's status cannot be read, which says nothing either way.
Result<bool> placementCompleted(const std::string& tmp) {
  auto st = files::lstat(paths::join({tmp, kPlacedMark}));
  if (st.err && !st.err.isNotExist()) return {false, st.err};
  return {!st.err, {}};
}

// Makes sure the old files a completed placement moved into backup never come back over the
// new ones: the folder takes another name, or, where it cannot (a file in it held open), the
// mark is written beside it. Where neither can be done the placement is undone (all old files
// put back: the old launcher whole) and the error given, as a run killed before this leaves it.
Error supersedeBackup(const std::string& tmp, const std::string& dir, const placeOps& ops) {
  std::string backup = paths::join({tmp, "backup"});
  if (files::lstat(backup).err.isNotExist()) return {};
  Error err = files::rename(backup, paths::join({tmp, kSuperseded}));
  if (err) err = files::writeFile(paths::join({tmp, kPlacedMark}), "");
  if (!err) return {};
  if (Error undone = restoreBackup(backup, dir, ops)) return undone;
  return errorf("%w: 记不下新文件已经放好，已经换回旧文件: %v", kinds::filesystem, err);
}

// The checks that come before any network traffic or progress report.
Error checkFolder(const isRunningInFunc& isRunningIn, const knownDirsFunc& knownDirsReal,
                  const installOptions& opts, bool& created, bool& backupToRestore) {
  // A placement cut short between moving the old program file aside and putting the new
  // one in its place leaves it in our backup folder, which still shows a launcher folder.
  bool exists = paths::fileExists(paths::join({opts.dir, kLauncherExe}));
  auto tmp = ownTmpEntry(opts.dir);
  // A listing that fails says nothing about an earlier run's backup; only a folder that is
  // not there, or a file in its place, has none.
  if (tmp.err && !tmp.err.isNotExist()) {
    auto st = files::lstat(opts.dir);
    if (st.err || st.value.isDir) return errorf("%w: %v", kinds::filesystem, tmp.err);
  }
  bool ownTmpThere = tmp.value && tmp.value->isDir && !tmp.value->isLink;
  auto completed = ownTmpThere ? placementCompleted(paths::join({opts.dir, kTmpName})) : Result<bool>{false, {}};
  if (completed.err) return errorf("%w: %v", kinds::filesystem, completed.err);
  backupToRestore = ownTmpThere && !completed.value;
  exists = exists || (backupToRestore && paths::fileExists(paths::join({opts.dir, kTmpName, "backup", kLauncherExe})));
  if (opts.repair) {
    if (!exists) return kinds::notlauncher;
    std::vector<std::string> known = knownDirsReal ? knownDirsReal() : std::vector<std::string>{};
    if (Error err = paths::unsafeLauncherDir(opts.dir, known)) return err;
  }
  created = !opts.repair && !exists && paths::dirEmptyOrMissing(opts.dir);
  // Our temporary folder only appears after these checks passed, so a folder that holds it
  // but no program file is one whose placement was cut short (power loss, a killed run):
  // installing again completes it instead of refusing the user's own half-installed launcher.
  bool interrupted = !exists && ownTmpThere;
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

Error removeOwnTmp(const std::string& path) {
  if (paths::lastElement(path) != kTmpName) return {};
  // Where the file system ignores case the name also leads into a folder of the user's.
  auto own = ownTmpEntry(paths::parent(path));
  if (own.err || !own.value) return own.err.isNotExist() ? Error{} : own.err;
  // A link or file in its place goes itself; nothing behind a link is looked at.
  if (own.value->isLink || !own.value->isDir) return files::removeAll(path);
  std::string backup = paths::join({path, "backup"});
  auto placed = placementCompleted(path);
  if (placed.err) return placed.err;
  // Old files not yet put back are the user's launcher: they stay for the next run. Those of
  // a completed placement go before the mark that says so, and a run cut short between the
  // two never puts them back over the new files.
  if (!placed.value && holdsFiles(backup)) {
    for (const files::Entry& e : files::listDir(path).value)
      if (e.name != "backup") files::removeAll(paths::join({path, e.name}));
    return Error::make(backup + " 里还有没放回的旧文件");
  }
  if (placed.value)
    if (Error err = files::removeAll(backup)) return err;
  return files::removeAll(path);
}

Result<std::vector<std::string>> runInstallNames(const serverCfg& server, http::Client& client,
                                                 const isRunningInFunc& isRunningIn,
                                                 const diskFreeBytesFunc& diskFreeBytes,
                                                 const knownDirsFunc& knownDirsReal,
                                                 const installOptions& opts) {
  progressFunc progress = opts.progress ? opts.progress : [](const std::string&, int64_t, int64_t) {};
  bool created = false, backupToRestore = false;
  if (Error err = checkFolder(isRunningIn, knownDirsReal, opts, created, backupToRestore)) return {{}, err};
  std::string tmp = paths::join({opts.dir, kTmpName});
  std::string backup = paths::join({tmp, "backup"});
  // Old files that an earlier run moved aside and could not put back (or was cut short
  // before it could) are the user's launcher: they go back before anything else happens.
  // Those of a placement that completed are superseded by the files it placed.
  if (backupToRestore)
    if (Error err = restoreBackup(backup, opts.dir, opts.place)) return {{}, err};

  progress("check", 0, 0);
  std::string_view key(reinterpret_cast<const char*>(server.PubKey.data()), server.PubKey.size());
  auto manifest = fetchManifest(server.Base, key, client);
  if (manifest.err) return {{}, manifest.err};
  const Manifest& m = manifest.value;
  if (Error err = checkDiskSpace(diskFreeBytes, opts.dir, m.Size)) return {{}, err};

  // Whatever an interrupted earlier run left goes; this run's placement needs an empty
  // backup folder, and a folder of the user's under the name is never written into.
  if (Error err = removeOwnTmp(tmp))
    return {{}, errorf("%w: 删不掉上次留下的临时文件夹: %v", kinds::filesystem, err)};
  if (!files::lstat(tmp).err)
    return {{}, errorf("%w: %s 已经存在，它不是本程序的临时文件夹（名字可能只差大小写），请把它改名或挪走",
                       kinds::filesystem, tmp)};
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
  if (Error err = placeFiles(staging, backup, opts.dir, placed, opts.place)) return {{}, err};
  if (Error err = supersedeBackup(tmp, opts.dir, opts.place)) return {{}, err};
  if (Error err = checkExtracted(opts.dir, placed)) return {{}, err};
  if (opts.beforeDataFix)
    if (Error err = opts.beforeDataFix()) return {{}, err};
  if (Error err = fixData(opts.dir, opts.apps, opts.repair, opts.reset)) return {{}, err};
  Error err = writeRecord(opts.dir, created, names.value);
  return {std::move(names.value), err};
}

}  // namespace veko
