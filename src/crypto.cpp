#include "crypto.h"

#include <gcrypt.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace veko::crypto {
namespace {

// The group order L = 2^252 + 27742317777372353535851937790883648493, little-endian.
constexpr uint8_t kGroupOrder[32] = {
    0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};

// RFC 8032 requires S < L; libgcrypt reduces S instead and so accepts S + L.
bool scalarBelowOrder(const unsigned char* s) {
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kGroupOrder[i]) return s[i] < kGroupOrder[i];
  }
  return false;
}

Error gcryError(const char* what, gcry_error_t e) {
  return Error::make(std::string(what) + ": " + gcry_strerror(e));
}

// Frees an s-expression on every way out.
struct Sexp {
  gcry_sexp_t p = nullptr;
  ~Sexp() { gcry_sexp_release(p); }
};

// libgcrypt's entropy gatherer on Windows writes informational notes (one asks for disk
// statistics to be enabled) to standard error; only warnings and worse are passed on.
void logHandler(void*, int level, const char* fmt, va_list args) {
  if (level < GCRY_LOG_WARN) return;
  std::vfprintf(stderr, fmt, args);
}

}  // namespace

Error init() {
  static std::once_flag once;
  static Error result;
  std::call_once(once, [] {
    gcry_set_log_handler(logHandler, nullptr);
    if (!gcry_check_version(GCRYPT_VERSION)) {
      result = Error::make(std::string("libgcrypt ") + gcry_check_version(nullptr) +
                           " is older than " + GCRYPT_VERSION);
      return;
    }
    // Nothing here holds long-lived secrets; secure memory would only need privileges.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
  return result;
}

Result<std::string> randomBytes(size_t n) {
  if (Error e = init()) return {{}, e};
  std::string out(n, '\0');
  gcry_randomize(out.data(), n, GCRY_STRONG_RANDOM);
  return {std::move(out), {}};
}

Sha256::Sha256() {
  err_ = init();
  if (err_) return;
  gcry_md_hd_t hd = nullptr;
  gcry_error_t e = gcry_md_open(&hd, GCRY_MD_SHA256, 0);
  if (e) {
    err_ = gcryError("sha256", e);
    return;
  }
  hd_ = hd;
}

Sha256::~Sha256() { gcry_md_close(static_cast<gcry_md_hd_t>(hd_)); }

void Sha256::update(const void* data, size_t n) {
  if (hd_ && n > 0) gcry_md_write(static_cast<gcry_md_hd_t>(hd_), data, n);
}

Result<Digest> Sha256::finish() {
  if (!hd_) return {{}, err_ ? err_ : Error::make("sha256: digest already taken")};
  auto hd = static_cast<gcry_md_hd_t>(hd_);
  Digest d{};
  const unsigned char* p = gcry_md_read(hd, GCRY_MD_SHA256);
  std::copy(p, p + d.size(), d.begin());
  gcry_md_close(hd);
  hd_ = nullptr;
  return {d, {}};
}

Result<Digest> sha256(std::string_view data) {
  Sha256 h;
  h.update(data);
  return h.finish();
}

std::string hexLower(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool verifyEd25519(std::string_view pubKey, std::string_view msg, std::string_view sig) {
  // libgcrypt takes the message inside an s-expression, whose elements hold at most 65,535
  // bytes; with the 64 bytes of R and A put before it, longer messages are wrongly refused or
  // corrupt memory, so they never reach libgcrypt.
  if (pubKey.size() != 32 || sig.size() != 64 || msg.size() > maxSignedMessage) return false;
  const auto* s = reinterpret_cast<const unsigned char*>(sig.data());
  if (!scalarBelowOrder(s + 32)) return false;
  if (init()) return false;

  Sexp key, sigExp, data;
  if (gcry_sexp_build(&key.p, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                      static_cast<int>(pubKey.size()), pubKey.data()))
    return false;
  if (gcry_sexp_build(&sigExp.p, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, sig.data(), 32,
                      sig.data() + 32))
    return false;
  if (gcry_sexp_build(&data.p, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                      static_cast<int>(msg.size()), msg.data()))
    return false;
  return gcry_pk_verify(sigExp.p, data.p, key.p) == 0;
}

}  // namespace veko::crypto
