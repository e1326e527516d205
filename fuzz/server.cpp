// server.json: loading and checking it, and comparing two such texts. The input is one text,
// or two texts separated by a NUL byte.
#include "base64.h"
#include "fuzz_support.h"
#include "json.h"
#include "server.h"
#include "support/signing.h"

namespace {

using namespace veko;

// The text in the exact layout of the built-in file.
std::string canonical(const serverCfg& cfg) {
  std::string key(cfg.PubKey.begin(), cfg.PubKey.end());
  return "{\n  \"base\": " + json::quoteString(cfg.Base) + ",\n  \"pubkey\": \"" +
         signing::base64url(key) + "\"\n}\n";
}

void one(const std::string& text) {
  auto cfg = loadServerCfg(text);
  FUZZ_CHECK(sameServer(text, text) == !cfg.err, text);
  if (cfg.err) return;
  const std::string& base = cfg.value.Base;
  FUZZ_CHECK(base.rfind("http://", 0) == 0 || base.rfind("https://", 0) == 0, base);
  FUZZ_CHECK(base.back() != '/', base);
  if (!fuzz::validUtf8(base)) return;
  // The same server written out canonically is the same server.
  std::string written = canonical(cfg.value);
  auto back = loadServerCfg(written);
  FUZZ_CHECK(!back.err, written);
  FUZZ_CHECK(back.value.Base == base && back.value.PubKey == cfg.value.PubKey, written);
  FUZZ_CHECK(sameServer(text, written) && sameServer(written, text), written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::split(fuzz::bytes(data, size), 2);
  for (const auto& p : parts) one(p);
  const std::string& a = parts[0];
  std::string b = parts.size() > 1 ? parts[1] : std::string(builtinServerJSON);
  FUZZ_CHECK(sameServer(a, b) == sameServer(b, a), a + "\n" + b);
  return 0;
}
