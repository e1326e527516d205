// The HTTP client behind one small interface: WinHTTP in the Windows build
// (sys/http_winhttp.cpp), libcurl in the host build (sys/http_curl.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "error.h"

namespace veko::http {

struct Request {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;             // http:// or https://
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;            // sent as is (POST)
};

// A response body, read as a stream. Closed when destroyed.
class Body {
 public:
  virtual ~Body() = default;
  // Reads up to n bytes; 0 means the body ended normally. A lost connection or the
  // client's time limit is an error.
  virtual Result<size_t> read(char* buf, size_t n) = 0;
};

struct Response {
  int status = 0;
  int64_t contentLength = -1;  // -1 when the response announces no length
  std::unique_ptr<Body> body;
};

// One client; each request has one overall time limit from connecting to the end of the body.
// Redirects are followed; proxies come from HTTP_PROXY, HTTPS_PROXY and NO_PROXY (and their
// lower-case forms), never for localhost or loopback addresses.
class Client {
 public:
  virtual ~Client() = default;
  // Sends the request and returns once the status and headers have arrived. A failure of the
  // exchange itself (connection, name resolution, TLS, time limit) is an error whose message
  // names the method and the address, then the cause: `Post "http://...": <cause>`.
  virtual Result<Response> send(const Request& req) = 0;
};

// The platform's client with the given overall time limit per request.
std::unique_ptr<Client> newClient(std::chrono::milliseconds timeLimit);

}  // namespace veko::http
