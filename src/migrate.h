// The migrate command: moves an older launcher installation under a new root folder. A fresh
// launcher is installed in <root>\Launcher, the old launcher's data is copied into it, the
// product folders move into <root>\Apps, the configuration is rewritten to match, desktop
// shortcuts are repointed and the old launcher goes to the recycle bin.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "error.h"
#include "http.h"
#include "install.h"
#include "server.h"
#include "shortcuts.h"
#include "status.h"

namespace veko {

// The operating-system operations the flow uses; the command front end fills them with the
// real services, tests with fakes. All must be set except knownDirsReal, whose absence
// counts as an empty list.
struct migrateOps {
  isRunningInFunc isRunningIn;
  diskFreeBytesFunc diskFreeBytes;  // passed on to the install
  knownDirsFunc knownDirsReal;
  // Sends one file or folder to the recycle bin.
  std::function<Error(const std::string& path)> recycle;
  FolderOp desktopDir;
  FolderOp downloadsDir;
  ShortcutReader shortcutReader;
  // Points the shortcut at the target, with the target's folder as working folder.
  std::function<Error(const std::string& lnk, const std::string& target)> writeShortcut;
};

// Migrates the launcher in oldDir under root. Returns the manual items ("KEY FOLDER", the
// key alone, or "旧启动器 PATH") gathered so far, also alongside an error. Every refusal
// (no launcher, a running launcher, an unreadable or invalid configuration, a root that
// check-root refuses, folders that overlap) comes before anything is written; afterwards
// the disk keeps whatever the steps done so far changed. Products and old entries that
// cannot be handled become manual items without failing the command.
Result<std::vector<std::string>> runMigrate(const serverCfg& server, http::Client& client,
                                            const std::string& oldDir, const progressFunc& progress,
                                            const std::string& root, const migrateOps& ops);

}  // namespace veko
