#include "cli.h"

#include <cstdio>
#include <functional>
#include <map>

#include "check.h"
#include "errcodes.h"
#include "http.h"
#include "log.h"
#include "paths.h"
#include "server.h"
#include "text.h"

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

runResult notAvailable(const std::string& command) {
  return {{}, errorf("命令 %s 在这个版本里还不能用", command)};
}

runResult runCheck(runContext& c) {
  std::string_view key(reinterpret_cast<const char*>(c.server.PubKey.data()), c.server.PubKey.size());
  auto m = fetchManifest(c.server.Base, key, c.checkClient);
  if (m.err) return {{}, m.err};
  return {{"version=" + m.value.Version, "size=" + std::to_string(m.value.Size)}, {}};
}

// The commands by their exact word.
const std::map<std::string, commandFlow>& commands() {
  static const std::map<std::string, commandFlow> table = {
      {"check", runCheck},
      {"detect", [](runContext&) { return notAvailable("detect"); }},
      {"repair", [](runContext&) { return notAvailable("repair"); }},
      {"install", [](runContext&) { return notAvailable("install"); }},
      {"migrate", [](runContext&) { return notAvailable("migrate"); }},
      {"products", [](runContext&) { return notAvailable("products"); }},
      {"check-root", [](runContext& c) { return runResult{{}, paths::checkInstallRoot(c.o.root)}; }},
      {"uninstall-prepare", [](runContext&) { return notAvailable("uninstall-prepare"); }},
  };
  return table;
}

}  // namespace

std::set<std::string> splitKeep(std::string_view s) {
  std::set<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t bar = s.find('|', start);
    std::string piece = trimSpace(s.substr(start, bar == std::string_view::npos ? s.npos : bar - start));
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
  flagParse parsed = parseFlags(command, std::vector<std::string>(args.begin() + 2, args.end()));
  if (parsed.err) {
    std::fwrite(parsed.diagnostics.data(), 1, parsed.diagnostics.size(), stderr);
    std::fflush(stderr);
    writeStdout("error=参数不对: " + parsed.err.message() + "\n");
    return 2;
  }
  const commandOptions& o = parsed.options;
  statusFile status(o.status, kHeartbeatPeriod);
  setupLog(o.log);
  logf("开始 %s dir=%q apps=%q root=%q old=%q reset=%v", command, o.dir, o.apps, o.root, o.old, o.reset);

  runResult r = run(command, status, o);
  if (r.err) {
    logf("失败 %s: %v", command, r.err);
    r.lines.push_back("code=" + codeFor(r.err));
    status.finish(r.lines, "error=" + oneLine(r.err.message()));
    return 1;
  }
  logf("完成 %s %v", command, r.lines);
  status.finish(r.lines, "ok=1");
  return 0;
}

}  // namespace veko
