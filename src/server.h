// The update server the program talks to: its base address and the Ed25519 public key that
// verifies its signed replies, read from a server.json text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

namespace veko {

// The server.json bytes built into the program (chosen at build time).
extern const std::string_view builtinServerJSON;

// A checked server configuration. A plain value, never changed after loading.
struct serverCfg {
  std::string Base;                 // begins with "http://" or "https://", never ends in "/"
  std::array<uint8_t, 32> PubKey{};  // Ed25519 public key
};

// Reads and checks a server.json text (members base and pubkey; a leading byte-order mark
// is dropped). Fails with "内置 server.json 坏了: ..." when the text is not such a document,
// "内置公钥不对" when pubkey is not 32 bytes of base64url, and "内置服务器地址不对" when base
// is not an http or https address; none of these carries an error kind.
Result<serverCfg> loadServerCfg(std::string_view data);

// True when both texts load and name the same base address and the same key (the keys are
// compared in constant time).
bool sameServer(std::string_view a, std::string_view b);

}  // namespace veko
