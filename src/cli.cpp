#include "cli.h"

#include <cstdio>
#include <functional>
#include <map>

#include "check.h"
#include "detect.h"
#include "errcodes.h"
#include "files.h"
#include "folderlock.h"
#include "http.h"
#include "install.h"
#include "log.h"
#include "migrate.h"
#include "paths.h"
#include "products.h"
#include "server.h"
#include "shortcuts.h"
#include "sys/winapi.h"
#include "text.h"
#include "uninstall.h"
#include "veko_version.h"

namespace veko {
namespace {

void writeStdout(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

// What every command receives besides its flags.
struct runContext {
  statusFile& status;
  const commandOptions& o;
  const serverCfg& server;
  http::Client& downloadClient;
  http::Client& checkClient;
};

using commandFlow = std::function<runResult(runContext&)>;

runResult runCheck(runContext& c) {
  std::string_view key(reinterpret_cast<const char*>(c.server.PubKey.data()), c.server.PubKey.size());
  auto m = fetchManifest(c.server.Base, key, c.checkClient);
  if (m.err) return {{}, m.err};
  return {{"version=" + m.value.Version, "size=" + std::to_string(m.value.Size)}, {}};
}

// The launcher folder as Windows resolves it, so that every check and every write after
// this names the one folder the system will touch ("D:\VEKO." and "\\?\D:\VEKO" are
// "D:\VEKO"); empty stays empty for the flows to refuse.
std::string launcherFolder(const std::string& dir) { return dir.empty() ? dir : paths::canonicalForm(dir); }

// install and repair: the flow's names are dropped; only its error counts.
runResult runInstall(runContext& c, bool repair) {
  auto held = lockFolders({c.o.dir});
  if (held.err) return {{}, held.err};
  installOptions opts;
  opts.dir = launcherFolder(c.o.dir);
  opts.apps = repair ? "" : c.o.apps;
  opts.repair = repair;
  opts.reset = repair && c.o.reset;
  opts.progress = c.status.progressCallback();
  auto r = runInstallNames(c.server, c.downloadClient, sys::isRunningIn, sys::diskFreeBytes,
                           sys::knownDirsReal, opts);
  return {{}, r.err};
}

runResult runDetect(runContext& c) {
  std::string downloads = sys::downloadsDir().value;
  std::vector<std::string> running = sys::runningExePaths(kLauncherExe);
  if (!sys::envVar("VEKO_SETUP_SANDBOX").empty()) running.clear();
  runResult r;
  for (const std::string& cand : detectOldLaunchers(downloads, running)) {
    // The new launcher folder under any of its names (a link, another drive letter) is no old
    // one; a new folder that cannot be found is compared by its name alone, so that it hides
    // no old launcher.
    if (!c.o.root.empty() && files::relateFound(cand, paths::join({c.o.root, "Launcher"})) == files::Relation::same) continue;
    if (!c.o.dir.empty() && files::relateFound(cand, c.o.dir) == files::Relation::same) continue;
    r.lines.push_back("old=" + cand);
  }
  return r;
}

runResult runMigrateCommand(runContext& c) {
  auto held = lockFolders({c.o.old, paths::join({c.o.root, "Launcher"})});
  if (held.err) return {{}, held.err};
  migrateOps ops;
  ops.isRunningIn = sys::isRunningIn;
  ops.diskFreeBytes = sys::diskFreeBytes;
  ops.knownDirsReal = sys::knownDirsReal;
  ops.recycle = sys::recycle;
  ops.desktopDir = sys::desktopDir;
  ops.downloadsDir = sys::downloadsDir;
  ops.shortcutReader = batchedShortcutTarget();
  ops.writeShortcut = writeShortcut;
  auto r = runMigrate(c.server, c.downloadClient, c.o.old, c.status.progressCallback(), c.o.root, ops);
  runResult out;
  for (const std::string& item : r.value) out.lines.push_back("manual=" + item);
  out.err = r.err;
  return out;
}

runResult runProducts(runContext& c) {
  auto r = listProducts(c.o.dir);
  if (r.err) return {{}, r.err};
  return {r.value, {}};
}

// The downloads folder joined with "VEKO", with downloadsDir's error; joined even on error.
Result<std::string> legacyAppsDir() {
  auto d = sys::downloadsDir();
  return {paths::join({d.value, "VEKO"}), d.err};
}

runResult runUninstallPrepareCommand(runContext& c) {
  auto held = lockFolders({c.o.dir});
  if (held.err) return {{}, held.err};
  uninstallOps ops;
  ops.isRunningIn = sys::isRunningIn;
  ops.recycle = sys::recycle;
  ops.desktopDir = sys::desktopDir;
  ops.legacyAppsDir = legacyAppsDir;
  ops.shortcutReader = batchedShortcutTarget();
  ops.knownDirsReal = sys::knownDirsReal;
  auto r = runUninstallPrepare(launcherFolder(c.o.dir), splitKeep(c.o.keep), ops);
  logf("卸载准备：送回收站 %d 项，需要手动删除 %d 项", r.value.recycled.size(), r.value.manual.size());
  runResult out;
  for (const std::string& item : r.value.manual) out.lines.push_back("manual=" + item);
  if (r.value.whole) out.lines.push_back("whole=1");
  for (const std::string& name : r.value.own) out.lines.push_back("own=" + name);
  out.err = r.err;
  return out;
}

// The commands by their exact word.
const std::map<std::string, commandFlow>& commands() {
  static const std::map<std::string, commandFlow> table = {
      {"check", runCheck},
      {"detect", runDetect},
      {"repair", [](runContext& c) { return runInstall(c, true); }},
      {"install", [](runContext& c) { return runInstall(c, false); }},
      {"migrate", runMigrateCommand},
      {"products", runProducts},
      {"check-root", [](runContext& c) { return runResult{{}, paths::checkInstallRoot(c.o.root)}; }},
      {"uninstall-prepare", runUninstallPrepareCommand},
  };
  return table;
}

}  // namespace

std::set<std::string> splitKeep(std::string_view s) {
  std::set<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t bar = s.find('|', start);
    std::string piece = trimUnicodeSpace(s.substr(start, bar == std::string_view::npos ? s.npos : bar - start));
    if (!piece.empty()) out.insert(piece);
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return out;
}

runResult run(const std::string& command, statusFile& status, const commandOptions& o) {
  auto server = loadServerCfg(builtinServerJSON);
  if (server.err) return {{}, server.err};
  auto downloadClient = http::newClient(std::chrono::seconds(600));
  auto checkClient = http::newClient(std::chrono::seconds(20));
  auto it = commands().find(command);
  if (it == commands().end()) return {{}, errorf("不认识的命令: %s", command)};
  runContext c{status, o, server.value, *downloadClient, *checkClient};
  return it->second(c);
}

int runProgram(const std::vector<std::string>& args) {
  if (args.size() < 2) {
    writeStdout("error=用法: veko-setup-helper <命令> ...\n");
    return 2;
  }
  const std::string& command = args[1];
  // Answered before any flag is read, whatever follows: a setup program asks which helper it
  // has, and never gets a result file or a log for it.
  if (command == "version" || command == "--version") {
    writeStdout("version=" VEKO_VERSION "\n");
    return 0;
  }
  flagParse parsed = parseFlags(command, std::vector<std::string>(args.begin() + 2, args.end()));
  if (parsed.err) {
    std::fwrite(parsed.diagnostics.data(), 1, parsed.diagnostics.size(), stderr);
    std::fflush(stderr);
    // The parser's message can quote an argument, which may hold line breaks.
    writeStdout(lineValue("error=参数不对: " + parsed.err.message()) + "\n");
    return 2;
  }
  const commandOptions& o = parsed.options;
  statusFile status(o.status, kHeartbeatPeriod);
  setupLog(o.log);
  logf("开始 %s version=%s dir=%q apps=%q root=%q old=%q reset=%v", command, VEKO_VERSION, o.dir, o.apps, o.root, o.old, o.reset);

  runResult r = run(command, status, o);
  if (r.err) {
    logf("失败 %s: %v", command, r.err);
    r.lines.push_back("code=" + codeFor(r.err));
    status.finish(r.lines, "error=" + r.err.message());
    return 1;
  }
  logf("完成 %s %v", command, r.lines);
  status.finish(r.lines, "ok=1");
  return 0;
}

}  // namespace veko
