/*
 * Makes Ed25519 keys and signatures with libgcrypt, which takes and returns them as s-expressions;
 * callers see only raw byte strings and Error values. sign derives the public key from the seed
 * first, because the key it signs with carries both q and d, and signManifest stores that
 * signature in the manifest as base64url text.
 */
#include "support/signing.h"

#include <gcrypt.h>

#include "crypto.h"

namespace veko::signing {
namespace {

Error gcryError(const char* what, gcry_error_t e) {
  return Error::make(std::string(what) + ": " + gcry_strerror(e));
}

// The bytes of an MPI that libgcrypt holds as an opaque byte string (the eddsa encodings).
std::string opaqueBytes(gcry_mpi_t m) {
  // The length comes in bits and is rounded up to whole bytes: 256 bits give (256 + 7) / 8 = 32.
  unsigned int bits = 0;
  const void* p = gcry_mpi_get_opaque(m, &bits);
  return std::string(static_cast<const char*>(p), (bits + 7) / 8);
}

// The bytes of a named element of an s-expression, or "" when it is missing.
std::string element(gcry_sexp_t s, const char* name) {
  gcry_sexp_t e = gcry_sexp_find_token(s, name, 0);
  if (!e) return {};
  size_t n = 0;
  // Item 0 is the name itself, so the value is item 1. p points into e, hence the copy before the
  // release.
  const char* p = gcry_sexp_nth_data(e, 1, &n);
  std::string out = p ? std::string(p, n) : std::string();
  gcry_sexp_release(e);
  return out;
}

}  // namespace

Result<std::string> publicKey(std::string_view seed) {
  if (Error e = crypto::init()) return {{}, e};
  if (seed.size() != 32) return {{}, Error::make("private key must be 32 bytes")};
  gcry_sexp_t key = nullptr;
  // %b reads as many bytes as the length says, so the size check above must come first.
  gcry_error_t e = gcry_sexp_build(&key, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (d %b)))",
                                   32, seed.data());
  if (e) return {{}, gcryError("private key", e)};
  gcry_ctx_t ctx = nullptr;
  e = gcry_mpi_ec_new(&ctx, key, nullptr);
  gcry_sexp_release(key);
  if (e) return {{}, gcryError("private key", e)};
  // "q@eddsa" makes libgcrypt derive the point from d and give its 32-byte encoding.
  gcry_mpi_t q = gcry_mpi_ec_get_mpi("q@eddsa", ctx, 1);
  gcry_ctx_release(ctx);
  if (!q) return {{}, Error::make("private key: no public point")};
  std::string out = opaqueBytes(q);
  gcry_mpi_release(q);
  if (out.size() != 32) return {{}, Error::make("private key: unexpected public key size")};
  return {std::move(out), {}};
}

Result<std::string> sign(std::string_view seed, std::string_view msg) {
  // libgcrypt cannot take longer messages (see verifyEd25519).
  if (msg.size() > crypto::maxSignedMessage) return {{}, Error::make("sign: message too long")};
  auto pub = publicKey(seed);
  if (pub.err) return {{}, pub.err};
  gcry_sexp_t key = nullptr, data = nullptr, sig = nullptr;
  gcry_error_t e = gcry_sexp_build(
      &key, nullptr, "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))", 32,
      pub.value.data(), 32, seed.data());
  if (e) return {{}, gcryError("private key", e)};
  e = gcry_sexp_build(&data, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(msg.size()), msg.data());
  // Skipped when data was not built; releasing a null s-expression does nothing, so both releases
  // below fit either outcome.
  if (!e) e = gcry_pk_sign(&sig, data, key);
  gcry_sexp_release(key);
  gcry_sexp_release(data);
  if (e) return {{}, gcryError("sign", e)};
  std::string r = element(sig, "r"), s = element(sig, "s");
  gcry_sexp_release(sig);
  if (r.size() != 32 || s.size() != 32) return {{}, Error::make("sign: unexpected signature size")};
  return {r + s, {}};
}

Result<std::string> newSeed() { return crypto::randomBytes(32); }

std::string base64url(std::string_view bytes) {
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    acc = (acc << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(acc >> bits) & 63];
    }
  }
  // Left-over bits are filled up with zeros on the right. The byte 0xFF first gives 63, '_', and
  // leaves the bits 11; shifted by 4 they are 48, 'w', so the text is "_w".
  if (bits > 0) out += alphabet[(acc << (6 - bits)) & 63];
  return out;
}

Error signManifest(std::string_view seed, std::string_view product, Manifest& m) {
  auto sig = sign(seed, manifestSignedText(product, m));
  if (sig.err) return sig.err;
  m.Sig = base64url(sig.value);
  return {};
}

}  // namespace veko::signing
