// The launcher's configuration document, data\config.json: a typed view of the members the
// program interprets, and a member view that keeps every member's raw text so that the
// document can be rewritten without losing what belongs to the launcher alone.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"
#include "json.h"

namespace veko {

// One entry of the configuration's products member.
struct productState {
  std::optional<std::string> InstalledVer;  // given (even empty) means installed
  std::string InstallDir;                   // the product's own folder; empty for the default
  std::string PkgTitle;
  static const json::Fields<productState>& jsonFields();
};

// The typed view of config.json.
struct launcherConfig {
  std::string InstallDir;                         // the software folder
  std::map<std::string, productState> Products;  // product key -> entry
  static const json::Fields<launcherConfig>& jsonFields();
};

// Member name (exact text) -> raw JSON text of that member's value, exactly as read.
using configMembers = std::map<std::string, std::string>;

// The most bytes a rewritten configuration may have.
inline constexpr size_t kMaxConfigBytes = size_t{64} << 20;

// The member view of a config.json text (a leading byte-order mark is dropped). A top-level
// null gives an empty map; anything that is not one JSON object, and an object whose rewrite
// by dumpConfig would pass kMaxConfigBytes, fails with kinds::badconfig as
// "读不懂启动器的配置文件: <the reason>".
Result<configMembers> parseConfig(std::string_view data);

// The document text of the members, top-level names in ascending byte order, by the writing
// rules (indented, no final line end). Fails when a raw value is not one JSON value, and with
// kinds::badconfig when the text would pass kMaxConfigBytes.
Result<std::string> dumpConfig(const configMembers& members);

// Decodes a JSON text (a leading byte-order mark is dropped) into target with the typed
// reading rules. Returns the reader's error unchanged; after a type mismatch target holds
// everything that could be read. Serves launcherConfig and the other records alike.
template <class T>
Error readJSON(std::string_view data, T& target) {
  return json::decode(json::dropBom(data), target);
}

// The configuration rewritten for a migration: installDir set to the given folder; when the
// document has a products member and moved or kept names anything, the products named in
// moved lose their own installDir and those named in kept get the given folder (entries that
// are missing or null are left alone). Fails with kinds::badconfig when data is not a
// configuration, and with "配置里的产品记录读不懂: ..." (no kind) when products is not an
// object of objects.
Result<std::string> migrateConfig(std::string_view data, const std::string& installDir,
                                  const std::map<std::string, std::string>& moved,
                                  const std::map<std::string, std::string>& kept);

}  // namespace veko
