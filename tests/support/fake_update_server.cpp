/*
 * Serves two requests from state guarded by one mutex: a POST to the check path gets a freshly
 * signed manifest, a GET of the download path gets the package bytes, and other requests get a
 * 404. Digest and size start out true to the package; announce can replace them, so that manifest
 * and download disagree. Downloads are counted from the HTTP server's request log.
 */
#include "support/fake_update_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "crypto.h"
#include "json.h"
#include "manifest.h"
#include "support/signing.h"

namespace veko::testing {
namespace {

const std::string kSeed(32, '\x42');

// The nonce the helper sent in an update check.
std::string nonceOf(const TestRequest& r) {
  // The value starts 6 characters on, after "nonce="; a body that ends early gives fewer than 16.
  auto at = r.body.find("nonce=");
  return at == std::string::npos ? "" : r.body.substr(at + 6, 16);
}

}  // namespace

const std::string FakeUpdateServer::kDownload = "/update/download?v=3.1.0";

// http_ is the last member, so its threads start after the state that reply uses exists and are
// joined before it goes.
FakeUpdateServer::FakeUpdateServer(std::string package)
    : package_(std::move(package)),
      sha_(crypto::hexLower(crypto::sha256(package_).value)),
      size_(static_cast<int64_t>(package_.size())),
      http_([this](const TestRequest& r) { return reply(r); }) {}

serverCfg FakeUpdateServer::cfg() const {
  serverCfg c;
  c.Base = http_.url("");
  std::string pub = signing::publicKey(kSeed).value;
  std::copy(pub.begin(), pub.end(), c.PubKey.begin());
  return c;
}

void FakeUpdateServer::announce(int64_t size, std::string sha) {
  std::lock_guard<std::mutex> l(mu_);
  size_ = size;
  if (!sha.empty()) sha_ = std::move(sha);
}

int FakeUpdateServer::downloads() const {
  int n = 0;
  for (const auto& r : requests()) n += r.target == kDownload;
  return n;
}

TestReply FakeUpdateServer::reply(const TestRequest& r) {
  std::lock_guard<std::mutex> l(mu_);
  if (r.method == "POST" && r.target == "/update/check") {
    Manifest m;
    m.HasUpdate = true;
    m.Version = "3.1.0";
    m.SHA256 = sha_;
    m.URL = kDownload;
    m.Size = size_;
    m.TS = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
               .count();
    m.Nonce = nonceOf(r);
    EXPECT_FALSE(signing::signManifest(kSeed, "VEKO-Launcher", m));
    std::string text;
    json::writeValue(text, m);
    return TestReply::text(200, text);
  }
  if (r.method == "GET" && r.target == kDownload) return TestReply::text(200, package_);
  return TestReply::text(404, "");
}

}  // namespace veko::testing
