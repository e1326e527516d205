/*
 * Checks how a request's route is chosen: directly, through a configured proxy, or by the system's
 * settings. routeFor takes a URL and a ProxyEnv, and the large table walks it through variable
 * choice, loopback, NO_PROXY matching and malformed input. The remaining tests cover the pieces
 * around it: userProxyChoice for the user's system settings, proxyEnvFrom for filling a ProxyEnv
 * from variables, and splitUrl for the scheme, host and port. No test opens a connection or reads
 * the real environment, since settings and variables are passed in as values.
 */
#include "proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace veko::http {
namespace {

// One request with the three proxy variables, where "" stands for a variable that is not set. A
// value of blanks counts as unset too.
struct ProxyCase {
  const char* url;
  const char* httpProxy;
  const char* httpsProxy;
  const char* noProxy;
  const char* want;  // "host:port" of the proxy, "" for direct, "system" for the system's settings, "error"
};

// Readable case names in test listings.
void PrintTo(const ProxyCase& c, std::ostream* os) {
  *os << c.url << " http_proxy=" << c.httpProxy << " https_proxy=" << c.httpsProxy
      << " no_proxy=" << c.noProxy;
}

// Holds no state; it only ties the table below to the test body, which runs once per row.
class ProxyChoice : public ::testing::TestWithParam<ProxyCase> {};

// Folds the result into one string so that a row needs a single expected value. The error is
// tested first, because the route's value means nothing when routeFor failed.
TEST_P(ProxyChoice, RoutesRequest) {
  const ProxyCase& c = GetParam();
  auto got = routeFor(c.url, ProxyEnv{c.httpProxy, c.httpsProxy, c.noProxy});
  using K = Route::Kind;
  // A route that is neither proxy nor system falls through to "", the table's sign for a direct
  // connection.
  std::string text = got.err                            ? "error"
                     : got.value.kind == K::proxy       ? got.value.proxy.hostPort()
                     : got.value.kind == K::system      ? "system"
                                                        : "";
  EXPECT_EQ(text, c.want) << c.url << " proxy=" << c.httpProxy << " no_proxy=" << c.noProxy
                          << (got.err ? " err=" + got.err.message() : "");
}

INSTANTIATE_TEST_SUITE_P(Proxy, ProxyChoice, ::testing::Values(
    // The scheme picks the variable; where it has none, the system's settings decide.
    ProxyCase{"http://example.com/x", "proxy:3128", "", "", "proxy:3128"},
    ProxyCase{"https://example.com/x", "proxy:3128", "", "", "system"},
    ProxyCase{"https://example.com/x", "", "sproxy:8443", "", "sproxy:8443"},
    ProxyCase{"http://example.com/x", "", "sproxy:8443", "", "system"},
    ProxyCase{"http://example.com/x", "", "", "", "system"},
    ProxyCase{"https://example.com/x", " ", " ", "", "system"},
    // NO_PROXY speaks for the environment also without a proxy variable.
    ProxyCase{"http://example.com/x", "", "", "example.com", ""},
    ProxyCase{"http://example.com/x", "", "", "other.org", "system"},
    ProxyCase{"https://example.com/x", "", "", "*", ""},
    // Loopback and localhost never ask the system either.
    ProxyCase{"http://127.0.0.1:8080/update/check", "", "", "", ""},
    ProxyCase{"https://localhost/", "", "", "", ""},
    ProxyCase{"HTTP://Example.COM:8080/x", "http://proxy", "", "", "proxy:80"},
    ProxyCase{"http://example.com/x", "  http://proxy:1/  ", "", "", "proxy:1"},
    ProxyCase{"http://example.com/x", "http://[::1]:3128", "", "", "[::1]:3128"},
    // Loopback and localhost are never proxied, whatever NO_PROXY says.
    ProxyCase{"http://127.0.0.1:8080/update/check", "proxy:3128", "", "", ""},
    ProxyCase{"http://127.200.3.4/", "proxy:3128", "", "", ""},
    ProxyCase{"http://localhost:9/", "proxy:3128", "", "", ""},
    ProxyCase{"http://LOCALHOST/", "proxy:3128", "", "", ""},
    ProxyCase{"http://[::1]:8080/", "proxy:3128", "", "", ""},
    ProxyCase{"http://[::ffff:127.0.0.1]/", "proxy:3128", "", "", ""},
    ProxyCase{"http://128.0.0.1/", "proxy:3128", "", "", "proxy:3128"},
    ProxyCase{"http://localhost.example.com/", "proxy:3128", "", "", "proxy:3128"},
    // NO_PROXY: names match themselves and subdomains; a leading dot or "*." only subdomains.
    ProxyCase{"http://example.com/", "p:1", "", "example.com", ""},
    ProxyCase{"http://a.example.com/", "p:1", "", "example.com", ""},
    ProxyCase{"http://badexample.com/", "p:1", "", "example.com", "p:1"},
    ProxyCase{"http://example.com/", "p:1", "", ".example.com", "p:1"},
    ProxyCase{"http://a.example.com/", "p:1", "", ".example.com", ""},
    ProxyCase{"http://example.com/", "p:1", "", "*.example.com", "p:1"},
    ProxyCase{"http://a.b.example.com/", "p:1", "", "*.example.com", ""},
    ProxyCase{"http://Example.com/", "p:1", "", " other.org , EXAMPLE.COM ", ""},
    ProxyCase{"http://example.com/", "p:1", "", "*", ""},
    ProxyCase{"http://example.com/", "p:1", "", ",,", "p:1"},
    // Ports in NO_PROXY entries must agree with the request's port (default ports count).
    ProxyCase{"http://example.com:8080/", "p:1", "", "example.com:8080", ""},
    ProxyCase{"http://example.com/", "p:1", "", "example.com:8080", "p:1"},
    ProxyCase{"http://example.com/", "p:1", "", "example.com:80", ""},
    ProxyCase{"https://example.com/", "", "p:1", "example.com:443", ""},
    // Addresses and ranges.
    ProxyCase{"http://10.1.2.3/", "p:1", "", "10.1.2.3", ""},
    ProxyCase{"http://10.1.2.4/", "p:1", "", "10.1.2.3", "p:1"},
    ProxyCase{"http://10.1.2.3/", "p:1", "", "10.0.0.0/8", ""},
    ProxyCase{"http://11.1.2.3/", "p:1", "", "10.0.0.0/8", "p:1"},
    ProxyCase{"http://192.168.1.77/", "p:1", "", "192.168.1.64/26", ""},
    ProxyCase{"http://192.168.1.128/", "p:1", "", "192.168.1.64/26", "p:1"},
    ProxyCase{"http://[fd00::5]/", "p:1", "", "fd00::/8", ""},
    ProxyCase{"http://[fe00::5]/", "p:1", "", "fd00::/8", "p:1"},
    ProxyCase{"http://[2001:db8::1]/", "p:1", "", "[2001:db8::1]", ""},
    ProxyCase{"http://[2001:db8::1]:81/", "p:1", "", "[2001:db8::1]:80", "p:1"},
    ProxyCase{"http://[2001:db8:0:0:0:0:0:1]/", "p:1", "", "2001:db8::1", ""},
    ProxyCase{"http://10.1.2.3/", "p:1", "", "10.1.2.3/40", "p:1"},
    ProxyCase{"http://example.com/", "p:1", "", "10.0.0.0/8", "p:1"},
    // Malformed or unusable proxy values fail, but only when the proxy would be used.
    ProxyCase{"http://example.com/", "socks5://p:1080", "", "", "error"},
    ProxyCase{"http://example.com/", "http://user:pw@p:1", "", "", "error"},
    ProxyCase{"http://example.com/", "p:99999", "", "", "error"},
    ProxyCase{"http://example.com/", "http://", "", "", "error"},
    ProxyCase{"http://127.0.0.1/", "socks5://p:1080", "", "", ""},
    ProxyCase{"http://example.com/", "socks5://p:1080", "", "example.com", ""},
    // Addresses the clients cannot send.
    ProxyCase{"ftp://example.com/", "p:1", "", "", "error"},
    ProxyCase{"http:///path", "p:1", "", "", "error"},
    ProxyCase{"http://example.com:0/", "p:1", "", "", "error"},
    ProxyCase{"example.com/", "p:1", "", "", "error"}));

// Where WinHTTP cannot follow the system's settings itself (before Windows 8.1), the current
// user's settings decide: an automatic configuration's answer, else the proxy set by hand.
TEST(Proxy, UserSettingsChoice) {
  struct Case {
    // In order: whether automatic configuration is on, its answer, the proxy set by hand, and the
    // bypass list. For the answer, nullopt means none was obtained and falls back to the manual
    // proxy, while an empty string is an answer meaning direct and stops there.
    UserProxySettings s;
    // The chosen proxy and its bypass list. The list belongs to the manual proxy alone: when the
    // automatic answer wins, "<local>" is dropped and the second part is empty.
    std::pair<std::string, std::string> want;
  } cases[] = {
      {{false, std::nullopt, "", ""}, {"", ""}},
      {{false, std::nullopt, "p:8080", "<local>;*.corp"}, {"p:8080", "<local>;*.corp"}},
      {{false, std::string("auto:1"), "p:8080", ""}, {"p:8080", ""}},  // automatic switched off
      {{true, std::string("auto:1;auto2:1"), "p:8080", "<local>"}, {"auto:1;auto2:1", ""}},
      {{true, std::string(""), "p:8080", ""}, {"", ""}},  // the script says DIRECT
      {{true, std::nullopt, "p:8080", "<local>"}, {"p:8080", "<local>"}},  // no script answer
      {{true, std::nullopt, "", ""}, {"", ""}},
  };
  // The "-" keeps a missing automatic answer distinguishable from an empty one in the failure
  // message.
  for (const Case& c : cases)
    EXPECT_EQ(userProxyChoice(c.s), c.want) << c.s.automatic << " " << c.s.autoProxy.value_or("-") << " "
                                            << c.s.fixedProxy;
}

// Each variable is settled on its own: HTTP_PROXY wins with upper:1, HTTPS_PROXY is empty and
// gives way to lower:2, and NO_PROXY is absent, so no_proxy supplies example.com.
TEST(Proxy, UpperCaseVariableWinsOverLowerCase) {
  std::map<std::string, std::string> vars{{"HTTP_PROXY", "upper:1"},
                                          {"http_proxy", "lower:1"},
                                          {"HTTPS_PROXY", ""},
                                          {"https_proxy", "lower:2"},
                                          {"no_proxy", "example.com"}};
  // The lookup is passed in, so the test needs no changes to the process environment. It returns
  // an empty string for a name it does not have, which makes unset and empty variables look the
  // same to proxyEnvFrom.
  ProxyEnv env = proxyEnvFrom([&](const char* name) {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  });
  EXPECT_EQ(env.httpProxy, "upper:1");
  EXPECT_EQ(env.httpsProxy, "lower:2");  // an empty upper-case variable does not count
  EXPECT_EQ(env.noProxy, "example.com");
}

// The host comes back in lower case, without user info and without the brackets of an IPv6
// address. A missing port is filled in from the scheme, 80 for http and 443 for https, so later
// port comparisons always have a number.
TEST(Proxy, SplitUrlGivesDefaultPorts) {
  struct Case {
    const char* url;
    const char* scheme;
    const char* host;
    int port;
  };
  // The last row shows that the host part ends at "?" even without a slash: the colon and "@" in
  // the query must not be taken for a port or user info, so the host is h and the port 80.
  for (const Case& c : {Case{"http://a.example/x?y", "http", "a.example", 80},
                        Case{"https://A.Example", "https", "a.example", 443},
                        Case{"https://user:pw@a.example:8443/", "https", "a.example", 8443},
                        Case{"http://[::1]:81/", "http", "::1", 81},
                        Case{"http://h?q=a:b@c", "http", "h", 80}}) {
    auto u = splitUrl(c.url);
    // Stops here on failure, because the fields below are only meaningful after a successful
    // split.
    ASSERT_FALSE(u.err) << c.url << ": " << u.err.message();
    EXPECT_EQ(u.value.scheme, c.scheme) << c.url;
    EXPECT_EQ(u.value.host, c.host) << c.url;
    EXPECT_EQ(u.value.port, c.port) << c.url;
  }
}

}  // namespace
}  // namespace veko::http
