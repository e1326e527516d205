/*
 * Picks the route for one request by parsing text alone; no host name is looked up. routeFor
 * splits the address with splitUrl, tries the host as an IP address, and then asks in a fixed
 * order: loopback, the bypass list, the proxy value for the scheme. The first of these that
 * decides ends the search, and a blank proxy value leaves the request to the system. Addresses,
 * bypass entries and proxy values all go through splitHostPort, so a port is read alike in all
 * three.
 */
#include "proxy.h"

#include <array>
#include <cstdint>
#include <vector>

#include "text.h"

namespace veko::http {

namespace {

// An IP address as 16 bytes; IPv4 addresses in their IPv4-mapped IPv6 form.
struct Ip {
  // parseIp relies on the zero start, since for IPv4 it writes only bytes 10 to 15.
  std::array<uint8_t, 16> b{};
  bool v4 = false;
};

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The decimal number in s when it has at most `maxDigits` digits, else -1.
long smallNumber(std::string_view s, size_t maxDigits) {
  // The digit limit is checked before the loop, so v cannot overflow: the callers allow at most 5
  // digits.
  if (!allDigits(s) || s.size() > maxDigits) return -1;
  long v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

bool parseIpv4(std::string_view s, uint8_t* out) {
  for (int i = 0; i < 4; i++) {
    size_t dot = s.find('.');
    // The first three parts must be followed by a dot and the last must not: "1.2.3" fails at i =
    // 2 and "1.2.3.4.5" at i = 3.
    if ((i < 3) != (dot != std::string_view::npos)) return false;
    long v = smallNumber(s.substr(0, dot), 3);
    if (v < 0 || v > 255) return false;
    out[i] = static_cast<uint8_t>(v);
    s = i < 3 ? s.substr(dot + 1) : std::string_view();
  }
  return true;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The groups of one side of "::" (or of a full address) into out; false when malformed.
// A dotted IPv4 tail counts as two groups and is allowed only when `tailAllowed`.
bool parseGroups(std::string_view s, std::vector<uint16_t>& out, bool tailAllowed) {
  // An empty side of "::" adds no groups, which lets "::1" and "::" through; a full address still
  // has to reach eight groups in parseIp.
  if (s.empty()) return true;
  for (;;) {
    size_t colon = s.find(':');
    std::string_view g = s.substr(0, colon);
    // No colon left means this is the last group, the only place where a dotted tail may stand.
    if (colon == std::string_view::npos && tailAllowed && g.find('.') != std::string_view::npos) {
      uint8_t v4[4];
      if (!parseIpv4(g, v4)) return false;
      out.push_back(static_cast<uint16_t>(v4[0] << 8 | v4[1]));
      out.push_back(static_cast<uint16_t>(v4[2] << 8 | v4[3]));
      return true;
    }
    // An empty group comes from a stray colon, as in "1:2:". Four hex digits at most keep v within
    // 16 bits.
    if (g.empty() || g.size() > 4) return false;
    unsigned v = 0;
    for (char c : g) {
      int d = hexDigit(c);
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    out.push_back(static_cast<uint16_t>(v));
    if (colon == std::string_view::npos) return true;
    s = s.substr(colon + 1);
  }
}

std::optional<Ip> parseIp(std::string_view s) {
  Ip ip;
  // Host names without a colon end here too: parseIpv4 refuses them, and the empty result tells
  // callers to treat the text as a name.
  if (s.find(':') == std::string_view::npos) {
    if (!parseIpv4(s, &ip.b[12])) return std::nullopt;
    ip.b[10] = ip.b[11] = 0xff;
    ip.v4 = true;
    return ip;
  }
  std::vector<uint16_t> head, tail;
  size_t gap = s.find("::");
  if (gap == std::string_view::npos) {
    if (!parseGroups(s, head, true) || head.size() != 8) return std::nullopt;
  } else {
    // Searching from gap + 1 also finds an overlapping pair, so ":::" is refused. The limit of 7
    // groups makes "::" stand for at least one zero group.
    if (s.find("::", gap + 1) != std::string_view::npos ||
        !parseGroups(s.substr(0, gap), head, false) ||
        !parseGroups(s.substr(gap + 2), tail, true) || head.size() + tail.size() > 7)
      return std::nullopt;
    // Zeros fill the gap so that head and tail make eight groups: "2001:db8::1" has 2 and 1, so
    // head grows to 7 before the tail is added.
    head.resize(8 - tail.size(), 0);
    head.insert(head.end(), tail.begin(), tail.end());
  }
  // The high byte goes first, so samePrefix can compare from byte 0 onwards.
  for (size_t i = 0; i < 8; i++) {
    ip.b[2 * i] = static_cast<uint8_t>(head[i] >> 8);
    ip.b[2 * i + 1] = static_cast<uint8_t>(head[i]);
  }
  return ip;
}

bool isLoopback(const Ip& ip) {
  static const std::array<uint8_t, 16> v6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  bool mapped = true;
  for (int i = 0; i < 12; i++) mapped = mapped && ip.b[i] == (i >= 10 ? 0xff : 0);
  return ip.b == v6 || (mapped && ip.b[12] == 127);
}

// True when the first `bits` bits of a and b agree.
bool samePrefix(const Ip& a, const Ip& b, int bits) {
  for (int i = 0; i < 16 && bits > 0; i++, bits -= 8) {
    // The last, partial byte keeps only its upper bits: with 108 bits, 13 bytes compare whole and
    // the next one under the mask 0xf0.
    uint8_t mask = bits >= 8 ? 0xff : static_cast<uint8_t>(0xff << (8 - bits));
    if ((a.b[i] & mask) != (b.b[i] & mask)) return false;
  }
  return true;
}

struct HostPort {
  std::string host;
  int port = 0;  // 0: none given
};

// Splits "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6 address has no port.
std::optional<HostPort> splitHostPort(std::string_view s) {
  HostPort hp;
  std::string_view port;
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    hp.host = std::string(s.substr(1, close - 1));
    std::string_view rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    size_t colon = s.find(':');
    // Exactly one colon separates a port; with two or more the whole text is taken as a bare IPv6
    // address.
    if (colon != std::string_view::npos && s.find(':', colon + 1) == std::string_view::npos) {
      hp.host = std::string(s.substr(0, colon));
      port = s.substr(colon + 1);
    } else {
      hp.host = std::string(s);
    }
  }
  // A colon with nothing after it, as in "host:", counts as no port given.
  if (!port.empty()) {
    long v = smallNumber(port, 5);
    if (v < 1 || v > 65535) return std::nullopt;
    hp.port = static_cast<int>(v);
  }
  return hp;
}

// True when the NO_PROXY entry (lower case, trimmed, not empty) sends the request direct.
bool bypasses(std::string_view entry, const UrlParts& u, const std::optional<Ip>& hostIp) {
  if (entry == "*") return true;
  if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
    auto net = parseIp(entry.substr(0, slash));
    long bits = smallNumber(entry.substr(slash + 1), 3);
    if (!net || !hostIp || net->v4 != hostIp->v4 || bits < 0 || bits > (net->v4 ? 32 : 128))
      return false;
    return samePrefix(*net, *hostIp, static_cast<int>(bits) + (net->v4 ? 96 : 0));
  }
  auto hp = splitHostPort(entry);
  // A malformed entry matches nothing and raises no error. u.port already holds the scheme's
  // default, so "example.com:443" matches an https address written without a port.
  if (!hp || hp->host.empty() || (hp->port != 0 && hp->port != u.port)) return false;
  // Comparing bytes lets different spellings of one IPv6 address match; an entry that is an
  // address is not tried as a name.
  if (auto ip = parseIp(hp->host)) return hostIp && ip->b == hostIp->b;
  std::string_view name = hp->host;
  // "*.corp" becomes ".corp", so both forms share the next branch.
  if (name.substr(0, 2) == "*.") name.remove_prefix(1);
  if (name.front() == '.') {
    return u.host.size() > name.size() &&
           std::string_view(u.host).substr(u.host.size() - name.size()) == name;
  }
  // The character before the suffix must be a dot: "corp.com" matches "a.corp.com" but not
  // "mycorp.com".
  return u.host == name ||
         (u.host.size() > name.size() &&
          std::string_view(u.host).substr(u.host.size() - name.size()) == name &&
          u.host[u.host.size() - name.size() - 1] == '.');
}

Result<Proxy> parseProxy(const std::string& value) {
  std::string_view rest = value;
  if (size_t sep = rest.find("://"); sep != std::string_view::npos) {
    if (asciiLower(rest.substr(0, sep)) != "http")
      return {{}, errorf("proxy %q: only http:// proxies are supported", value)};
    rest.remove_prefix(sep + 3);
  }
  rest = rest.substr(0, rest.find('/'));
  if (rest.find('@') != std::string_view::npos)
    return {{}, errorf("proxy %q: credentials in the proxy address are not supported", value)};
  auto hp = splitHostPort(rest);
  if (!hp || hp->host.empty()) return {{}, errorf("proxy %q: not a host and port", value)};
  return {Proxy{hp->host, hp->port == 0 ? 80 : hp->port}, {}};
}

}  // namespace

ProxyEnv proxyEnvFrom(const std::function<std::string(const char*)>& getenv) {
  auto either = [&](const char* upper, const char* lower) {
    std::string v = getenv(upper);
    return v.empty() ? getenv(lower) : v;
  };
  return {either("HTTP_PROXY", "http_proxy"), either("HTTPS_PROXY", "https_proxy"),
          either("NO_PROXY", "no_proxy")};
}

Result<UrlParts> splitUrl(std::string_view url) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return {{}, errorf("address %q has no scheme", url)};
  UrlParts u;
  u.scheme = asciiLower(url.substr(0, sep));
  if (u.scheme != "http" && u.scheme != "https")
    return {{}, errorf("unsupported protocol scheme %q", u.scheme)};
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The authority is already cut at the path, so an "@" further on does not count; the last one
  // ends the user part.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  auto hp = splitHostPort(authority);
  if (!hp) return {{}, errorf("invalid host or port %q", authority)};
  if (hp->host.empty()) return {{}, errorf("no host in address %q", url)};
  // bypasses compares bytes against lower-case entries, so the host needs the same case.
  u.host = asciiLower(hp->host);
  u.port = hp->port != 0 ? hp->port : (u.scheme == "https" ? 443 : 80);
  return {u, {}};
}

std::string Proxy::hostPort() const {
  // Without brackets the address's own colons would run into the port: "::1" with 8080 gives
  // "[::1]:8080".
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Result<Route> routeFor(std::string_view url, const ProxyEnv& env) {
  auto u = splitUrl(url);
  if (u.err) return {{}, u.err};
  std::optional<Ip> hostIp = parseIp(u.value.host);
  if (u.value.host == "localhost" || (hostIp && isLoopback(*hostIp))) return {};
  std::string_view list = env.noProxy;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string entry = asciiLower(trimSpace(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (!entry.empty() && bypasses(entry, u.value, hostIp)) return {};
  }
  // Read only after the bypass list, so a malformed proxy value does not fail a request that goes
  // direct.
  const std::string value = trimSpace(u.value.scheme == "https" ? env.httpsProxy : env.httpProxy);
  if (value.empty()) return {Route{Route::Kind::system, {}}, {}};
  auto proxy = parseProxy(value);
  if (proxy.err) return {{}, proxy.err};
  return {Route{Route::Kind::proxy, proxy.value}, {}};
}

std::pair<std::string, std::string> userProxyChoice(const UserProxySettings& s) {
  // An empty answer is still an answer and means direct; only a missing one falls through to the
  // fixed proxy. The fixed bypass list is not applied to it.
  if (s.automatic && s.autoProxy) return {*s.autoProxy, ""};
  if (!s.fixedProxy.empty()) return {s.fixedProxy, s.fixedBypass};
  return {};
}

}  // namespace veko::http
