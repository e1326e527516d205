// Ed25519 signing with a 32-byte private seed, for the tests and the reference update server.
// The program itself only verifies; it never holds a private key.
#pragma once

#include <string>
#include <string_view>

#include "error.h"
#include "manifest.h"

namespace veko::signing {

// The 32-byte public key that belongs to the 32-byte private seed.
Result<std::string> publicKey(std::string_view seed);

// The 64-byte pure Ed25519 signature of msg with the 32-byte private seed; msg may be at most
// crypto::maxSignedMessage bytes long.
Result<std::string> sign(std::string_view seed, std::string_view msg);

// A fresh 32-byte private seed from the strong random source.
Result<std::string> newSeed();

// Bytes as base64url without padding (the form of keys and signatures on the wire).
std::string base64url(std::string_view bytes);

// Sets m.Sig to the base64url signature of m's signed text for product, made with seed.
Error signManifest(std::string_view seed, std::string_view product, Manifest& m);

}  // namespace veko::signing
