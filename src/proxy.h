// The choice of proxy for one HTTP request, from the proxy environment variables. Both HTTP
// clients ask this unit, so the Windows and the host build route every request alike.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace veko::http {

// The proxy variables of the environment. Each field holds the upper-case variable when it is
// set and not empty, else the lower-case one.
struct ProxyEnv {
  std::string httpProxy;   // HTTP_PROXY, http_proxy: for http:// requests
  std::string httpsProxy;  // HTTPS_PROXY, https_proxy: for https:// requests
  std::string noProxy;     // NO_PROXY, no_proxy: hosts reached directly
};

// Reads ProxyEnv through `getenv`, which returns "" for a variable that is not set.
ProxyEnv proxyEnvFrom(const std::function<std::string(const char*)>& getenv);

// The parts of an http:// or https:// address that routing needs.
struct UrlParts {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 address without its brackets
  int port = 0;        // the given port, else 80 or 443
};

// Splits an absolute http:// or https:// address. Fails for another scheme, a missing host
// or a port that is not a number from 1 to 65535.
Result<UrlParts> splitUrl(std::string_view url);

// An HTTP proxy (the only kind both clients can use).
struct Proxy {
  std::string host;  // an IPv6 address without its brackets
  int port = 80;

  // "host:port", with an IPv6 address in brackets.
  std::string hostPort() const;
};

// The proxy for a request to `url`, or no value for a direct connection. Requests to
// "localhost" and to loopback addresses (127.0.0.0/8, ::1) are never proxied. `noProxy` is a
// comma-separated list of "*" (no proxy at all), IP addresses, CIDR ranges, and host names,
// each optionally with ":port"; a name matches itself and its subdomains, a name with a
// leading "." or "*." only its subdomains. A proxy value is "host[:port]" with an optional
// "http://" in front. Fails for an address that splitUrl refuses, and for a proxy value that
// is malformed, names another scheme or carries credentials, when that proxy would be used.
Result<std::optional<Proxy>> proxyFor(std::string_view url, const ProxyEnv& env);

}  // namespace veko::http
