// The choice of proxy for one HTTP request, from the proxy environment variables and, where
// they are silent, the system's settings. Both HTTP clients ask this unit, so the Windows and
// the host build route every request alike.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// How one request reaches its server.
struct Route {
  enum class Kind {
    direct,  // no proxy
    proxy,   // through `proxy`, from the environment
    system,  // as the system's proxy settings say (the host build, which has none: direct)
  };
  Kind kind = Kind::direct;
  Proxy proxy;
};

// The route of a request to `url`. Requests to "localhost" and to loopback addresses
// (127.0.0.0/8, ::1) always go direct. Otherwise the environment wins when it speaks: a
// request that `noProxy` names goes direct, one whose scheme has a proxy variable goes through
// that proxy, and only the rest is left to the system's settings. `noProxy` is a
// comma-separated list of "*" (no proxy at all), IP addresses, CIDR ranges, and host names,
// each optionally with ":port"; a name matches itself and its subdomains, a name with a
// leading "." or "*." only its subdomains. A proxy value is "host[:port]" with an optional
// "http://" in front. Fails for an address that splitUrl refuses, and for a proxy value that
// is malformed, names another scheme or carries credentials, when that proxy would be used.
Result<Route> routeFor(std::string_view url, const ProxyEnv& env);

// The current user's proxy settings, as a system without WinHTTP's automatic proxy (before
// Windows 8.1) reads them, and what the automatic configuration answered for one address.
struct UserProxySettings {
  bool automatic = false;               // detection or a configuration script is switched on
  std::optional<std::string> autoProxy;  // its answer: a proxy list, "" for direct; none when it failed
  std::string fixedProxy;                // the proxy set by hand ("host:port" or "http=...;https=...")
  std::string fixedBypass;               // the addresses it is not used for ("<local>;*.corp")
};

// The proxy and bypass list a request takes by those settings, "" for direct: the automatic
// configuration's answer where it gave one, else the proxy set by hand, else none.
std::pair<std::string, std::string> userProxyChoice(const UserProxySettings& s);

}  // namespace veko::http
