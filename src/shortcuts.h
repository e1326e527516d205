// Desktop shortcuts (.lnk files), read and repointed through short PowerShell scripts that
// use the shell's WScript.Shell object; the helper never parses the .lnk format itself.
// Paths reach a script only as single-quoted literals made by psQuote.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace veko {

// Shortcut path (as handed to the script) to its target; an empty target stays empty.
using ShortcutMap = std::map<std::string, std::string>;
// Gives the target of one .lnk path. A reader made by batchedShortcutTarget keeps a cache
// and is meant for one flow of control.
using ShortcutReader = std::function<Result<std::string>(const std::string& lnk)>;
// Gives a folder, as desktopDir does.
using FolderOp = std::function<Result<std::string>()>;

// The text as a single-quoted PowerShell literal: quotes around it, and every single quote
// that PowerShell recognises (U+0027, U+2018, U+2019, U+201A, U+201B) doubled as itself.
std::string psQuote(std::string_view s);

// The targets of the shortcuts, from one PowerShell run (none for an empty list). The map
// holds whatever the output gave, also alongside the run's error; unreadable shortcuts are
// missing from it.
Result<ShortcutMap> shortcutTargets(const std::vector<std::string>& lnks);
// The target of one shortcut with the run's error; when the run gave no line for it, empty
// text with the run's error, or without one "PowerShell 没有读出快捷方式，可能受系统策略限制".
Result<std::string> shortcutTarget(const std::string& lnk);
// Points the shortcut at `target`, with the target's folder as working folder, and saves
// it in place. Fails with the run's error, or when the shortcut does not read back with the
// new target (a PowerShell that may not use the shell object ends without a word).
Error writeShortcut(const std::string& lnk, const std::string& target);

// A reader that, on its first lookup, reads every "*.lnk" of the desktop in one run and
// answers from that cache afterwards; paths the cache lacks cost one run each.
ShortcutReader batchedShortcutTarget();

// The desktop's "*.lnk" files (matched with case significant) that the reader gives a
// non-empty target for, without an error; an empty map when the folder is unknown. When the
// desktop holds shortcuts and the reader could read not one of them, also the error
// "桌面上的快捷方式没法读取，请手动检查（<the reader's last error>）", a manual item for the flows.
Result<ShortcutMap> desktopShortcutsOf(const FolderOp& desktopDirOp, const ShortcutReader& reader);

}  // namespace veko
