// Finding older launcher installations: folders below the user's downloads folder that hold
// the launcher's program file, and the folders of launchers running right now.
#pragma once

#include <string>
#include <vector>

namespace veko {

// The folders that hold an older launcher: first those found by a walk of downloadsDir
// (skipped when empty) that enters folders up to three levels below it, never one named
// exactly ".setup-tmp", and follows no links; then the folders of those running
// executables that still exist. Each folder appears once (files::relate), spelled as first
// found. Unreadable folders are passed over; it never fails.
std::vector<std::string> detectOldLaunchers(const std::string& downloadsDir,
                                            const std::vector<std::string>& runningExePaths);

}  // namespace veko
