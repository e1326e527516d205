// Moving an unpacked package's files into the launcher folder, with each displaced file kept
// in a backup folder so that a failed placement can be undone, and putting back what such a
// backup folder still holds when an earlier run could not.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "error.h"
#include "files.h"

namespace veko {

// The file operations placement makes; tests replace them to make one step fail.
struct placeOps {
  // Renames, replacing an existing file at `to`.
  std::function<Error(const std::string& from, const std::string& to)> rename = files::rename;
  // Removes one file, one empty folder or one link.
  std::function<Error(const std::string& path)> remove = files::remove;
};

// Moves staging\<name> to dst\<name> for each name ("/"-separated package names) in order,
// first moving whatever stood at the target to backup\<name>. Only renames are used, so all
// three folders must lie on one volume. A target that cannot be moved aside is not touched:
// the call stops there. On failure every file placed by this call is removed again and its
// old file moved back, last placed first, and the error is kinds::filesystem ("%w: %v", or
// "%w: 放不进 %s（可能被占用）: %v" naming the file); folders created for the targets stay.
// An old file that cannot be moved back stays in backup, and the error names it and backup:
// that folder must then outlive the run (holdsFiles is true for it) for restoreBackup.
Error placeFiles(const std::string& staging, const std::string& backup, const std::string& dst,
                 const std::vector<std::string>& names, const placeOps& ops = {});

// Puts everything in backup back to its place in dst (backup\a\b.dll to dst\a\b.dll),
// replacing what a placement left there, and removes backup once it is empty of files. On
// failure the files not put back stay in backup and the error (kinds::filesystem) names them.
// A missing backup is no error.
Error restoreBackup(const std::string& backup, const std::string& dst, const placeOps& ops = {});

// True when the tree below folder holds anything but folders (files, links); false when it
// is missing or holds only empty folders.
bool holdsFiles(const std::string& folder);

}  // namespace veko
