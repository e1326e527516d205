#include "uninstall.h"

#include <algorithm>

#include "config.h"
#include "errcodes.h"
#include "files.h"
#include "guard.h"
#include "paths.h"
#include "products.h"
#include "record.h"
#include "text.h"

namespace veko {
namespace {

constexpr const char* launcherExe = "VEKO-Launcher.exe";

// Sends every shortcut whose target lies strictly inside folder, and not inside a kept
// product's folder, to the recycle bin, records those sent and drops them from the map;
// failures stay and are passed over.
void recycleShortcutsInto(const std::string& folder, const std::vector<keptFolder>& keptProducts,
                          ShortcutMap& shortcuts, const uninstallOps& ops, uninstallResult& out) {
  for (auto it = shortcuts.begin(); it != shortcuts.end();) {
    bool kept = false;
    for (const keptFolder& k : keptProducts) kept = kept || files::sameOrInside(it->second, k.path);
    if (!kept && paths::isUnder(it->second, folder) && !ops.recycle(it->first)) {
      out.recycled.push_back(it->first);
      it = shortcuts.erase(it);
    } else {
      ++it;
    }
  }
}

std::string manualItem(const productTarget& t) { return trimUnicodeSpace(t.Key + " " + t.Dir); }

// The folders of the products that stay whatever happens: kept ones and those left to the
// user. Neither the launcher folder as a whole nor any folder around them may go.
std::vector<keptFolder> stayingProducts(const std::vector<productTarget>& targets, const std::set<std::string>& keep) {
  std::vector<keptFolder> out;
  for (const productTarget& t : targets) {
    if (t.Dir.empty() || !files::isAbsolute(t.Dir)) continue;
    if (keep.count(t.Key))
      out.push_back({t.Dir, "里面有要保留的产品 " + t.Key});
    else if (!t.Deletable)
      out.push_back({t.Dir, "里面有要手动删除的产品 " + t.Key});
  }
  return out;
}

// Takes back the verdict on the launcher folder where it holds a product that stays: the
// folder may not go as a whole, and an own entry that holds such a product is not offered.
void spareStayingProducts(const std::string& dir, const std::vector<keptFolder>& staying, uninstallResult& out) {
  if (!holdsKept(dir, staying)) return;
  out.whole = false;
  std::vector<std::string> own;
  for (const std::string& name : out.own)
    if (!holdsKept(paths::join({dir, name}), staying)) own.push_back(name);
  out.own = std::move(own);
}

}  // namespace

const std::map<std::string, std::string>& productExes() {
  static const std::map<std::string, std::string> exes = {
      {"VEKO(AI)", "VEKO.exe"},
      {"MOSS SIFTER", "MossTally.exe"},
  };
  return exes;
}

Result<uninstallResult> runUninstallPrepare(const std::string& dir, const std::set<std::string>& keep,
                                            const uninstallOps& ops) {
  Result<uninstallResult> r;
  uninstallResult& out = r.value;
  if (!paths::fileExists(paths::join({dir, launcherExe}))) return {{}, kinds::notlauncher};

  // A missing or damaged record is no reason to stop: what it yields is used as it is.
  setupRecord rec = readRecord(dir).value;
  std::vector<std::string> known = ops.knownDirsReal ? ops.knownDirsReal() : std::vector<std::string>{};
  removalPlanResult plan = removalPlan(dir, rec.Created, rec.Files, known);
  // Until the keep set and the products are applied, nothing that may hold a kept product
  // is offered: a run that stops before then offers the launcher's plain files alone.
  for (const std::string& name : plan.own)
    if (paths::fileExists(paths::join({dir, name}))) out.own.push_back(name);

  if (ops.isRunningIn(launcherExe, dir)) {
    r.err = errorf("%w：%s", kinds::running, launcherExe);
    return r;
  }

  auto data = files::readFile(paths::join({dir, "data", "config.json"}));
  if (data.err) {
    if (!data.err.isNotExist()) {
      r.err = errorf("读不了启动器配置，卸载已停止: %w", data.err);
      return r;
    }
    // Without a configuration there are no products: the verdict is whole.
    out.whole = plan.whole;
    out.own = plan.own;
    return r;
  }
  launcherConfig cfg;
  if (Error err = readJSON(data.value, cfg)) {
    r.err = errorf("%w，卸载已停止: %v", kinds::badconfig, err);
    return r;
  }

  // The error is not checked: an unknown downloads folder leaves the relative "VEKO".
  std::string fallback = ops.legacyAppsDir().value;
  std::vector<productTarget> targets = productTargets(cfg.InstallDir, cfg.Products, fallback);
  std::sort(targets.begin(), targets.end(),
            [](const productTarget& a, const productTarget& b) { return a.Key < b.Key; });
  std::vector<keptFolder> staying = stayingProducts(targets, keep);
  out.whole = plan.whole;
  out.own = plan.own;
  spareStayingProducts(dir, staying, out);

  // Every running check comes before the first removal.
  for (const productTarget& t : targets) {
    if (keep.count(t.Key) || t.Dir.empty()) continue;
    auto exe = productExes().find(paths::baseKey(t.Key));
    if (exe != productExes().end() && ops.isRunningIn(exe->second, t.Dir)) {
      r.err = errorf("%w：%s", kinds::running, exe->second);
      return r;
    }
  }

  auto desktop = desktopShortcutsOf(ops.desktopDir, ops.shortcutReader);
  if (desktop.err) out.manual.push_back(desktop.err.message());
  ShortcutMap& shortcuts = desktop.value;
  // Shortcuts into a kept product stay with it, also where it lies inside a removed folder.
  std::vector<keptFolder> kept;
  for (const productTarget& t : targets)
    if (keep.count(t.Key) && files::isAbsolute(t.Dir)) kept.push_back({t.Dir, {}});
  // A folder is recycled only when nothing that stays lies inside it: not the launcher, not
  // a kept product, not a product left in place; inner folders are decided first.
  staying.insert(staying.begin(), {dir, "里面有启动器的文件夹"});
  std::vector<std::string> dirs;
  for (const productTarget& t : targets) dirs.push_back(t.Dir);
  for (size_t i : innerFirst(dirs)) {
    const productTarget& t = targets[i];
    if (keep.count(t.Key)) continue;
    // A folder that is not absolute (no software folder and no downloads folder) would
    // only mean something against the working folder, which is not this program's to
    // judge: it is left to the user, never looked up or recycled.
    if (!t.Deletable || !files::isAbsolute(t.Dir)) {
      out.manual.push_back(manualItem(t));
      continue;
    }
    auto st = files::lstat(t.Dir);
    // Only a folder that is truly not there is passed over: one on a drive that is not ready
    // or gone, behind a network error or denied access may still hold the product.
    if (st.err && !files::isNotFound(st.err)) {
      out.manual.push_back(failedManualItem(manualItem(t), st.err));
      staying.push_back({t.Dir, "里面有要手动删除的产品 " + t.Key});
      continue;
    }
    if (st.err || !(st.value.isDir || st.value.isLink)) continue;
    // A link in the product folder's place leads somewhere else, which is not this
    // launcher's to remove: the user decides about it.
    if (st.value.isLink) {
      out.manual.push_back(manualItem(t));
      staying.push_back({t.Dir, "里面有要手动删除的产品 " + t.Key});
      continue;
    }
    if (const keptFolder* k = holdsKept(t.Dir, staying)) {
      out.manual.push_back(keptManualItem(manualItem(t), *k));
      staying.push_back({t.Dir, "里面有要手动删除的产品 " + t.Key});
      continue;
    }
    if (Error err = ops.recycle(t.Dir)) {
      // Without a recycle bin nothing was removed: the user decides, and the rest goes on.
      if (err.is(noRecycleBin)) {
        out.manual.push_back(failedManualItem(manualItem(t), err));
        staying.push_back({t.Dir, "里面有要手动删除的产品 " + t.Key});
        continue;
      }
      r.err = err;
      return r;
    }
    out.recycled.push_back(t.Dir);
    recycleShortcutsInto(t.Dir, kept, shortcuts, ops, out);
  }
  recycleShortcutsInto(dir, kept, shortcuts, ops, out);
  return r;
}

}  // namespace veko
