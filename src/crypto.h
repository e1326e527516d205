// The program's cryptography on top of libgcrypt: the secure random source, SHA-256 and
// Ed25519 signature verification. Safe to call from any thread; libgcrypt is set up once,
// on first use.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

namespace veko::crypto {

// Sets libgcrypt up (version check, no secure memory, initialisation finished) the first
// time it is called; later calls return the first call's outcome.
Error init();

// n bytes from libgcrypt's strong random source. Fails only when libgcrypt cannot be set up.
Result<std::string> randomBytes(size_t n);

using Digest = std::array<uint8_t, 32>;

// SHA-256 fed in pieces. One object per digest; not shared between threads.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t n);
  void update(std::string_view s) { update(s.data(), s.size()); }
  // The digest of everything fed so far; fails when libgcrypt could not start the hash.
  // The object is spent afterwards.
  Result<Digest> finish();

 private:
  void* hd_ = nullptr;  // gcry_md_hd_t, kept opaque so callers need not include gcrypt.h
  Error err_;
};

// The SHA-256 digest of one whole text.
Result<Digest> sha256(std::string_view data);

// Bytes as lower-case hex digits, high nibble first.
std::string hexLower(std::string_view bytes);
inline std::string hexLower(const Digest& d) {
  return hexLower(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

// True when sig is a valid pure Ed25519 signature (no pre-hashing, no context) of msg under
// the 32-byte public key. A key that is not 32 bytes, a signature that is not exactly 64 bytes,
// a signature whose S is not below the group order and a message longer than maxSignedMessage
// are refused.
inline constexpr size_t maxSignedMessage = 65472;
bool verifyEd25519(std::string_view pubKey, std::string_view msg, std::string_view sig);

}  // namespace veko::crypto
