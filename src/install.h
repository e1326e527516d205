// The install and repair flow: checks the launcher folder, fetches and verifies the current
// launcher package, places its files with backup and roll-back, fixes the data folder and
// writes the setup record. Everything temporary lives in <dir>\.setup-tmp, removed at the end.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "error.h"
#include "extract.h"
#include "http.h"
#include "place.h"
#include "server.h"
#include "status.h"

namespace veko {

// What the caller chooses for one install or repair.
struct installOptions {
  std::string dir;        // the launcher folder
  std::string apps;       // the software folder for a new configuration; empty for a repair
  bool repair = false;    // repair an existing launcher instead of installing
  bool reset = false;     // on a repair, also remove the appearance and self-update settings
  progressFunc progress;  // may be absent
  placeOps place;         // the file operations of placement and of restoring its backup
  // Runs once the program files are placed, before the data folder is touched; its error
  // ends the flow. May be absent.
  std::function<Error()> beforeDataFix;
};

// True when a process with this executable name runs from inside the folder, or from a
// place that cannot be read.
using isRunningInFunc = std::function<bool(const std::string& exe, const std::string& folder)>;
// The bytes free for the current user on the volume of path.
using diskFreeBytesFunc = std::function<Result<uint64_t>(const std::string& path)>;
// The user's well-known folders; an absent function counts as an empty list.
using knownDirsFunc = std::function<std::vector<std::string>()>;

// Installs or repairs the launcher in opts.dir from the package that server offers, reporting
// the stages "check", "download", "extract" and "place". Returns the package's file names (data
// entries included, package order) on success and also when only the setup record could not
// be written; otherwise no names and the failing step's error (notlauncher, unsafedir,
// notempty, launcherrunning, the update check's and download's kinds, diskspace, filesystem,
// the extraction's errors, antivirus, badconfig). Old files that an earlier run left in
// .setup-tmp\backup are put back first, and a failure to do so ends the call (filesystem)
// before anything else. The folder's .setup-tmp is gone afterwards however the call ends,
// except for a backup folder holding old files that a failed placement could not put back. isRunningIn and diskFreeBytes must be given; a failing free-space
// query skips the space check.
Result<std::vector<std::string>> runInstallNames(const serverCfg& server, http::Client& client,
                                                 const isRunningInFunc& isRunningIn,
                                                 const diskFreeBytesFunc& diskFreeBytes,
                                                 const knownDirsFunc& knownDirsReal,
                                                 const installOptions& opts);


// Removes the temporary folder at path, only when its parent lists it under exactly the name
// ".setup-tmp"; anything else is left alone. A backup folder in it that holds old files of a
// placement that did not complete stays (with nothing else). Gives the first failure.
Error removeOwnTmp(const std::string& path);

}  // namespace veko
