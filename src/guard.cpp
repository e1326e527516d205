#include "guard.h"

#include <regex>
#include <set>

#include "casefold.h"
#include "errcodes.h"
#include "files.h"
#include "paths.h"

namespace veko {

const std::vector<std::string>& ownNames() {
  static const std::vector<std::string> names = {
      "VEKO-Launcher.exe", "data", "logs", ".setup-tmp", "unins000.exe", "unins000.dat", "veko-setup-helper.exe"};
  return names;
}

bool isUninstallerName(std::string_view name) {
  // Case is ignored by folding the name first: that also lets the long s (U+017F) stand for
  // "s", as a case-insensitive match by Unicode rules does.
  static const std::regex pattern{"^unins[0-9]{3}[.](exe|dat|msg)$"};
  return std::regex_match(foldCase(name), pattern);
}

namespace {

// True when the entry is a link or a folder that holds one. The setup program removes what it
// is told is the launcher's as a whole, and a remover that goes through a link (or a
// junction) would empty the user's folder at its other end: such an entry is not the
// launcher's to give away. A part of the tree that cannot be looked at may hold one too.
bool holdsLink(const std::string& path, const files::Info& info) {
  if (info.isLink) return true;
  if (!info.isDir) return false;
  bool found = false;
  files::walk(path, [&](const std::string&, const files::Info& i, const Error& err) {
    found = found || i.isLink || err;
    return found ? files::WalkAction::stop : files::WalkAction::next;
  });
  return found;
}

// True when dir may not go as a whole: by its name or by where the file system finds it,
// it is a root or a drive root, or is or holds a known folder. A link, a junction or a
// drive letter can give the desktop the name of a launcher folder.
bool unsafeDir(const std::string& dir, const std::vector<std::string>& known) {
  if (paths::unsafeLauncherDir(dir, known)) return true;
  auto place = files::locate(dir);
  if (place.err || paths::unsafeLauncherDir(place.value.path, {})) return true;
  for (const std::string& k : known)
    if (!k.empty() && files::sameOrInside(k, dir)) return true;
  return false;
}

}  // namespace

removalPlanResult removalPlan(const std::string& dir, bool created, const std::vector<std::string>& recorded,
                              const std::vector<std::string>& known) {
  // Names are compared by their identity: "Data." and "data" are one entry to Windows.
  std::set<std::string> ownKeys;
  for (const std::string& n : recorded) ownKeys.insert(paths::identity(n));
  for (const std::string& n : ownNames()) ownKeys.insert(paths::identity(n));

  removalPlanResult out;
  auto entries = files::listDir(dir);
  if (entries.err) return out;
  bool foreign = false, linked = false;
  for (const files::Entry& e : entries.value) {
    std::string key = paths::identity(e.name);
    bool ownName = ownKeys.count(key) || isUninstallerName(key);
    // A foreign entry is looked into only when the folder may still go as a whole.
    bool link = (ownName || created) && holdsLink(paths::join({dir, e.name}), e.info);
    linked = linked || link;
    if (ownName && !link)
      out.own.push_back(e.name);
    else
      foreign = true;
    if (ownName && link) out.linked.push_back(e.name);
  }
  out.whole = !linked && (created || !foreign) && !unsafeDir(dir, known);
  return out;
}

const keptFolder* holdsKept(const std::string& dir, const std::vector<keptFolder>& kept) {
  // By text, and by where the folders really are: a kept folder named through a link, a
  // junction or another drive letter into dir would otherwise go to the recycle bin with it.
  for (const keptFolder& k : kept)
    if (!k.path.empty() && files::sameOrInside(k.path, dir)) return &k;
  return nullptr;
}

std::string keptManualItem(const std::string& item, const keptFolder& kept) {
  return item + "（" + kept.why + "，请手动处理）";
}

std::string failedManualItem(const std::string& item, const Error& err) {
  if (err.is(tooLongForRecycleBin)) return keptManualItem(item, {"", "路径太长，回收站放不下"});
  if (err.is(noRecycleBin)) return keptManualItem(item, {"", "所在的盘没有可用的回收站"});
  if (files::isBusy(err)) return keptManualItem(item, {"", "里面有文件正被别的程序占用"});
  if (err.isPathError() && !files::isNotFound(err))
    return keptManualItem(item, {"", "出错了：" + systemText(err.code())});
  return item;
}

std::vector<size_t> innerFirst(const std::vector<std::string>& dirs) {
  std::vector<size_t> order;
  std::vector<bool> placed(dirs.size(), false);
  while (order.size() < dirs.size()) {
    // Strict containment has no cycles, so some unplaced folder holds no other unplaced one.
    size_t next = 0;
    while (placed[next]) ++next;
    for (size_t i = next; i < dirs.size(); ++i) {
      if (placed[i]) continue;
      bool holdsUnplaced = false;
      for (size_t j = 0; j < dirs.size() && !holdsUnplaced; ++j)
        holdsUnplaced = !placed[j] && j != i && !dirs[i].empty() && paths::isUnder(dirs[j], dirs[i]);
      if (!holdsUnplaced) {
        next = i;
        break;
      }
    }
    placed[next] = true;
    order.push_back(next);
  }
  return order;
}

}  // namespace veko
