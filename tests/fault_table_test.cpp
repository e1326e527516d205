// The flows under the faults Windows puts in their way: install, repair, migrate and
// uninstall-prepare each run once cleanly while the file layer's seam traces every call that
// changes the disk or lists a folder; then once per traced step and fault, from a fresh
// scene, with that fault at that step. After each faulted run nothing of the user's is lost,
// a run that reports neither an error nor a manual item has done its work, no retry waited
// beyond its bound, and the next run without the fault completes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "files_faults.h"
#include "install.h"
#include "migrate.h"
#include "paths.h"
#include "support/fake_update_server.h"
#include "support/faults.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "sys/winapi.h"
#include "uninstall.h"

namespace veko {
namespace {

using files::faults::Kind;
using files::faults::Op;
using testing::FaultScope;
using testing::readTestFile;
using testing::TempDir;
using testing::writeTestFile;
using ms = std::chrono::milliseconds;

const std::vector<testing::ZipItem> kPackage = {{"VEKO-Launcher.exe", "new exe"},
                                                {"resources/ui.pak", "new ui"},
                                                {"data/server.json", "package server"}};

// What a run ended with: its error and its manual items.
struct Outcome {
  Error err;
  std::vector<std::string> manual;
};

// One flow on a scene of its own in a temporary folder: the user's files (each with bytes
// found nowhere else), the operating-system operations as fakes whose recycle bin is a
// folder of the scene, reached through the real recycle check.
class Scene {
 public:
  enum class Flow { install, repair, migrate, uninstall };

  Scene(Flow flow, const testing::FakeUpdateServer& server) : flow_(flow), server_(server) {
    writeTestFile(paths::join({trash_, "keep"}), "");
    switch (flow_) {
      case Flow::install:
        break;
      case Flow::repair:
        writeTestFile(paths::join({launcher_, "VEKO-Launcher.exe"}), "old exe");
        writeTestFile(paths::join({launcher_, "data", "settings", "window.json"}), "user: window");
        userFiles_.push_back("user: window");
        break;
      case Flow::migrate:
        writeTestFile(paths::join({old_, "VEKO-Launcher.exe"}), "old exe");
        writeTestFile(paths::join({old_, "data", "settings", "window.json"}), "user: window");
        userFiles_.push_back("user: window");
        writeTestFile(paths::join({old_, "data", "config.json"}), productsConfig(d_ / "games"));
        product(d_ / "games/3406");
        break;
      case Flow::uninstall:
        writeTestFile(paths::join({launcher_, "VEKO-Launcher.exe"}), "new exe");
        writeTestFile(paths::join({launcher_, "data", "config.json"}), productsConfig(d_ / "games"));
        product(d_ / "games/3406");
        break;
    }
  }

  // Runs the flow once.
  Outcome run() {
    switch (flow_) {
      case Flow::install:
      case Flow::repair: {
        installOptions o;
        o.dir = launcher_;
        o.repair = flow_ == Flow::repair || paths::fileExists(paths::join({launcher_, "VEKO-Launcher.exe"}));
        if (!o.repair) o.apps = d_ / "Apps";
        auto r = runInstallNames(server_.cfg(), *client_, notRunning, plentyOfSpace, nullptr, o);
        return {r.err, {}};
      }
      case Flow::migrate: {
        // A rerun after a finished migration has no old launcher left to move.
        if (!paths::fileExists(paths::join({old_, "VEKO-Launcher.exe"}))) return {};
        migrateOps o;
        o.isRunningIn = notRunning;
        o.diskFreeBytes = plentyOfSpace;
        o.recycle = [this](const std::string& p) { return recycle(p); };
        o.desktopDir = [this] { return Result<std::string>{d_ / "Desktop", {}}; };
        o.downloadsDir = [this] { return Result<std::string>{d_ / "Downloads", {}}; };
        o.shortcutReader = [](const std::string&) { return Result<std::string>{}; };
        o.writeShortcut = [](const std::string&, const std::string&) { return Error(); };
        auto r = runMigrate(server_.cfg(), *client_, old_, nullptr, d_ / "VEKO", o);
        return {r.err, r.value};
      }
      case Flow::uninstall: {
        uninstallOps o;
        o.isRunningIn = notRunning;
        o.recycle = [this](const std::string& p) { return recycle(p); };
        o.desktopDir = [this] { return Result<std::string>{d_ / "Desktop", {}}; };
        o.legacyAppsDir = [this] { return Result<std::string>{d_ / "Downloads/VEKO", {}}; };
        o.shortcutReader = [](const std::string&) { return Result<std::string>{}; };
        auto r = runUninstallPrepare(launcher_, {}, o);
        return {r.err, r.value.manual};
      }
    }
    return {};
  }

  // Whether the flow's work is done: the new launcher in place, the product where the flow
  // puts it.
  bool done() const {
    std::string product = paths::join({productDir(), "save", "slot1.dat"});
    switch (flow_) {
      case Flow::install:
      case Flow::repair:
        return readTestFile(paths::join({launcher_, "VEKO-Launcher.exe"})) == "new exe";
      case Flow::migrate:
        return readTestFile(paths::join({d_ / "VEKO/Launcher", "VEKO-Launcher.exe"})) == "new exe" &&
               readTestFile(d_ / "VEKO/Apps/3406/save/slot1.dat") == "user: slot";
      case Flow::uninstall:
        return !paths::dirExists(productDir());
    }
    return false;
  }

  // The path in this scene that stands where `path` stood in the scene `other`.
  std::string translate(const std::string& path, const Scene& other) const {
    std::string from = paths::lastElement(other.d_.path()), to = paths::lastElement(d_.path());
    size_t at = path.find(from);
    return at == std::string::npos ? path : path.substr(0, at) + to + path.substr(at + from.size());
  }

  // The user's files that are nowhere in the scene (the recycle bin included).
  std::vector<std::string> lost() const {
    std::set<std::string> found;
    files::walk(d_.path(), [&](const std::string& p, const files::Info& info, const Error&) {
      if (info.isRegular) found.insert(readTestFile(p));
      return files::WalkAction::next;
    });
    std::vector<std::string> out;
    for (const std::string& u : userFiles_)
      if (!found.count(u)) out.push_back(u);
    return out;
  }

 private:
  static std::string productsConfig(const std::string& installDir) {
    std::string dir;
    for (char c : installDir) dir += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "{\"installDir\": \"" + dir + "\", \"products\": {\"3406联动\": {\"installedVer\": \"1\"}}}";
  }
  void product(const std::string& dir) {
    writeTestFile(paths::join({dir, "game.exe"}), "user: game");
    writeTestFile(paths::join({dir, "save", "slot1.dat"}), "user: slot");
    userFiles_.insert(userFiles_.end(), {"user: game", "user: slot"});
  }
  std::string productDir() const { return d_ / "games/3406"; }

  // The real recycle check in front of a shell that moves the item into the scene's bin.
  Error recycle(const std::string& p) {
    return sys::recycleWith(p, [this](const std::string& abs) {
      Error err = files::rename(abs, paths::join({trash_, std::to_string(++recycled_)}));
      return sys::ShellDeleteOutcome{{}, err ? 0x78u : 0u, false};
    });
  }

  static bool notRunning(const std::string&, const std::string&) { return false; }
  static Result<uint64_t> plentyOfSpace(const std::string&) { return {uint64_t(1) << 40, {}}; }

  Flow flow_;
  const testing::FakeUpdateServer& server_;
  TempDir d_;
  std::string launcher_ = d_ / "VEKO/Launcher";
  std::string old_ = d_ / "Downloads/VEKO-Launcher-old";
  std::string trash_ = d_ / "trash";
  std::vector<std::string> userFiles_;
  int recycled_ = 0;
  std::unique_ptr<http::Client> client_ = http::newClient(std::chrono::seconds(20));
};

struct Step {
  Op op;
  std::string path;
  int earlier;  // calls of the same operation on the same path before this one
};

// The faults a step of this operation meets in the table.
std::vector<Kind> faultsFor(Op op) {
  switch (op) {
    case Op::rename:
      return {Kind::sharing, Kind::notReady, Kind::crossVolume, Kind::sourceStays};
    case Op::remove:
      return {Kind::sharing, Kind::deletePending};
    case Op::recycle:
      return {Kind::sharing, Kind::noRecycleBin};
    case Op::open:
    case Op::mkdir:
      return {Kind::sharing, Kind::notReady};
    case Op::list:
      return {Kind::accessDenied};
    default:
      return {};
  }
}

// The longest run of pauses of one retried call.
ms longestRetry(const std::vector<ms>& pauses) {
  ms longest{0}, run{0};
  for (ms p : pauses) {
    run = p == ms(50) ? p : run + p;  // each retried call starts again at the shortest pause
    longest = std::max(longest, run);
  }
  return longest;
}

const char* flowName(Scene::Flow f) {
  switch (f) {
    case Scene::Flow::install: return "install";
    case Scene::Flow::repair: return "repair";
    case Scene::Flow::migrate: return "migrate";
    case Scene::Flow::uninstall: return "uninstall-prepare";
  }
  return "";
}

TEST(FaultTable, EveryFaultAtEveryStepOfEveryFlow) {
  testing::FakeUpdateServer server(testing::makeZip(kPackage));
  size_t total = 0;
  ms longest{0};
  for (Scene::Flow flow : {Scene::Flow::install, Scene::Flow::repair, Scene::Flow::migrate, Scene::Flow::uninstall}) {
    std::vector<Step> steps;
    Scene clean(flow, server);
    {
      FaultScope scope;
      std::map<std::pair<Op, std::string>, int> seen;
      std::mutex traced;  // the extraction writes its files from several threads
      files::faults::setTrace([&](Op op, const std::string& path) {
        // The download's file has retries of its own, with real pauses of seconds, and tests
        // of its own.
        if (faultsFor(op).empty() || path.find("pkg.zip") != std::string::npos) return;
        std::lock_guard<std::mutex> lock(traced);
        int& n = seen[{op, paths::identity(path, nullptr)}];
        steps.push_back({op, path, n++});
      });
      Outcome o = clean.run();
      files::faults::reset();
      ASSERT_FALSE(o.err) << flowName(flow) << ": " << o.err.message();
      ASSERT_TRUE(clean.done()) << flowName(flow);
    }
    size_t runs = 0;
    for (const Step& step : steps) {
      for (Kind kind : faultsFor(step.op)) {
        SCOPED_TRACE(std::string(flowName(flow)) + " step op " + std::to_string(step.op) + " " + step.path +
                     " #" + std::to_string(step.earlier) + " fault " + std::to_string(static_cast<int>(kind)));
        Scene scene(flow, server);
        Outcome first;
        {
          FaultScope scope;
          files::faults::Fault f;
          f.kind = kind;
          f.ops = step.op;
          f.path = scene.translate(step.path, clean);
          f.skip = step.earlier;
          f.times = kind == Kind::deletePending ? 3 : -1;
          files::faults::add(f);
          first = scene.run();
          longest = std::max(longest, longestRetry(scope.pauses()));
          EXPECT_LE(longestRetry(scope.pauses()), ms(9150));
        }
        EXPECT_EQ(scene.lost(), std::vector<std::string>{}) << "after the faulted run";
        bool reported = first.err || !first.manual.empty();
        if (!reported) {
          EXPECT_TRUE(scene.done()) << "a run that reported nothing did not finish";
        }
        Outcome next = scene.run();
        EXPECT_FALSE(next.err) << "the next run: " << next.err.message();
        if (!reported && !next.err && next.manual.empty()) {
          EXPECT_TRUE(scene.done()) << "neither run reported anything and the work is not done";
        }
        EXPECT_EQ(scene.lost(), std::vector<std::string>{}) << "after the next run";
        ++runs;
      }
    }
    std::printf("fault table: %s, %zu steps, %zu faulted runs\n", flowName(flow), steps.size(), runs);
    total += runs;
  }
  std::printf("fault table: %zu faulted runs in all; the longest retry waited %lld ms\n", total,
              static_cast<long long>(longest.count()));
}

}  // namespace
}  // namespace veko
