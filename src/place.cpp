#include "place.h"

#include <algorithm>

#include "errcodes.h"
#include "log.h"
#include "paths.h"
#include "text.h"

namespace veko {
namespace {

// One placed file: its package name, where it went, and where its predecessor was moved
// (empty if none).
struct done {
  std::string name;
  std::string dst;
  std::string bak;
};

// The package name ("/"-separated) for a relative path of the launcher folder.
std::string packageName(std::string rel) {
  std::replace(rel.begin(), rel.end(), '\\', '/');
  return rel;
}

// The names for the user's text, separated by the ideographic comma.
std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : "、") + n;
  return out;
}

// Moves what was displaced from dst back from bak, over whatever stands at dst now. A rename
// cannot put a folder in a file's place, so only for a folder is dst removed and the rename
// tried again; a file's replacement stays in place when its old file cannot come back.
Error putBack(const std::string& bak, const std::string& dst, const placeOps& ops) {
  Error err = ops.rename(bak, dst);
  if (err && files::lstat(bak).value.isDir && !ops.remove(dst)) err = ops.rename(bak, dst);
  return err;
}

// Undoes the placements, last first: an old file goes back over its replacement, a file that
// had none is removed. Adds to left the names whose old file stays in the backup folder. A
// new file that cannot be removed is only logged: nothing of the user's was in its place, and
// the next placement replaces it.
void rollBack(const std::vector<done>& placed, const placeOps& ops, std::vector<std::string>& left) {
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    if (it->bak.empty()) {
      if (Error err = ops.remove(it->dst)) logf("撤回时删不掉新放的文件: %v", err);
    } else if (putBack(it->bak, it->dst, ops)) {
      left.push_back(it->name);
    }
  }
}

// Makes the folder and its missing ancestors, adding each one it made to `made`, outermost
// first, so that a roll-back can take them away again.
Error makeFolders(const std::string& dir, std::vector<std::string>& made) {
  std::vector<std::string> missing;
  for (std::string d = dir; files::lstat(d).err.isNotExist(); d = paths::parent(d)) {
    if (paths::parent(d) == d) break;
    missing.push_back(d);
  }
  Error err = files::mkdirAll(dir);
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    if (!files::lstat(*it).err) made.push_back(*it);
  return err;
}

}  // namespace

Error placeFiles(const std::string& staging, const std::string& backup, const std::string& dst,
                 const std::vector<std::string>& names, const placeOps& ops) {
  std::vector<done> placed;
  std::vector<std::string> made;  // folders of the launcher folder that placement made
  // Rolls back and returns cause, naming the old files that could not be put back (left
  // holds those of the file that failed); they stay in backup for the user or the next run.
  // The folders placement made go too, when empty: a fresh install's folder must be empty
  // again for the next run.
  auto fail = [&](const Error& cause, std::vector<std::string> left) {
    rollBack(placed, ops, left);
    for (auto it = made.rbegin(); it != made.rend(); ++it)
      if (Error err = ops.remove(*it)) logf("撤回时删不掉新建的文件夹: %v", err);
    if (left.empty()) return cause;
    std::reverse(left.begin(), left.end());
    return errorf("%w；有旧文件没能放回，留在 %s：%s（再运行一次安装或修复会先把它们放回）", cause, backup,
                  listed(left));
  };
  for (const std::string& name : names) {
    std::string rel = name;
    std::replace(rel.begin(), rel.end(), '/', '\\');
    std::string target = paths::join({dst, rel});
    if (Error err = makeFolders(paths::parent(target), made))
      return fail(errorf("%w: %v", kinds::filesystem, err), {});
    std::string bak;
    // A status that cannot be read says nothing about an old file: taken for missing, it
    // would be replaced without a backup.
    auto there = files::lstat(target);
    if (there.err && !there.err.isNotExist())
      return fail(errorf("%w: 放不进 %s: %v", kinds::filesystem, name, there.err), {});
    if (!there.err) {
      bak = paths::join({backup, rel});
      if (Error err = files::mkdirAll(paths::parent(bak))) return fail(errorf("%w: %v", kinds::filesystem, err), {});
      // The old file stays where it is unless it is safely aside: replacing it in place would
      // leave it nowhere to come back from.
      if (Error err = ops.rename(target, bak))
        return fail(errorf("%w: 放不进 %s（可能被占用）: %v", kinds::filesystem, name, err), {});
    }
    if (Error err = ops.rename(paths::join({staging, rel}), target)) {
      std::vector<std::string> left;
      if (!bak.empty() && putBack(bak, target, ops)) left.push_back(name);
      return fail(errorf("%w: 放不进 %s（可能被占用）: %v", kinds::filesystem, name, err), left);
    }
    placed.push_back({name, target, bak});
  }
  return {};
}

Error restoreBackup(const std::string& backup, const std::string& dst, const placeOps& ops) {
  std::vector<std::string> left;
  Error first;
  auto keep = [&](const std::string& rel, const Error& err) {
    left.push_back(packageName(rel));
    if (!first) first = err;
  };
  files::walk(backup, [&](const std::string& path, const files::Info& info, const Error& err) {
    if (path == backup) {
      if (err && !err.isNotExist()) keep(".", err);
      return err ? files::WalkAction::stop : files::WalkAction::next;
    }
    std::string rel = path.substr(backup.size());
    rel.erase(0, rel.find_first_not_of("\\/"));
    if (err) {  // a folder that cannot be listed
      keep(rel, err);
      return files::WalkAction::next;
    }
    std::string target = paths::join({dst, rel});
    auto there = files::lstat(target);
    // A folder that still stands in the launcher folder is filled back file by file; any
    // other folder goes back whole.
    if (info.isDir && !there.err && there.value.isDir) return files::WalkAction::next;
    Error moved = files::mkdirAll(paths::parent(target));
    if (!moved) moved = putBack(path, target, ops);
    if (moved) keep(rel, moved);
    return files::WalkAction::skipDir;
  });
  if (!left.empty())
    return errorf("%w: 旧文件还留在 %s，没能放回 %s（可能被占用）: %v", kinds::filesystem, backup, listed(left), first);
  files::removeAll(backup);  // only empty folders are left in it
  return {};
}

bool holdsFiles(const std::string& folder) {
  bool holds = false;
  files::walk(folder, [&](const std::string& path, const files::Info& info, const Error& err) {
    if (path == folder && err) {
      holds = !err.isNotExist();
    } else if (err || !info.isDir) {
      holds = true;  // a folder that cannot be listed may hold anything
    }
    return holds || (path == folder && err) ? files::WalkAction::stop : files::WalkAction::next;
  });
  return holds;
}

}  // namespace veko
