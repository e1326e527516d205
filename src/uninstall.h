// The uninstall-prepare command: after checking that the folder holds the launcher and that
// nothing runs from it, sends the products' folders and their desktop shortcuts to the
// recycle bin and tells the setup program what is left to remove.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "error.h"
#include "shortcuts.h"

namespace veko {

// The operating-system operations the flow uses; the command front end fills them with the
// real services, tests with fakes. All must be set except knownDirsReal, whose absence
// counts as an empty list.
struct uninstallOps {
  // True when a program with this executable name runs from inside the folder.
  std::function<bool(const std::string& exe, const std::string& folder)> isRunningIn;
  // Sends one file or folder to the recycle bin.
  std::function<Error(const std::string& path)> recycle;
  FolderOp desktopDir;
  // The downloads folder joined with "VEKO", where products without a software folder live.
  FolderOp legacyAppsDir;
  ShortcutReader shortcutReader;
  std::function<std::vector<std::string>()> knownDirsReal;
};

// What the flow did and what it leaves to the setup program and the user.
struct uninstallResult {
  std::vector<std::string> recycled;  // product folders and shortcuts, in the order sent
  std::vector<std::string> manual;    // "KEY FOLDER" (or the key alone) for removal by hand
  bool whole = false;                 // the launcher folder may be removed as a whole
  std::vector<std::string> own;       // the launcher's own entries in its folder
};

// Product title to the name of its executable, for the running test.
const std::map<std::string, std::string>& productExes();

// Prepares the uninstall of the launcher folder dir, leaving the products whose keys are in
// keep alone. The result is returned in the state it reached also alongside an error; every
// refusal (not a launcher folder, a program running, an unreadable configuration) comes
// before anything is sent to the recycle bin. A failed product folder stops the flow with
// recycle's error, except one whose drive has no recycle bin, which is left in place as a
// manual item with the reason, as is a folder that cannot be looked at (anything but "not
// found"); a failed shortcut is passed over.
Result<uninstallResult> runUninstallPrepare(const std::string& dir, const std::set<std::string>& keep,
                                            const uninstallOps& ops);

}  // namespace veko
