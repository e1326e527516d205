// Unpacking the launcher package into a staging folder, refusing names that would land
// outside it, and the questions later steps ask about the package's names. A package name
// is an entry's name with every "\" made "/".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "zipfile.h"

namespace veko {

// How many threads safeExtract writes entries on unless told otherwise: one per processor,
// at most 4.
unsigned extractWorkers();

// Writes every entry of the zip file below dest and returns the package names of the files
// written, in central directory order (folders not listed). Refuses the whole archive with
// kinds::unsafezip, before writing anything, when any entry's name is not a local path, has
// an element ending in "." or " ", lies in ".setup-tmp", or names the same file or folder as
// another entry ignoring case. After another failure, the error is the first failing
// entry's in archive order and what the entries before it wrote stays, as if they were
// written one by one (for a destination that holds nothing the archive names).
// Entries are written on up to `workers` threads at once, the calling one among them; all
// have ended when the call returns.
Result<std::vector<std::string>> safeExtract(const std::string& zipPath, const std::string& dest,
                                             unsigned workers = extractWorkers());

// Writes one file entry of the archive to target, creating its parent folders. Failures of
// the file system and of reading the entry (CRC-32, size, method) are returned unchanged;
// a partly written target may remain.
Error writeZipEntry(const zip::Archive& archive, const zip::Entry& entry, const std::string& target);

// No error when every named file exists below dir (links followed); otherwise
// kinds::antivirus naming the first missing name as given.
Error checkExtracted(const std::string& dir, const std::vector<std::string>& names);

// The launcher's program file, whose presence marks a launcher folder.
inline constexpr const char* kLauncherExe = "VEKO-Launcher.exe";

// True when the name lies in the package's data folder ("data" or below it, any case,
// after cleaning).
bool isDataEntry(std::string_view name);
// The names that are not data entries, in their order: the files that placement moves.
std::vector<std::string> programFiles(const std::vector<std::string>& names);
// Nothing (no error) when the package's program files put VEKO-Launcher.exe at the top of the
// launcher folder, names compared as Windows does. A package packed under a top folder of its
// own would install a launcher that cannot start and that repair no longer recognises; only
// its publisher can mend it, so the error is norelease.
Error checkLauncherOnTop(const std::vector<std::string>& names);

// The distinct top-level files and folders that the names occupy, data folder excluded, in
// order of first appearance and in the spelling of that appearance; names differing only
// in case count once.
std::vector<std::string> topLevelNames(const std::vector<std::string>& names);

}  // namespace veko
