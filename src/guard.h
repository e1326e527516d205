// What belongs to the launcher in its folder, and whether the folder may go as a whole: the
// decisions taken before an uninstall or a migration removes anything.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.h"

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
  // Entries with an own name that are left out of own because they are or hold a link.
  std::vector<std::string> linked;
};

// Judges the launcher folder dir. An entry is own when its name, ignoring case, is one of
// ownNames or recorded, or is an uninstaller name. whole holds when unsafeLauncherDir finds
// nothing wrong (against known), for dir as written and as the file system finds it (no
// known folder is dir or lies in it by files::sameOrInside), and either created is set or no
// entry is foreign. A folder that cannot be listed gives whole false and no own entries.
removalPlanResult removalPlan(const std::string& dir, bool created, const std::vector<std::string>& recorded,
                              const std::vector<std::string>& known);

// A folder that must outlive a removal, and the reason a folder holding it stays, for the
// user's list ("里面有启动器的文件夹").
struct keptFolder {
  std::string path;
  std::string why;
};

// The first kept folder that is dir itself or lies inside it, by its text or by the file
// system (files::sameOrInside); nullptr when none does.
const keptFolder* holdsKept(const std::string& dir, const std::vector<keptFolder>& kept);

// The manual item for a folder left in place because it holds a kept folder: the item as
// it would be reported anyway, followed by the reason in full-width brackets.
std::string keptManualItem(const std::string& item, const keptFolder& kept);

// The manual item for something left in place because moving, recycling or looking at it
// failed: the item followed, where the user can act on it, by the reason in the same
// brackets (no recycle bin on its drive, a file in it in use, the system's text for a path
// that failed otherwise: a drive not ready, access denied); the item alone otherwise.
std::string failedManualItem(const std::string& item, const Error& err);

// Positions in dirs, in their order except that a folder comes only after every other
// folder of the list that lies inside it, so that the decision on an inner folder is known
// before the folder around it is handled.
std::vector<size_t> innerFirst(const std::vector<std::string>& dirs);

}  // namespace veko
