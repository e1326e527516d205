/*
 * Gives the fuzz targets their crash path, input cutter and UTF-8 test, plus a folder and two keys
 * that are made on first use and kept for the rest of the process. The public key is derived from
 * the seed, so asking for it first loads the seed too. A setup step that goes wrong ends in
 * fail(), just as a broken invariant does.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "base64.h"
#include "files.h"
#include "support/signing.h"
#include "text.h"

namespace veko::fuzz {

void fail(const char* file, int line, const char* cond, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n  %s\n", file, line, cond, detail.c_str());
  // abort() need not flush open streams, so the message is pushed out first.
  std::fflush(stderr);
  std::abort();
}

std::vector<std::string> split(std::string_view in, size_t parts) {
  std::vector<std::string> out;
  // Stops one piece short: with parts 2, "a", NUL, "b", NUL, "c" gives "a" and then "b", NUL, "c".
  while (out.size() + 1 < parts) {
    size_t nul = in.find('\0');
    if (nul == std::string_view::npos) break;
    out.emplace_back(in.substr(0, nul));
    in.remove_prefix(nul + 1);
  }
  // Runs for empty input too, so there is at least one piece and callers may use parts[0]
  // unchecked.
  out.emplace_back(in);
  return out;
}

bool validUtf8(std::string_view s) {
  // The loop has no step of its own because decodeRune moves i forward; empty text is valid.
  for (size_t i = 0; i < s.size();)
    if (decodeRune(s, i) < 0) return false;
  return true;
}

namespace {

std::string makeScratch() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/veko-fuzz.XXXXXX";
  // mkdtemp replaces the X's in place, so templ then holds the real folder name.
  if (!mkdtemp(templ.data())) fail(__FILE__, __LINE__, "mkdtemp", templ);
  return templ;
}

}  // namespace

const std::string& scratchDir() {
  // Never destroyed: the exit handler that removes the folder still needs its name.
  static const std::string* dir = [] {
    auto* d = new std::string(makeScratch());
    // Registered inside the one-time initializer, so the removal is queued only once.
    std::atexit([] { files::removeAll(scratchDir()); });
    return d;
  }();
  return *dir;
}

const std::string& devSeed() {
  static const std::string seed = [] {
    auto text = files::readFile(VEKO_FIXTURES_DIR "/dev-signing.key");
    if (text.err) fail(__FILE__, __LINE__, "read the development key", text.err.message());
    // The decoder rejects blanks and line ends, so they are trimmed first. A 32-byte seed takes 43
    // characters: 258 bits, the last 2 zero.
    auto raw = decodeBase64URL(trimSpace(text.value));
    if (raw.err || raw.value.size() != 32) fail(__FILE__, __LINE__, "decode the development key", "");
    return std::string(raw.value.begin(), raw.value.end());
  }();
  return seed;
}

const std::string& devPublicKey() {
  static const std::string pub = [] {
    auto p = signing::publicKey(devSeed());
    if (p.err) fail(__FILE__, __LINE__, "derive the development public key", p.err.message());
    return p.value;
  }();
  return pub;
}

}  // namespace veko::fuzz
