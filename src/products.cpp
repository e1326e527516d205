#include "products.h"

#include <algorithm>

#include "casefold.h"
#include "errcodes.h"
#include "files.h"
#include "paths.h"
#include "sys/winapi.h"
#include "text.h"

namespace veko {
namespace {

// The label the setup program shows for a product.
std::string displayLabel(const std::string& key, const productState& p) {
  if (p.PkgTitle.empty()) return key;
  return paths::baseKey(key) + "（" + p.PkgTitle + "）";
}

}  // namespace

std::vector<productTarget> productTargets(const std::string& installDir,
                                          const std::map<std::string, productState>& products,
                                          const std::string& fallback) {
  const std::string& base = installDir.empty() ? fallback : installDir;
  std::vector<productTarget> out;
  for (const auto& [key, p] : products) {
    if (!p.InstalledVer && p.InstallDir.empty()) continue;
    std::string sub = paths::subDirOf(key);
    if (sub.empty()) {
      out.push_back({key, "", false});
      continue;
    }
    std::string dir = p.InstallDir.empty() ? paths::join({base, sub}) : p.InstallDir;
    // Only a drive root as parent forbids it; a parent the root check refuses for another
    // reason (relative, protected, odd characters) does not. Judged on the folder Windows
    // resolves: E:\3406\ and \\?\E:\3406 sit in the drive root as E:\3406 does.
    std::string canonical = paths::canonicalForm(dir);
    bool deletable = equalFold(paths::lastElement(canonical), sub) &&
                     !paths::checkInstallRoot(paths::parent(canonical)).is(kinds::driveroot);
    out.push_back({key, dir, deletable});
  }
  return out;
}

Result<std::vector<std::string>> listProducts(const std::string& dir) {
  auto data = files::readFile(paths::join({dir, "data", "config.json"}));
  if (data.err) {
    if (data.err.isNotExist()) return {};
    return {{}, data.err};
  }
  launcherConfig cfg;
  if (Error err = readJSON(data.value, cfg)) return {{}, errorf("读不懂启动器配置: %w", err)};
  // An unknown downloads folder leaves the relative fallback "VEKO"; folders built on it
  // are dropped below rather than looked up in the working folder.
  std::string fallback = paths::join({sys::downloadsDir().value, "VEKO"});
  std::vector<std::string> lines;
  for (const productTarget& t : productTargets(cfg.InstallDir, cfg.Products, fallback)) {
    if (t.Dir.empty() || !files::isAbsolute(t.Dir) || !paths::dirExists(t.Dir)) continue;
    lines.push_back("product=" + t.Key + "|" + displayLabel(t.Key, cfg.Products.at(t.Key)));
  }
  std::sort(lines.begin(), lines.end());
  return {lines, {}};
}

}  // namespace veko
