// The error kinds that the setup program tells apart, their result codes, and the lookup
// of a code for any error chain.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "error.h"

namespace veko {
namespace kinds {
extern const Error badsig, replay, stale, norelease, badshape, hash, unsafezip, antivirus,
    driveroot, pathchars, notabs, protected_, notempty, notlauncher, launcherrunning, diskspace,
    running, network, badconfig, filesystem, recycle, unsafedir;
}  // namespace kinds

// Not a kind of its own: recycle's failure when the item's volume has no working recycle
// bin and nothing was removed. It wraps kinds::recycle (its code stays "recycle"); the flows
// tell it apart to leave the item to the user instead of stopping.
extern const Error noRecycleBin;
// noRecycleBin's case of an item whose path is longer than the recycle bin takes.
extern const Error tooLongForRecycleBin;

// The kinds with their codes, in lookup order.
const std::vector<std::pair<Error, std::string>>& errorCodes();

// The code of the first row of errorCodes() whose kind is on err's chain; "unknown" if none.
std::string codeFor(const Error& err);

}  // namespace veko
