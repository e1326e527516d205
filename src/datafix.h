// Repairing the launcher's data folder after its program files were placed: the launcher's
// copy of the server configuration, the reset of its appearance settings, and a first
// configuration naming the software folder.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "error.h"

namespace veko {

// The settings a reset removes from config.json, in the order they are removed.
inline constexpr std::string_view kResetSettings[] = {
    "palette", "theme", "lum", "bgImage", "bgKind", "bgDim", "customColors", "selfUpdateTries",
    "pendingSelfUpdate"};

// Fixes dir\data: creates the folder, replaces server.json unless it names the built-in
// server and key, removes the reset settings from config.json when reset is on, and creates
// config.json naming apps when it is missing on an install with apps given. A file is copied
// to "<file>.bak-setup-YYYYMMDD-hhmmss" (local time of the call; "-2", "-3", ... added when
// that name is taken, since a backup never replaces another) before it is replaced or
// reset. Fails with kinds::filesystem, or kinds::badconfig when config.json cannot be reset;
// the changes made before the failure stay.
Error fixData(const std::string& dir, const std::string& apps, bool repair, bool reset);
// The same with the local time that names the backups given by the caller.
Error fixData(const std::string& dir, const std::string& apps, bool repair, bool reset,
              const std::tm& now);

// The backup name suffix for a local time: ".bak-setup-" and YYYYMMDD-hhmmss.
std::string backupSuffix(const std::tm& now);
// path + suffix, or the first of its numbered variants ("-2", "-3", ...) that is still free.
// A name whose state cannot be read is not taken as free (the error), since it may hold a
// backup.
Result<std::string> freeBackupPath(const std::string& path, const std::string& suffix);

// The config.json text without the reset settings, rewritten by the writing rules (members
// sorted, indented). Fails with kinds::badconfig when data is not a configuration.
Result<std::string> resetSettings(std::string_view data);

// A configuration whose only member is installDir set to apps, by the writing rules.
std::string newInstallConfig(const std::string& apps);

}  // namespace veko
