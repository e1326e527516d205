#include "cli.h"

#include <cstdio>
#include <functional>
#include <map>

#include "errcodes.h"
#include "log.h"
#include "text.h"

namespace veko {
namespace {

void writeStdout(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
  std::fflush(stdout);
}

using commandFlow = std::function<runResult(statusFile&, const commandOptions&)>;

runResult notAvailable(const std::string& command) {
  return {{}, errorf("命令 %s 在这个版本里还不能用", command)};
}

// The commands by their exact word.
const std::map<std::string, commandFlow>& commands() {
  static const std::map<std::string, commandFlow> table = {
      {"check", [](statusFile&, const commandOptions&) { return notAvailable("check"); }},
      {"detect", [](statusFile&, const commandOptions&) { return notAvailable("detect"); }},
      {"repair", [](statusFile&, const commandOptions&) { return notAvailable("repair"); }},
      {"install", [](statusFile&, const commandOptions&) { return notAvailable("install"); }},
      {"migrate", [](statusFile&, const commandOptions&) { return notAvailable("migrate"); }},
      {"products", [](statusFile&, const commandOptions&) { return notAvailable("products"); }},
      {"check-root", [](statusFile&, const commandOptions&) { return notAvailable("check-root"); }},
      {"uninstall-prepare",
       [](statusFile&, const commandOptions&) { return notAvailable("uninstall-prepare"); }},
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
  auto it = commands().find(command);
  if (it == commands().end()) return {{}, errorf("不认识的命令: %s", command)};
  return it->second(status, o);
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
