// The update-check reply: the whole exchange with a stand-in client that answers with the
// input, then the reply's checks. The checks behind the signature are reached by signing the
// decoded reply with the development key, so every field value meets the nonce, time and
// shape checks.
#include <algorithm>
#include <memory>

#include "check.h"
#include "errcodes.h"
#include "fuzz_support.h"
#include "json.h"
#include "manifest.h"
#include "support/signing.h"

namespace {

using namespace veko;

constexpr int64_t kNow = 1760000000;

// A body handed out in pieces of changing size.
class PiecesBody : public http::Body {
 public:
  explicit PiecesBody(std::string_view data) : data_(data) {}
  Result<size_t> read(char* buf, size_t n) override {
    static const size_t sizes[] = {1, 7, 4096, 3, 65536};
    size_t take = std::min({n, data_.size() - at_, sizes[turn_++ % std::size(sizes)]});
    std::copy_n(data_.data() + at_, take, buf);
    at_ += take;
    return {take, {}};
  }

 private:
  std::string_view data_;
  size_t at_ = 0, turn_ = 0;
};

class ReplyClient : public http::Client {
 public:
  explicit ReplyClient(std::string_view reply) : reply_(reply) {}
  Result<http::Response> send(const http::Request&) override {
    http::Response r;
    r.status = 200;
    r.body = std::make_unique<PiecesBody>(reply_);
    return {std::move(r), {}};
  }

 private:
  std::string_view reply_;
};

bool wellFormed(const Manifest& m) {
  // The size bounds the download, so only a size of a real package is accepted.
  if (m.Size <= 0) return false;
  const std::string& v = m.Version;
  size_t groups = 0, i = 0;
  while (groups < 3) {
    size_t start = i;
    while (i < v.size() && i - start < 3 && v[i] >= '0' && v[i] <= '9') ++i;
    if (i == start) return false;
    ++groups;
    if (groups < 3) {
      if (i >= v.size() || v[i] != '.') return false;
      ++i;
    }
  }
  if (i != v.size()) return false;
  if (m.SHA256.size() != 64 ||
      m.SHA256.find_first_not_of("0123456789abcdef") != std::string::npos)
    return false;
  return m.URL.rfind("/update/download?", 0) == 0;
}

std::string kindOf(const Error& e) {
  for (const auto& [kind, name] : {std::pair{&kinds::norelease, "norelease"}, {&kinds::badsig, "badsig"},
                                   {&kinds::replay, "replay"}, {&kinds::stale, "stale"},
                                   {&kinds::badshape, "badshape"}})
    if (e.is(*kind)) return name;
  return e ? "other: " + e.message() : "none";
}

void exchange(std::string_view reply) {
  ReplyClient client(reply);
  auto got = fetchManifest("http://127.0.0.1:1", fuzz::devPublicKey(), client, [] { return kNow; });
  // The nonce is fresh, so no stored reply can answer it: at best a reply signed with the
  // development key fails on its nonce.
  FUZZ_CHECK(got.err, "a reply verified against a fresh nonce");
  std::string k = kindOf(got.err);
  FUZZ_CHECK(k == "norelease" || k == "badsig" || k == "badshape" || k == "replay", k);
}

void signedChecks(std::string_view reply) {
  auto value = json::parseFirst(reply.substr(0, 1048576));
  if (value.err) return;
  Manifest m;
  if (json::decodeValue(value.value, m)) return;
  const std::string& pub = fuzz::devPublicKey();
  (void)VerifyManifest(pub, kProductId, m.Nonce, m.TS, m);
  if (signing::signManifest(fuzz::devSeed(), kProductId, m)) return;  // signed text too long

  std::string k = kindOf(VerifyManifest(pub, kProductId, m.Nonce, m.TS, m));
  if (!m.HasUpdate) {
    FUZZ_CHECK(k == "norelease", k);
    return;
  }
  FUZZ_CHECK(k == (wellFormed(m) ? "none" : "badshape"), k);
  // The signature covers every signed field; the nonce and the time decide before the shapes.
  Manifest altered = m;
  altered.Note += "|";
  FUZZ_CHECK(kindOf(VerifyManifest(pub, kProductId, m.Nonce, m.TS, altered)) == "badsig", "altered");
  FUZZ_CHECK(kindOf(VerifyManifest(pub, kProductId, m.Nonce + "0", m.TS, m)) == "replay", "other nonce");
  int64_t late = static_cast<int64_t>(static_cast<uint64_t>(m.TS) + 604801u);
  FUZZ_CHECK(kindOf(VerifyManifest(pub, kProductId, m.Nonce, late, m)) == "stale", "late");
  int64_t edge = static_cast<int64_t>(static_cast<uint64_t>(m.TS) - 604800u);
  FUZZ_CHECK(kindOf(VerifyManifest(pub, kProductId, m.Nonce, edge, m)) == k, "seven days early");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view reply = fuzz::bytes(data, size);
  exchange(reply);
  signedChecks(reply);
  return 0;
}
