// The packages the reference server offers: files named VEKO-Launcher-X.Y.Z.zip in one folder.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "error.h"

namespace veko::updateserver {

struct Package {
  std::string version;  // X.Y.Z
  std::string path;
  uint64_t size = 0;
};

// The numbers of a version of one to three digits per group, X.Y.Z; nullopt for other texts.
std::optional<std::array<int, 3>> parseVersion(std::string_view v);

// The path of the package file for a version in dir; nullopt when v is not a version.
std::optional<std::string> packagePath(const std::string& dir, std::string_view v);

// The package with the highest version in dir; nullopt when there is none. Fails when the
// folder cannot be listed.
Result<std::optional<Package>> newestPackage(const std::string& dir);

}  // namespace veko::updateserver
