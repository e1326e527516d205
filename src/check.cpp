#include "check.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "crypto.h"
#include "errcodes.h"
#include "json.h"
#include "text.h"

namespace veko {
namespace {

constexpr size_t kReplyLimit = 1048576;

// The body up to the end of its first JSON value, at most kReplyLimit bytes: what follows the
// value is never waited for, so a stall or a cut after it changes nothing.
Result<std::string> readFirstValue(http::Body* body) {
  std::string out;
  if (!body) return {out, {}};
  json::FirstValueEnd end;
  auto buf = std::make_unique<char[]>(65536);
  while (out.size() < kReplyLimit) {
    auto got = body->read(buf.get(), std::min<size_t>(65536, kReplyLimit - out.size()));
    if (got.err) return {{}, got.err};
    if (got.value == 0) break;
    out.append(buf.get(), got.value);
    if (end.feed(std::string_view(buf.get(), got.value))) break;
  }
  return {std::move(out), {}};
}

}  // namespace

int64_t systemUnixTime() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

Result<Manifest> fetchManifest(const std::string& base, std::string_view pubKey,
                               http::Client& client) {
  return fetchManifest(base, pubKey, client, systemUnixTime);
}

Result<Manifest> fetchManifest(const std::string& base, std::string_view pubKey,
                               http::Client& client, const unixClock& now) {
  auto random = crypto::randomBytes(8);
  if (random.err) return {{}, random.err};
  const std::string nonce = crypto::hexLower(random.value);

  http::Request req;
  req.method = "POST";
  req.url = base + "/update/check";
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  // The form's keys in sorted order; none of the values needs percent-encoding.
  req.body = "nonce=" + nonce + "&product=" + std::string(kProductId) + "&ver=0.0.0";
  auto sent = client.send(req);
  if (sent.err) return {{}, errorf("%w: %v", kinds::network, sent.err)};
  http::Response& resp = sent.value;  // its body is closed when resp goes out of scope
  if (resp.status != 200) return {{}, errorf("%w: HTTP %d", kinds::network, resp.status)};

  auto body = readFirstValue(resp.body.get());
  if (body.err) return {{}, errorf("%w: %v", kinds::badshape, body.err)};
  auto value = json::parseFirst(body.value);
  if (value.err) return {{}, errorf("%w: %v", kinds::badshape, value.err)};
  Manifest m;
  if (Error err = json::decodeValue(value.value, m))
    return {{}, errorf("%w: %v", kinds::badshape, err)};

  if (Error err = VerifyManifest(pubKey, kProductId, nonce, now(), m)) return {{}, err};
  return {std::move(m), {}};
}

}  // namespace veko
