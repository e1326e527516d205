#include "shortcuts.h"

#include <memory>
#include <optional>

#include "files.h"
#include "paths.h"
#include "sys/winapi.h"
#include "text.h"

namespace veko {
namespace {

// The paths of the entries of `dir` whose stored names end in ".lnk" exactly, sorted by name.
std::vector<std::string> lnkFiles(const std::string& dir) {
  std::vector<std::string> out;
  auto list = files::listDir(dir);
  if (list.err) return out;
  for (const files::Entry& e : list.value) {
    const std::string& n = e.name;
    if (!e.info.isDir && n.size() >= 4 && n.compare(n.size() - 4, 4, ".lnk") == 0)
      out.push_back(paths::join({dir, n}));
  }
  return out;
}

}  // namespace

std::string psQuote(std::string_view s) {
  // PowerShell ends a single-quoted literal at the apostrophe and at each of the four
  // typographic single quotes alike, and reads any of them doubled as that one character.
  static constexpr std::string_view curly[] = {"\u2018", "\u2019", "\u201a", "\u201b"};
  std::string out = "'";
  for (size_t i = 0; i < s.size(); ++i) {
    out += s[i];
    if (s[i] == '\'') {
      out += '\'';
      continue;
    }
    for (std::string_view q : curly) {
      if (s.substr(i, q.size()) == q) {
        out.append(q.substr(1));
        out.append(q);
        i += q.size() - 1;
        break;
      }
    }
  }
  out += '\'';
  return out;
}

Result<ShortcutMap> shortcutTargets(const std::vector<std::string>& lnks) {
  Result<ShortcutMap> r;
  if (lnks.empty()) return r;
  std::string list;
  for (const std::string& p : lnks) {
    if (!list.empty()) list += ',';
    list += psQuote(p);
  }
  auto run = sys::runPS("$w=New-Object -ComObject WScript.Shell; foreach($p in @(" + list +
                        ")){ try { $p + [char]9 + $w.CreateShortcut($p).TargetPath } catch {} }");
  r.err = run.err;
  const std::string& out = run.value;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    std::string_view line = std::string_view(out).substr(start, end - start);
    start = end + 1;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    r.value[std::string(line.substr(0, tab))] = std::string(line.substr(tab + 1));
  }
  return r;
}

Result<std::string> shortcutTarget(const std::string& lnk) {
  auto m = shortcutTargets({lnk});
  auto it = m.value.find(lnk);
  if (it != m.value.end()) return {it->second, m.err};
  if (m.err) return {{}, m.err};
  // A PowerShell that may not create the shell object (Constrained Language Mode, under
  // AppLocker or WDAC) ends without a word, as it does for a broken shortcut.
  return {{}, Error::make("PowerShell 没有读出快捷方式，可能受系统策略限制")};
}

Error writeShortcut(const std::string& lnk, const std::string& target) {
  Error run = sys::runPS("$s=(New-Object -ComObject WScript.Shell).CreateShortcut(" + psQuote(lnk) +
                         "); $s.TargetPath=" + psQuote(target) +
                         "; $s.WorkingDirectory=" + psQuote(paths::parent(target)) + "; $s.Save()")
                  .err;
  if (run) return run;
  // Only the shortcut itself can tell that the write took effect.
  auto now = shortcutTarget(lnk);
  if (now.err) return errorf("改完读不回来: %v", now.err);
  if (!paths::samePath(now.value, target)) return errorf("改完还指向 %s", now.value);
  return {};
}

ShortcutReader batchedShortcutTarget() {
  auto cache = std::make_shared<std::optional<ShortcutMap>>();
  return [cache](const std::string& lnk) -> Result<std::string> {
    if (!*cache) {
      cache->emplace();
      auto desk = sys::desktopDir();
      // Errors of the listing and of the run only make the cache smaller: paths it lacks
      // are read one by one below.
      if (!desk.err) **cache = shortcutTargets(lnkFiles(desk.value)).value;
    }
    auto it = (*cache)->find(lnk);
    if (it != (*cache)->end()) return {it->second, {}};
    return shortcutTarget(lnk);
  };
}

Result<ShortcutMap> desktopShortcutsOf(const FolderOp& desktopDirOp, const ShortcutReader& reader) {
  Result<ShortcutMap> out;
  auto desk = desktopDirOp();
  if (desk.err) return out;
  bool anyRead = false;
  Error last;
  for (const std::string& lnk : lnkFiles(desk.value)) {
    auto t = reader(lnk);
    if (t.err) {
      last = t.err;
      continue;
    }
    anyRead = true;
    if (!t.value.empty()) out.value[lnk] = t.value;
  }
  if (!anyRead && last) out.err = errorf("桌面上的快捷方式没法读取，请手动检查（%v）", last);
  return out;
}

}  // namespace veko
