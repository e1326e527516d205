// The whole safe extraction of a package, into a folder of its own, and the questions asked
// about the names it returns. Nothing may appear outside the destination folder, and an
// archive refused for its names leaves the destination untouched.
#include <unistd.h>

#include "errcodes.h"
#include "extract.h"
#include "files.h"
#include "fuzz_support.h"
#include "paths.h"
#include "zipfile.h"

namespace {

using namespace veko;

// Declared data per input at most: entries are written out whole.
constexpr uint64_t kWriteBudget = 4 << 20;

std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  auto list = files::listDir(dir);
  FUZZ_CHECK(!list.err, dir);
  for (const auto& e : list.value) out.push_back(e.name);
  return out;
}

// The scratch folder holds the archive, the destination and an empty working folder (the
// process's current folder, where anything written by a relative path would land).
struct Layout {
  std::string root, zip, dest, cwd;
  Layout() {
    root = fuzz::scratchDir();
    zip = root + "/pkg.zip";
    dest = root + "/out/dest";
    cwd = root + "/cwd";
    FUZZ_CHECK(!files::mkdirAll(cwd), cwd);
    FUZZ_CHECK(chdir(cwd.c_str()) == 0, cwd);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Layout at;
  FUZZ_CHECK(!files::removeAll(at.root + "/out"), at.root);
  FUZZ_CHECK(!files::mkdirAll(at.dest), at.dest);
  FUZZ_CHECK(!files::writeFile(at.zip, fuzz::bytes(data, size)), at.zip);

  {
    auto archive = zip::Archive::open(at.zip);
    if (archive.err) return 0;
    uint64_t declared = 0;
    for (const auto& e : archive.value.entries()) {
      declared += std::min<uint64_t>(e.uncompressedSize, kWriteBudget + 1);
      if (declared > kWriteBudget) return 0;
    }
  }

  auto got = safeExtract(at.zip, at.dest);

  FUZZ_CHECK((names(at.root) == std::vector<std::string>{"cwd", "out", "pkg.zip"}), "scratch folder");
  FUZZ_CHECK(names(at.cwd).empty(), "working folder");
  FUZZ_CHECK((names(at.root + "/out") == std::vector<std::string>{"dest"}), "beside the destination");
  if (got.err.is(kinds::unsafezip)) {
    FUZZ_CHECK(names(at.dest).empty(), got.err.message());
    return 0;
  }
  // Every name that was extracted lies inside the destination by the path rules too.
  auto archive = zip::Archive::open(at.zip);
  FUZZ_CHECK(!archive.err, "opened once, then not");
  const std::string destText = paths::clean(at.dest);
  for (const auto& e : archive.value.entries()) {
    std::string name = e.name;
    for (char& c : name)
      if (c == '\\') c = '/';
    std::string target = paths::join({destText, name});
    FUZZ_CHECK(paths::samePath(target, destText) || paths::isUnder(target, destText), e.name);
  }
  if (got.err) return 0;
  FUZZ_CHECK(!checkExtracted(at.dest, got.value), "written files missing");
  for (const auto& top : topLevelNames(got.value)) {
    FUZZ_CHECK(!top.empty() && top != "." && top.find('/') == std::string::npos, top);
    FUZZ_CHECK(!isDataEntry(top), top);
  }
  return 0;
}
