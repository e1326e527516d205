/*
 * Turns a server.json text into a checked configuration and compares two such texts. Both sides of
 * a comparison pass through loadServerCfg, so they are compared in normalised form, not as
 * written.
 */
#include "server.h"

#include <algorithm>

#include "base64.h"
#include "json.h"
#include "text.h"

namespace veko {
namespace {

// The document as written; only these two members mean anything.
struct serverDoc {
  std::string base;
  std::string pubkey;
  static const json::Fields<serverDoc>& jsonFields() {
    static const json::Fields<serverDoc> f{"serverDoc",
                                           {json::field("base", &serverDoc::base),
                                            json::field("pubkey", &serverDoc::pubkey)}};
    return f;
  }
};

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

Result<serverCfg> loadServerCfg(std::string_view data) {
  serverDoc doc;
  if (Error e = json::decode(json::dropBom(data), doc); e) return {{}, errorf("内置 server.json 坏了: %w", e)};

  // Trailing padding is dropped, so a key reads the same with or without it.
  std::string_view key = doc.pubkey;
  while (!key.empty() && key.back() == '=') key.remove_suffix(1);
  auto decoded = decodeBase64URL(key);
  serverCfg cfg;
  // The size must be checked before the copy, because PubKey has a fixed length.
  if (decoded.err || decoded.value.size() != cfg.PubKey.size()) return {{}, Error::make("内置公钥不对")};
  std::copy(decoded.value.begin(), decoded.value.end(), cfg.PubKey.begin());

  std::string base = trimUnicodeSpace(doc.base);
  while (!base.empty() && base.back() == '/') base.pop_back();
  if (!startsWith(base, "http://") && !startsWith(base, "https://")) return {{}, Error::make("内置服务器地址不对")};
  cfg.Base = std::move(base);
  return {std::move(cfg), {}};
}

bool sameServer(std::string_view a, std::string_view b) {
  auto x = loadServerCfg(a);
  auto y = loadServerCfg(b);
  // A text that fails to load equals nothing, not even itself.
  if (x.err || y.err || x.value.Base != y.value.Base) return false;
  uint8_t diff = 0;  // every byte pair is combined, so the time does not tell where keys differ
  for (size_t i = 0; i < x.value.PubKey.size(); ++i) diff |= x.value.PubKey[i] ^ y.value.PubKey[i];
  return diff == 0;
}

}  // namespace veko
