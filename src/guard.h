// What belongs to the launcher in its folder, and whether the folder may go as a whole: the
// decisions taken before an uninstall or a migration removes anything.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace veko {

// The entry names that always belong to a launcher folder, in their fixed order.
const std::vector<std::string>& ownNames();

// True when name is an uninstaller file of any numbered installation: "unins", exactly three
// digits, "." and exe, dat or msg, letter case ignored (the pattern
// (?i)^unins[0-9]{3}[.](exe|dat|msg)$).
bool isUninstallerName(std::string_view name);

// The verdict on a launcher folder.
struct removalPlanResult {
  bool whole = false;            // the whole folder may be removed
  std::vector<std::string> own;  // the launcher's own entries, spelled and ordered as listed
};

// Judges the launcher folder dir. An entry is own when its name, ignoring case, is one of
// ownNames or recorded, or is an uninstaller name. whole holds when unsafeLauncherDir finds
// nothing wrong (against known) and either created is set or no entry is foreign. A folder
// that cannot be listed gives whole false and no own entries.
removalPlanResult removalPlan(const std::string& dir, bool created, const std::vector<std::string>& recorded,
                              const std::vector<std::string>& known);

}  // namespace veko
