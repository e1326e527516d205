// The signed update-check reply and the checks that decide whether it may be trusted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"
#include "json.h"

namespace veko {

// The product id the helper asks the update server about.
inline constexpr std::string_view kProductId = "VEKO-Launcher";

// The update server's reply. Read with the lenient JSON rules; a missing member or null
// leaves a field at its zero value.
struct Manifest {
  bool HasUpdate = false;
  std::string Version;
  std::string SHA256;
  bool Force = false;
  std::string Note;
  std::string URL;
  int64_t Size = 0;
  int64_t TS = 0;
  std::string Nonce;
  std::string Sig;

  static const json::Fields<Manifest>& jsonFields();
};

// The text the server signs: "update", product, Version, SHA256, Force as 1 or 0, Note, URL,
// TS in decimal and Nonce, each followed by "|"; nothing is escaped.
std::string manifestSignedText(std::string_view product, const Manifest& m);

// No error when m offers a package, carries a valid Ed25519 signature by pubKey (32 bytes)
// over its signed text, answers `nonce`, lies within seven days of `now` (seconds since
// 1970 UTC) and has a well-formed version, digest, download path and a size above 0.
// Otherwise the first failing check's bare kind: norelease, badsig, replay, stale or badshape.
Error VerifyManifest(std::string_view pubKey, std::string_view product, std::string_view nonce,
                     int64_t now, const Manifest& m);

}  // namespace veko
