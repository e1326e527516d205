// The products the launcher's configuration counts as installed, with their folders, and
// the listing that the products command reports.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "config.h"
#include "error.h"

namespace veko {

// One installed product and its folder.
struct productTarget {
  std::string Key;         // the product key exactly as the configuration writes it
  std::string Dir;         // the product's folder; empty when no folder name is known
  bool Deletable = false;  // Dir carries the product's own folder name, not directly in a drive root
};

// The installed products (a given installedVer, even empty, or an own installDir) with their
// folders: the entry's own installDir, else installDir (or fallback when that is empty)
// joined with the product's folder name. Touches no file; the order is that of the keys.
std::vector<productTarget> productTargets(const std::string& installDir,
                                          const std::map<std::string, productState>& products,
                                          const std::string& fallback);

// The "product=KEY|LABEL" lines of the launcher folder dir, sorted by bytes: one for each
// product whose folder exists and is absolute (a folder that would depend on the working
// folder is left out). No config.json gives no lines; a read error comes back unchanged and
// a configuration that cannot be decoded fails as "读不懂启动器配置: %w".
Result<std::vector<std::string>> listProducts(const std::string& dir);

}  // namespace veko
