#include "config.h"

#include "errcodes.h"
#include "text.h"

namespace veko {

const json::Fields<productState>& productState::jsonFields() {
  static const json::Fields<productState> f{"productState",
                                            {json::field("installedVer", &productState::InstalledVer),
                                             json::field("installDir", &productState::InstallDir),
                                             json::field("pkgTitle", &productState::PkgTitle)}};
  return f;
}

const json::Fields<launcherConfig>& launcherConfig::jsonFields() {
  static const json::Fields<launcherConfig> f{"launcherConfig",
                                              {json::field("installDir", &launcherConfig::InstallDir),
                                               json::field("products", &launcherConfig::Products)}};
  return f;
}

namespace {

// The compact text of the members, refused with kinds::badconfig when its indented form would
// pass kMaxConfigBytes: deep nesting costs two blanks per level on every line, so a small file
// could otherwise come back many times its size.
Result<std::string> boundedCompact(const configMembers& members) {
  auto compact = json::rawObject(members);
  if (compact.err) return compact;
  size_t size = json::indentedSize(compact.value);
  if (size > kMaxConfigBytes)
    return {{}, errorf("%w: 改写后会有 %d 字节，超过 64 MiB", kinds::badconfig, size)};
  return compact;
}

}  // namespace

Result<configMembers> parseConfig(std::string_view data) {
  auto parsed = json::parse(json::dropBom(data));
  if (parsed.err) return {{}, errorf("%w: %v", kinds::badconfig, parsed.err)};
  auto members = json::rawMembers(parsed.value);
  if (members.err) return {{}, errorf("%w: %v", kinds::badconfig, members.err)};
  configMembers out = members.value.value_or(configMembers{});
  // Refused here already, so that a caller learns it before it writes anything.
  if (auto bounded = boundedCompact(out); bounded.err) return {{}, bounded.err};
  return {std::move(out), {}};
}

Result<std::string> dumpConfig(const configMembers& members) {
  auto compact = boundedCompact(members);
  if (compact.err) return compact;
  return {json::indent(compact.value), {}};
}

namespace {

// Product key -> the entry's members; an entry that is null has no map.
using productEntries = std::map<std::string, std::optional<json::RawMembers>>;

// Reads the raw products member as an object of objects (or null: no entries at all).
Result<std::optional<productEntries>> readProducts(std::string_view raw) {
  auto parsed = json::parse(raw);
  if (parsed.err) return {{}, parsed.err};
  auto top = json::rawMembers(parsed.value);
  if (top.err) return {{}, top.err};
  if (!top.value) return {std::nullopt, {}};
  productEntries entries;
  for (const auto& [key, entryRaw] : *top.value) {
    auto entry = json::parse(entryRaw);
    auto fields = json::rawMembers(entry.value);
    if (fields.err) {
      json::Reader r;  // the same wording as a typed reading, naming the product
      r.enter(key);
      r.mismatch(entry.value, "object");
      return {{}, r.error()};
    }
    entries[key] = std::move(fields.value);
  }
  return {std::move(entries), {}};
}

Result<std::string> writeProducts(const std::optional<productEntries>& products) {
  if (!products) return {"null", {}};
  std::string out = "{";
  for (const auto& [key, entry] : *products) {
    if (out.size() > 1) out += ',';
    out += json::quoteString(key);
    out += ':';
    if (!entry) {
      out += "null";
      continue;
    }
    auto obj = json::rawObject(*entry);
    if (obj.err) return obj;
    out += obj.value;
  }
  out += '}';
  return {std::move(out), {}};
}

}  // namespace

Result<std::string> migrateConfig(std::string_view data, const std::string& installDir,
                                  const std::map<std::string, std::string>& moved,
                                  const std::map<std::string, std::string>& kept) {
  auto parsed = parseConfig(data);
  if (parsed.err) return {{}, parsed.err};
  configMembers members = std::move(parsed.value);
  members["installDir"] = json::quoteString(installDir);

  auto it = members.find("products");
  if (it != members.end() && (!moved.empty() || !kept.empty())) {
    auto products = readProducts(it->second);
    if (products.err) return {{}, errorf("配置里的产品记录读不懂: %w", products.err)};
    if (products.value) {
      productEntries& entries = *products.value;
      for (const auto& [key, unused] : moved) {
        auto e = entries.find(key);
        if (e != entries.end() && e->second) e->second->erase("installDir");
      }
      for (const auto& [key, dir] : kept) {
        auto e = entries.find(key);
        if (e != entries.end() && e->second) (*e->second)["installDir"] = json::quoteString(dir);
      }
    }
    auto written = writeProducts(products.value);
    if (written.err) return written;
    it->second = std::move(written.value);
  }
  return dumpConfig(members);
}

}  // namespace veko
