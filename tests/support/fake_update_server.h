// A loopback update server for flow tests that offers one launcher package: a manifest
// signed with a fixed test key for every update check (echoing the request's nonce, stamped
// now), and the package bytes at the download path.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "server.h"
#include "support/test_http_server.h"

namespace veko::testing {

// Thread safety: the replies run on the server's connection threads; announce may be called
// from the test's thread at any time.
class FakeUpdateServer {
 public:
  // The path the manifest names for the package.
  static const std::string kDownload;

  explicit FakeUpdateServer(std::string package);

  // The server configuration that points at this server and trusts its key.
  serverCfg cfg() const;
  // From the next check on, the manifest announces this size (and this digest, when given).
  void announce(int64_t size, std::string sha = "");
  std::vector<TestRequest> requests() const { return http_.requests(); }
  // How many times the package was asked for.
  int downloads() const;

 private:
  TestReply reply(const TestRequest& r);

  std::string package_;
  mutable std::mutex mu_;
  std::string sha_;
  int64_t size_;
  TestHttpServer http_;
};

}  // namespace veko::testing
