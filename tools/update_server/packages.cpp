/*
 * Turns versions into file paths and file names into versions, and picks the file to offer.
 * parseVersion is the gate in both directions: packagePath builds a path only from text it
 * accepts, so no slash can enter through the version, and newestPackage skips names it rejects.
 * The folder is listed on each call and nothing is kept in between.
 */
#include "packages.h"

#include "files.h"

namespace veko::updateserver {
namespace {

constexpr std::string_view kPrefix = "VEKO-Launcher-";
constexpr std::string_view kSuffix = ".zip";

}  // namespace

std::optional<std::array<int, 3>> parseVersion(std::string_view v) {
  std::array<int, 3> out{};
  size_t i = 0;
  for (int g = 0; g < 3; ++g) {
    if (g > 0) {
      if (i >= v.size() || v[i] != '.') return std::nullopt;
      ++i;
    }
    // At most three digits are taken per group, so in "1234.0.0" the 4 stands where a dot must be
    // and the text is refused.
    size_t start = i;
    int n = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9' && i - start < 3) n = n * 10 + (v[i++] - '0');
    if (i == start) return std::nullopt;
    out[g] = n;
  }
  if (i != v.size()) return std::nullopt;
  return out;
}

std::optional<std::string> packagePath(const std::string& dir, std::string_view v) {
  if (!parseVersion(v)) return std::nullopt;
  return dir + "/" + std::string(kPrefix) + std::string(v) + std::string(kSuffix);
}

Result<std::optional<Package>> newestPackage(const std::string& dir) {
  auto list = files::listDir(dir);
  if (list.err) return {{}, list.err};
  std::optional<Package> best;
  std::array<int, 3> bestVersion{};
  for (const files::Entry& e : list.value) {
    std::string_view name = e.name;
    if (!e.info.isRegular || name.size() <= kPrefix.size() + kSuffix.size() ||
        name.substr(0, kPrefix.size()) != kPrefix || name.substr(name.size() - kSuffix.size()) != kSuffix)
      continue;
    std::string_view v = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    auto parsed = parseVersion(v);
    // Arrays compare group by group as numbers; of equal versions such as 1.2.0 and 1.02.0 the
    // first listed stays.
    if (!parsed || (best && *parsed <= bestVersion)) continue;
    bestVersion = *parsed;
    best = Package{std::string(v), dir + "/" + e.name, e.info.size};
  }
  return {best, {}};
}

}  // namespace veko::updateserver
