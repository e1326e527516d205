#include "datafix.h"

#include <cstdio>

#include "clock.h"
#include "config.h"
#include "errcodes.h"
#include "files.h"
#include "json.h"
#include "paths.h"
#include "server.h"
#include "text.h"

namespace veko {
namespace {

Error writeOrFail(const std::string& path, std::string_view data) {
  if (Error err = files::replaceFile(path, data)) return errorf("%w: %v", kinds::filesystem, err);
  return {};
}

// Makes data\server.json the built-in configuration, keeping a differing readable copy.
Error fixServerJSON(const std::string& path, const std::string& suffix) {
  auto old = files::readFile(path);
  if (!old.err) {
    if (sameServer(old.value, builtinServerJSON)) return {};
    auto backup = freeBackupPath(path, suffix);
    if (backup.err) return errorf("%w: %v", kinds::filesystem, backup.err);
    if (Error err = writeOrFail(backup.value, old.value)) return err;
  }
  return writeOrFail(path, builtinServerJSON);
}

// Creates or resets data\config.json as the switches say; a file that cannot be read for
// another reason than its absence belongs to the launcher and is left alone.
Error fixConfigJSON(const std::string& path, const std::string& suffix, const std::string& apps,
                    bool repair, bool reset) {
  auto old = files::readFile(path);
  if (old.err) {
    if (!old.err.isNotExist() || repair || apps.empty()) return {};
    return writeOrFail(path, newInstallConfig(apps));
  }
  if (!reset) return {};
  auto fresh = resetSettings(old.value);
  if (fresh.err) return fresh.err;
  auto backup = freeBackupPath(path, suffix);
  Error err = backup.err ? backup.err : files::replaceFile(backup.value, old.value);
  if (err) return errorf("%w: 重置前备份失败，没有重置: %v", kinds::filesystem, err);
  return writeOrFail(path, fresh.value);
}

}  // namespace

// A backup never replaces an earlier one, or a reset run twice within one second would keep
// only the already-reset settings and lose the user's. One run per launcher folder at a time
// (the folder lock) keeps the name free until it is written.
Result<std::string> freeBackupPath(const std::string& path, const std::string& suffix) {
  std::string name = path + suffix;
  for (int n = 2;; ++n) {
    auto st = files::lstat(name);
    if (st.err) return {name, st.err.isNotExist() ? Error{} : st.err};
    name = path + suffix + "-" + std::to_string(n);
  }
}

std::string backupSuffix(const std::tm& now) {
  char buf[80];
  std::snprintf(buf, sizeof buf, ".bak-setup-%04d%02d%02d-%02d%02d%02d", now.tm_year + 1900,
                now.tm_mon + 1, now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec);
  return buf;
}

Error fixData(const std::string& dir, const std::string& apps, bool repair, bool reset) {
  return fixData(dir, apps, repair, reset, localNow());
}

Error fixData(const std::string& dir, const std::string& apps, bool repair, bool reset,
              const std::tm& now) {
  std::string data = paths::join({dir, "data"});
  if (Error err = files::mkdirAll(data)) return errorf("%w: %v", kinds::filesystem, err);
  std::string suffix = backupSuffix(now);
  if (Error err = fixServerJSON(paths::join({data, "server.json"}), suffix)) return err;
  return fixConfigJSON(paths::join({data, "config.json"}), suffix, apps, repair, reset);
}

Result<std::string> resetSettings(std::string_view data) {
  auto members = parseConfig(data);
  if (members.err) return {{}, members.err};
  for (std::string_view name : kResetSettings) members.value.erase(std::string(name));
  return dumpConfig(members.value);
}

std::string newInstallConfig(const std::string& apps) {
  return "{\n  \"installDir\": " + json::quoteString(apps) + "\n}";
}

}  // namespace veko
