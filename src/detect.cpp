#include "detect.h"

#include <algorithm>

#include "casefold.h"
#include "files.h"
#include "install.h"
#include "paths.h"

namespace veko {
namespace {

// Folders four levels below the downloads folder are not entered: a launcher sits near the
// top of where a browser or an unpacker puts it, and a deeper walk costs too much.
constexpr size_t kMaxDepth = 4;

size_t backslashes(const std::string& p) { return static_cast<size_t>(std::count(p.begin(), p.end(), '\\')); }

void addFolder(std::vector<std::string>& out, const std::string& folder) {
  for (const std::string& f : out)
    if (files::relate(f, folder) == files::Relation::same) return;
  out.push_back(folder);
}

}  // namespace

std::vector<std::string> detectOldLaunchers(const std::string& downloadsDir,
                                            const std::vector<std::string>& runningExePaths) {
  std::vector<std::string> out;
  if (!downloadsDir.empty()) {
    // Walking the cleaned path makes every path the walk builds clean as well, so that
    // counting separators measures depth.
    const std::string root = paths::clean(downloadsDir);
    const size_t base = backslashes(root);
    files::walk(root, [&](const std::string& path, const files::Info& info, const Error& err) {
      // A link leads elsewhere: it is neither entered nor a find, whatever its name.
      if (err || info.isLink) return files::WalkAction::next;
      if (info.isDir) {
        if (backslashes(path) - base >= kMaxDepth) return files::WalkAction::skipDir;
        // The helper's own temporary folder, by its exact name only.
        if (paths::lastElement(path) == ".setup-tmp") return files::WalkAction::skipDir;
        return files::WalkAction::next;
      }
      if (equalFold(paths::lastElement(path), kLauncherExe)) addFolder(out, paths::parent(path));
      return files::WalkAction::next;
    });
  }
  for (const std::string& exe : runningExePaths) {
    if (!exe.empty() && paths::fileExists(exe)) addFolder(out, paths::parent(exe));
  }
  return out;
}

}  // namespace veko
