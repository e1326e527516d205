#include "place.h"

#include <algorithm>

#include "errcodes.h"
#include "files.h"
#include "paths.h"
#include "text.h"

namespace veko {
namespace {

// One placed file: where it went, and where its predecessor was moved (empty if none).
struct done {
  std::string dst;
  std::string bak;
};

// Undoes the placements, last first. Outcomes are not checked: only the failure that
// started the roll-back is reported.
void rollBack(const std::vector<done>& placed) {
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    files::remove(it->dst);
    if (!it->bak.empty()) files::rename(it->bak, it->dst);
  }
}

}  // namespace

Error placeFiles(const std::string& staging, const std::string& backup, const std::string& dst,
                 const std::vector<std::string>& names) {
  std::vector<done> placed;
  for (const std::string& name : names) {
    std::string rel = name;
    std::replace(rel.begin(), rel.end(), '/', '\\');
    std::string target = paths::join({dst, rel});
    if (Error err = files::mkdirAll(paths::parent(target))) {
      rollBack(placed);
      return errorf("%w: %v", kinds::filesystem, err);
    }
    std::string bak;
    if (!files::lstat(target).err) {
      bak = paths::join({backup, rel});
      // Not checked: a file that stays in the way is replaced or refused by the rename below,
      // which reports the failure.
      if (!files::mkdirAll(paths::parent(bak))) files::rename(target, bak);
    }
    if (Error err = files::rename(paths::join({staging, rel}), target)) {
      if (!bak.empty()) files::rename(bak, target);
      rollBack(placed);
      return errorf("%w: 放不进 %s（可能被占用）: %v", kinds::filesystem, name, err);
    }
    placed.push_back({target, bak});
  }
  return {};
}

}  // namespace veko
