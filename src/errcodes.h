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

// The kinds with their codes, in lookup order.
const std::vector<std::pair<Error, std::string>>& errorCodes();

// The code of the first row of errorCodes() whose kind is on err's chain; "unknown" if none.
std::string codeFor(const Error& err);

}  // namespace veko
