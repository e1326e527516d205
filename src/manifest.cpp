#include "manifest.h"

#include "base64.h"
#include "crypto.h"
#include "errcodes.h"

namespace veko {
namespace {

constexpr int64_t kFreshness = 604800;  // seven days of 86,400 seconds
constexpr std::string_view kDownloadPrefix = "/update/download?";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Three groups of one to three ASCII digits separated by single dots, nothing around them.
bool wellFormedVersion(std::string_view v) {
  size_t i = 0;
  for (int group = 0; group < 3; ++group) {
    if (group > 0) {
      if (i >= v.size() || v[i] != '.') return false;
      ++i;
    }
    size_t start = i;
    while (i < v.size() && isDigit(v[i]) && i - start < 3) ++i;
    if (i == start) return false;
  }
  return i == v.size();
}

// 64 lower-case hex digits.
bool wellFormedDigest(std::string_view d) {
  if (d.size() != 64) return false;
  for (char c : d)
    if (!isDigit(c) && !(c >= 'a' && c <= 'f')) return false;
  return true;
}

}  // namespace

const json::Fields<Manifest>& Manifest::jsonFields() {
  static const json::Fields<Manifest> f{
      "Manifest",
      {json::field("hasUpdate", &Manifest::HasUpdate), json::field("version", &Manifest::Version),
       json::field("sha256", &Manifest::SHA256), json::field("force", &Manifest::Force),
       json::field("note", &Manifest::Note), json::field("url", &Manifest::URL),
       json::field("size", &Manifest::Size), json::field("ts", &Manifest::TS),
       json::field("nonce", &Manifest::Nonce), json::field("sig", &Manifest::Sig)}};
  return f;
}

std::string manifestSignedText(std::string_view product, const Manifest& m) {
  std::string s;
  for (std::string_view part :
       {std::string_view("update"), product, std::string_view(m.Version),
        std::string_view(m.SHA256), std::string_view(m.Force ? "1" : "0"),
        std::string_view(m.Note), std::string_view(m.URL)}) {
    s += part;
    s += '|';
  }
  s += std::to_string(m.TS);
  s += '|';
  s += m.Nonce;
  s += '|';
  return s;
}

Error VerifyManifest(std::string_view pubKey, std::string_view product, std::string_view nonce,
                     int64_t now, const Manifest& m) {
  if (!m.HasUpdate) return kinds::norelease;
  const std::string text = manifestSignedText(product, m);

  std::string_view sig = m.Sig;
  while (!sig.empty() && sig.back() == '=') sig.remove_suffix(1);
  auto sigBytes = decodeBase64URL(sig);
  if (sigBytes.err || sigBytes.value.size() != 64) return kinds::badsig;
  std::string_view sigView(reinterpret_cast<const char*>(sigBytes.value.data()), 64);
  if (!crypto::verifyEd25519(pubKey, text, sigView)) return kinds::badsig;

  if (m.Nonce != nonce) return kinds::replay;

  // Wrapping arithmetic, so that time stamps near the ends of the range cannot overflow.
  uint64_t d = static_cast<uint64_t>(now) - static_cast<uint64_t>(m.TS);
  if (d + static_cast<uint64_t>(kFreshness) > static_cast<uint64_t>(2 * kFreshness))
    return kinds::stale;

  // The size is not signed, yet it bounds the download: a negative one would lift the bound,
  // and 0 (a reply without it) would cut off every package, which cannot be empty.
  if (!wellFormedVersion(m.Version) || !wellFormedDigest(m.SHA256) || m.Size <= 0 ||
      m.URL.compare(0, kDownloadPrefix.size(), kDownloadPrefix) != 0)
    return kinds::badshape;
  return {};
}

}  // namespace veko
