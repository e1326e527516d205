// The zip reader: the central directory, local headers and every entry's data stream.
#include "files.h"
#include "fuzz_support.h"
#include "zipfile.h"

namespace {

using namespace veko;

// Data read per input at most; entries may declare any size and deflate expands a lot.
constexpr uint64_t kReadBudget = 8 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::scratchDir() + "/input.zip";
  FUZZ_CHECK(!files::writeFile(path, fuzz::bytes(data, size)), path);
  auto archive = zip::Archive::open(path);
  if (archive.err) {
    FUZZ_CHECK(archive.err.is(zip::errFormat), archive.err.message());
    return 0;
  }
  uint64_t budget = kReadBudget;
  static char buf[4096];
  for (const zip::Entry& e : archive.value.entries()) {
    (void)e.isDir();
    (void)e.isSymlink();
    auto r = archive.value.openEntry(e);
    if (r.err) continue;
    uint64_t got = 0;
    for (;;) {
      auto n = r.value.read(buf, (got % 3 == 0) ? sizeof buf : 1 + got % 97);
      if (n.err) {
        // An error stays: the next read repeats it.
        auto again = r.value.read(buf, sizeof buf);
        FUZZ_CHECK(again.err && again.value == 0, e.name);
        break;
      }
      if (n.value == 0) {
        // The checked end: exactly the recorded size came out.
        FUZZ_CHECK(got == e.uncompressedSize, e.name);
        break;
      }
      got += n.value;
      FUZZ_CHECK(got <= e.uncompressedSize, e.name);
      if (n.value > budget) return 0;
      budget -= n.value;
    }
  }
  return 0;
}
