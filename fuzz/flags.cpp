// The flag parser. The input is the argument list, arguments separated by NUL bytes.
#include "flags.h"
#include "fuzz_support.h"

namespace {

using namespace veko;

bool same(const commandOptions& a, const commandOptions& b) {
  return a.status == b.status && a.log == b.log && a.dir == b.dir && a.apps == b.apps &&
         a.root == b.root && a.old == b.old && a.keep == b.keep && a.reset == b.reset;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto args = fuzz::split(fuzz::bytes(data, size), 64);
  if (size == 0) args.clear();
  flagParse r = parseFlags("install", args);
  if (r.err) {
    FUZZ_CHECK(r.diagnostics.find("Usage of install:\n") != std::string::npos, r.diagnostics);
    return 0;
  }
  FUZZ_CHECK(r.diagnostics.empty(), r.diagnostics);
  // The parsed options, written back as flags, parse to the same options.
  const commandOptions& o = r.options;
  std::vector<std::string> again = {"-status", o.status, "--log=" + o.log, "-dir", o.dir,
                                    "-apps=" + o.apps,   "-root", o.root,   "--old", o.old,
                                    "-keep",  o.keep,    o.reset ? "-reset" : "-reset=false", "--",
                                    "-x"};
  flagParse back = parseFlags("install", again);
  FUZZ_CHECK(!back.err, back.err ? back.err.message() : "");
  FUZZ_CHECK(same(back.options, o), "options differ after writing them back");
  return 0;
}
