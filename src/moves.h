// Moving and copying folders for the migration: a move is a rename where the file system
// allows it and a copy followed by the caller's removal operation where it does not (another
// drive). Nothing here reports progress or undoes a half-finished copy.
#pragma once

#include <functional>
#include <string>

#include "error.h"

namespace veko {

// Takes away a source that had to be copied; the migration passes the recycle bin.
using RemoveFunc = std::function<Error(const std::string& path)>;
// True for a path relative to the copied folder ("sub\\a.txt") that is to be left out.
using SkipFunc = std::function<bool(const std::string& rel)>;

// Ending of the folder beside dst in which moveDir copies before renaming it to dst.
inline constexpr const char* kPartSuffix = ".setup-part";

// Moves the folder src to dst, creating dst's parent first. A successful rename ends it, a
// rename that fails for another reason than another volume (files::isCrossVolume) fails the
// move with that error, src untouched; otherwise src is copied with copyTree into dst followed by kPartSuffix, src is handed to
// remove once, and the copy is renamed to dst. Whatever already stands at the side name is
// handed to clearPart first, and its failure ends the move with src untouched. On a copy
// failure src is untouched and the partial copy is removed, so dst only ever appears
// complete; when remove fails, both copies exist.
Error moveDir(const std::string& src, const std::string& dst, const RemoveFunc& clearPart, const RemoveFunc& remove);

// Copies the tree below src into dst in walk order (name order, depth first), creating dst
// and every folder, overwriting files of the same name and leaving other files at dst alone.
// Entries for which skip (when given) holds are not copied; a skipped folder is not created
// but still entered. A link (src itself included) is never followed: it stops the copy with
// an error that names it. Stops at the first error and returns it.
Error copyTree(const std::string& src, const std::string& dst, const SkipFunc& skip);

// Writes the bytes of the file src (links followed) to dst, made new (files::createNew: a
// file or a link standing there is removed first, never what a link leads to).
// Nothing else of src is carried over. A failed copy may leave a partial dst. Refuses,
// touching nothing, a dst that is src itself under another name (same files::fileId).
Error copyFile(const std::string& src, const std::string& dst);

}  // namespace veko
