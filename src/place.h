// Moving an unpacked package's files into the launcher folder, with each displaced file kept
// in a backup folder so that a failed placement can be undone.
#pragma once

#include <string>
#include <vector>

#include "error.h"

namespace veko {

// Moves staging\<name> to dst\<name> for each name ("/"-separated package names) in order,
// first moving whatever stood at the target to backup\<name>. Only renames are used, so all
// three folders must lie on one volume. On failure every file placed by this call is removed
// again and its old file moved back, last placed first, and the error is kinds::filesystem
// ("%w: %v", or "%w: 放不进 %s（可能被占用）: %v" naming the file); folders created for the
// targets stay.
Error placeFiles(const std::string& staging, const std::string& backup, const std::string& dst,
                 const std::vector<std::string>& names);

}  // namespace veko
