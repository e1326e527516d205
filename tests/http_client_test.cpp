#include "http.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include "crypto.h"
#include "download.h"
#include "errcodes.h"
#include "files.h"
#include "support/temp_dir.h"
#include "support/test_http_server.h"
#include "sys/http_common.h"

namespace veko::http {
namespace {

using testing::SilentListener;
using testing::TestHttpServer;
using testing::TestReply;
using testing::TestRequest;
using namespace std::chrono_literals;

// The whole body through a buffer of `bufSize` bytes, or the first read error.
Result<std::string> readAll(Body& body, size_t bufSize = 4096) {
  std::string out;
  std::string buf(bufSize, '\0');
  for (;;) {
    auto n = body.read(buf.data(), buf.size());
    if (n.err) return {out, n.err};
    if (n.value == 0) return {out, {}};
    out.append(buf.data(), n.value);
  }
}

// A body of n bytes that shows misplaced or lost pieces.
std::string patterned(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

// Sets environment variables for the life of the object and restores them after.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (auto [name, value] : vars) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      set(name, value);
    }
  }
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it)
      set(it->first.c_str(), it->second ? it->second->c_str() : nullptr);
  }

 private:
  static void set(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
#endif
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every proxy variable empty, so the tests see the same routing on every machine.
ScopedEnv noProxyVariables() {
  return ScopedEnv{{"HTTP_PROXY", nullptr}, {"http_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
                   {"https_proxy", nullptr}, {"NO_PROXY", nullptr},  {"no_proxy", nullptr}};
}

TEST(HttpClient, GetStreamsWholeBody) {
  const std::string body = patterned(3 * 1024 * 1024 + 17);
  TestHttpServer server([&](const TestRequest&) { return TestReply::text(200, body); });
  auto client = newClient(20s);
  auto resp = client->send({"GET", server.url("/pkg?id=1"), {}, ""});
  ASSERT_FALSE(resp.err) << resp.err.message();
  EXPECT_EQ(resp.value.status, 200);
  EXPECT_EQ(resp.value.contentLength, static_cast<int64_t>(body.size()));
  // A small reader buffer: the body arrives in many pieces, in order.
  auto got = readAll(*resp.value.body, 1000);
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_TRUE(got.value == body) << "body differs; got " << got.value.size() << " bytes";
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].target, "/pkg?id=1");
  EXPECT_EQ(server.requests()[0].body, "");
}

TEST(HttpClient, PostSendsFormBodyAndContentType) {
  TestHttpServer server([](const TestRequest&) { return TestReply::text(200, "{}"); });
  auto client = newClient(20s);
  const std::string form = "nonce=0123456789abcdef&product=VEKO-Launcher&ver=0.0.0";
  auto resp = client->send({"POST", server.url("/update/check"),
                            {{"Content-Type", "application/x-www-form-urlencoded"}}, form});
  ASSERT_FALSE(resp.err) << resp.err.message();
  EXPECT_EQ(readAll(*resp.value.body).value, "{}");
  ASSERT_EQ(server.requests().size(), 1u);
  const TestRequest r = server.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/update/check");
  EXPECT_EQ(r.body, form);
  EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(r.header("Content-Length"), std::to_string(form.size()));
  EXPECT_FALSE(r.hasHeader("Expect"));
}

TEST(HttpClient, PostWithoutContentTypeSendsNone) {
  TestHttpServer server([](const TestRequest&) { return TestReply::text(200, ""); });
  auto resp = newClient(20s)->send({"POST", server.url("/x"), {}, "a=1"});
  ASSERT_FALSE(resp.err) << resp.err.message();
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(server.requests()[0].hasHeader("Content-Type"));
  EXPECT_EQ(server.requests()[0].body, "a=1");
}

TEST(HttpClient, RangeHeaderPassesAndPartialStatusComesBack) {
  const std::string whole = patterned(1000);
  TestHttpServer server([&](const TestRequest& r) {
    if (r.header("Range") != "bytes=600-") return TestReply::text(200, whole);
    TestReply t = TestReply::text(206, whole.substr(600));
    t.headers.emplace_back("Content-Range", "bytes 600-999/1000");
    return t;
  });
  auto resp = newClient(20s)->send({"GET", server.url("/pkg"), {{"Range", "bytes=600-"}}, ""});
  ASSERT_FALSE(resp.err) << resp.err.message();
  EXPECT_EQ(resp.value.status, 206);
  EXPECT_EQ(resp.value.contentLength, 400);
  EXPECT_EQ(readAll(*resp.value.body).value, whole.substr(600));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Range"), "bytes=600-");
}

TEST(HttpClient, StatusesOtherThanSuccessAreAnswersNotErrors) {
  for (int status : {204, 404, 416, 500}) {
    TestHttpServer server([&](const TestRequest&) { return TestReply::text(status, ""); });
    auto resp = newClient(20s)->send({"GET", server.url("/x"), {}, ""});
    ASSERT_FALSE(resp.err) << status << ": " << resp.err.message();
    EXPECT_EQ(resp.value.status, status);
    EXPECT_EQ(readAll(*resp.value.body).value, "");
  }
}

struct RedirectCase {
  int status;
  const char* method;
  const char* location;  // relative to the server, or absolute when starting with "http"
  const char* wantMethod;
  bool wantBody;
};

// Readable case names in test listings.
void PrintTo(const RedirectCase& c, std::ostream* os) {
  *os << c.status << " " << c.method << " " << c.location;
}

class HttpClientRedirect : public ::testing::TestWithParam<RedirectCase> {};

TEST_P(HttpClientRedirect, FollowsToTarget) {
  const RedirectCase& c = GetParam();
  std::string location = c.location;
  TestHttpServer server([&](const TestRequest& r) {
    if (r.target.rfind("/start", 0) == 0) return TestReply::redirect(c.status, location);
    return TestReply::text(200, "at " + r.target);
  });
  if (location.rfind("http", 0) == 0) location = server.url(location.substr(4));
  auto resp = newClient(20s)->send({c.method, server.url("/start/here"),
                                    {{"Content-Type", "application/x-www-form-urlencoded"}},
                                    c.method == std::string("POST") ? "a=1" : ""});
  ASSERT_FALSE(resp.err) << resp.err.message();
  EXPECT_EQ(resp.value.status, 200);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(readAll(*resp.value.body).value, "at " + reqs[1].target);
  EXPECT_EQ(reqs[1].target, "/end?q=1");
  EXPECT_EQ(reqs[1].method, c.wantMethod);
  EXPECT_EQ(reqs[1].body, c.wantBody ? "a=1" : "");
  EXPECT_EQ(reqs[1].hasHeader("Content-Type"), c.wantBody || c.method == std::string("GET"));
}

INSTANTIATE_TEST_SUITE_P(HttpClient, HttpClientRedirect, ::testing::Values(
    // 301, 302 and 303 turn a POST into a GET without body; 307 and 308 repeat it.
    RedirectCase{301, "POST", "/end?q=1", "GET", false},
    RedirectCase{302, "POST", "/end?q=1", "GET", false},
    RedirectCase{303, "POST", "/end?q=1", "GET", false},
    RedirectCase{307, "POST", "/end?q=1", "POST", true},
    RedirectCase{308, "POST", "/end?q=1", "POST", true},
    RedirectCase{302, "GET", "/end?q=1", "GET", false},
    // Location forms: absolute, relative to the folder, with dot segments.
    RedirectCase{302, "GET", "http/end?q=1", "GET", false},
    RedirectCase{302, "GET", "../end?q=1", "GET", false},
    RedirectCase{302, "GET", "/start/../end?q=1#frag", "GET", false}));

TEST(HttpClient, RedirectChainEndsAfterTenRedirects) {
  for (int hops : {10, 11}) {
    TestHttpServer server([&](const TestRequest& r) {
      int n = std::stoi(r.target.substr(1));
      if (n < hops) return TestReply::redirect(302, "/" + std::to_string(n + 1));
      return TestReply::text(200, "done");
    });
    auto resp = newClient(20s)->send({"GET", server.url("/0"), {}, ""});
    if (hops == 10) {
      ASSERT_FALSE(resp.err) << resp.err.message();
      EXPECT_EQ(readAll(*resp.value.body).value, "done");
    } else {
      ASSERT_TRUE(resp.err);
      EXPECT_NE(resp.err.message().find("redirects"), std::string::npos) << resp.err.message();
    }
  }
}

TEST(HttpClient, RedirectWithoutLocationIsTheAnswer) {
  TestHttpServer server([](const TestRequest&) { return TestReply::text(302, "no where"); });
  auto resp = newClient(20s)->send({"GET", server.url("/x"), {}, ""});
  ASSERT_FALSE(resp.err) << resp.err.message();
  EXPECT_EQ(resp.value.status, 302);
  EXPECT_EQ(readAll(*resp.value.body).value, "no where");
}

TEST(HttpClient, BodyWithoutAnnouncedLengthHasLengthMinusOne) {
  const std::string body = patterned(200 * 1024);
  for (auto framing : {TestReply::Framing::close, TestReply::Framing::chunked}) {
    TestHttpServer server([&](const TestRequest&) {
      TestReply t = TestReply::text(200, body);
      t.framing = framing;
      t.pieceSize = 7000;
      return t;
    });
    auto resp = newClient(20s)->send({"GET", server.url("/x"), {}, ""});
    ASSERT_FALSE(resp.err) << resp.err.message();
    EXPECT_EQ(resp.value.contentLength, -1);
    auto got = readAll(*resp.value.body);
    ASSERT_FALSE(got.err) << got.err.message();
    EXPECT_TRUE(got.value == body) << "got " << got.value.size() << " bytes";
  }
}

TEST(HttpClient, CutConnectionIsReadError) {
  std::vector<TestReply::Framing> framings{TestReply::Framing::length};
#ifndef _WIN32
  // WinHTTP cannot tell this loss: see CutChunkedBodyLooksWholeUnderWinHttp.
  framings.push_back(TestReply::Framing::chunked);
#endif
  for (auto framing : framings) {
    TestHttpServer server([&](const TestRequest&) {
      TestReply t = TestReply::text(200, patterned(100000));
      t.framing = framing;
      t.cutAfter = 30000;
      return t;
    });
    auto resp = newClient(20s)->send({"GET", server.url("/pkg"), {}, ""});
    ASSERT_FALSE(resp.err) << resp.err.message();
    auto got = readAll(*resp.value.body);
    ASSERT_TRUE(got.err) << "read " << got.value.size() << " bytes without error";
    EXPECT_LE(got.value.size(), 30000u);
    EXPECT_NE(got.err.message().find(server.url("/pkg")), std::string::npos) << got.err.message();
  }
}

TEST(HttpClient, TimeLimitEndsSlowOrStalledBody) {
  struct Case {
    size_t pieceSize;
    std::chrono::milliseconds pieceDelay;
  };
  // A body that trickles in (20 s in all) and one that stalls after the headers.
  for (Case c : {Case{1, 20ms}, Case{1000, 30s}}) {
    TestHttpServer server([&](const TestRequest&) {
      TestReply t = TestReply::text(200, std::string(1000, 'x'));
      t.pieceSize = c.pieceSize;
      t.pieceDelay = c.pieceDelay;
      return t;
    });
    auto resp = newClient(700ms)->send({"GET", server.url("/slow"), {}, ""});
    ASSERT_FALSE(resp.err) << resp.err.message();
    auto got = readAll(*resp.value.body);
    ASSERT_TRUE(got.err) << "the whole body arrived";
    EXPECT_LT(got.value.size(), 1000u);
    EXPECT_NE(got.err.message().find("time limit"), std::string::npos) << got.err.message();
    // Further reads keep failing.
    char ch;
    EXPECT_TRUE(resp.value.body->read(&ch, 1).err);
  }
}

TEST(HttpClient, TimeLimitEndsWaitForAnswer) {
  TestHttpServer server([](const TestRequest&) {
    TestReply t = TestReply::text(200, "late");
    t.delay = 30s;
    return t;
  });
  auto resp = newClient(500ms)->send({"POST", server.url("/update/check"), {}, "a=1"});
  ASSERT_TRUE(resp.err);
  EXPECT_NE(resp.err.message().find("time limit"), std::string::npos) << resp.err.message();
  EXPECT_NE(resp.err.message().find(server.url("/update/check")), std::string::npos);
}

// The error that ends a request at its time limit, the same in every phase of the exchange.
std::string timeLimitMessage(const char* method, const std::string& url, std::chrono::milliseconds limit) {
  return requestError(Request{method, url, {}, ""}, timeLimitText(limit)).message();
}

// How long a request that runs into its limit may take before the test calls it a hang: far
// above the limit, so that a loaded machine never fails it, and far below what a server that
// keeps trickling would take.
constexpr auto kHangMargin = 10s;

struct SlowServerCase {
  const char* name;
  const char* method;
  TestReply reply;
};

void PrintTo(const SlowServerCase& c, std::ostream* os) { *os << c.name << " (" << c.method << ")"; }

TestReply slowReply(std::string body, std::function<void(TestReply&)> slow) {
  TestReply t = TestReply::text(200, std::move(body));
  slow(t);
  return t;
}

class HttpClientSlowServer : public ::testing::TestWithParam<SlowServerCase> {};

// Every server here would need minutes to finish its reply; the request ends at its limit with
// the time-limit error, wherever in the exchange the server dawdles.
TEST_P(HttpClientSlowServer, EndsAtTheTimeLimit) {
  const SlowServerCase& c = GetParam();
  const auto limit = 2s;
  TestHttpServer server([&](const TestRequest&) { return c.reply; });
  const std::string url = server.url("/update/check");
  auto start = std::chrono::steady_clock::now();
  auto resp = newClient(limit)->send({c.method, url, {}, c.method == std::string("POST") ? "a=1" : ""});
  Error err = resp.err ? resp.err : readAll(*resp.value.body).err;
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(err.message(), timeLimitMessage(c.method, url, limit));
  EXPECT_LT(took, limit + kHangMargin)
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

INSTANTIATE_TEST_SUITE_P(HttpClient, HttpClientSlowServer, ::testing::Values(
    SlowServerCase{"answer never comes", "POST", slowReply("late", [](TestReply& t) { t.delay = 300s; })},
    // The status line at once, then one header line every 0.3 s for five minutes.
    SlowServerCase{"header lines trickle", "POST", slowReply("{}", [](TestReply& t) {
                     t.fillerHeaders = 1000;
                     t.headerDelay = 300ms;
                   })},
    SlowServerCase{"header lines trickle", "GET", slowReply("pkg", [](TestReply& t) {
                     t.fillerHeaders = 1000;
                     t.headerDelay = 300ms;
                   })},
    // One body byte every 0.3 s.
    SlowServerCase{"body trickles", "GET", slowReply(std::string(1000, 'x'), [](TestReply& t) {
                     t.pieceSize = 1;
                     t.pieceDelay = 300ms;
                   })},
    SlowServerCase{"body stalls after the headers", "GET", slowReply(std::string(1000, 'x'), [](TestReply& t) {
                     t.pieceSize = 1000;
                     t.pieceDelay = 300s;
                   })}));

TEST(HttpClient, TimeLimitEndsARequestBodyTheServerNeverTakes) {
  const auto limit = 2s;
  SilentListener server;
  const std::string url = server.url("/update/check");
  // Far more than the socket buffers hold, so sending itself has to wait.
  const std::string body(16 << 20, 'b');
  auto start = std::chrono::steady_clock::now();
  auto resp = newClient(limit)->send({"POST", url, {}, body});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(resp.err);
  EXPECT_EQ(resp.err.message(), timeLimitMessage("POST", url, limit));
  EXPECT_LT(took, limit + kHangMargin)
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

#ifdef _WIN32
// WinHTTP (Wine's, at least) hands over a chunked body without its framing and takes a
// connection closed before the last chunk for the end of the body: no call reports the loss,
// so the body reads as whole, only shorter. (A body with an announced length is checked
// against it.)
TEST(HttpClient, CutChunkedBodyLooksWholeUnderWinHttp) {
  TestHttpServer server([&](const TestRequest&) {
    TestReply t = TestReply::text(200, patterned(100000));
    t.framing = TestReply::Framing::chunked;
    t.cutAfter = 30000;
    return t;
  });
  auto resp = newClient(20s)->send({"GET", server.url("/pkg"), {}, ""});
  ASSERT_FALSE(resp.err) << resp.err.message();
  auto got = readAll(*resp.value.body);
  EXPECT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.value, patterned(30000));
}
#endif

// What a user meets when the package comes chunked and the connection is lost midway: the
// host build's client reports the loss, WinHTTP reports the end of the body; in both builds the
// attempt ends short of the package's size and the next one resumes.
TEST(HttpClient, CutChunkedPackageDownloadResumes) {
  const std::string package = patterned(100000);
  TestHttpServer server([&](const TestRequest& r) {
    if (r.hasHeader("Range")) {
      size_t from = std::stoul(r.header("Range").substr(6));
      return TestReply::text(206, package.substr(from));
    }
    TestReply t = TestReply::text(200, package);
    t.framing = TestReply::Framing::chunked;
    t.cutAfter = 30000;
    return t;
  });
  testing::TempDir d;
  const std::string dest = d / "pkg.zip";
  auto client = newClient(20s);
  Error err = downloadVerified(*client, server.url("/update/download?v=1"),
                               crypto::hexLower(crypto::sha256(package).value),
                               static_cast<int64_t>(package.size()), dest, nullptr,
                               [](std::chrono::seconds) {});
  auto reqs = server.requests();
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(testing::readTestFile(dest), package);
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].header("Range"), "bytes=30000-");
  EXPECT_TRUE(files::stat(dest + ".part").err.isNotExist());
}

TEST(HttpClient, ExchangeFailuresNameTheAddress) {
  TestHttpServer plain([](const TestRequest&) { return TestReply::text(200, "plain"); });
  std::string tlsToPlain = "https://127.0.0.1:" + std::to_string(plain.port()) + "/x";
  struct Case {
    std::string method, url, wantPrefix;
  };
  for (const Case& c : {Case{"POST", "http://127.0.0.1:1/update/check",
                             "Post \"http://127.0.0.1:1/update/check\": "},
                        Case{"GET", tlsToPlain, "Get \"" + tlsToPlain + "\": "},
                        Case{"GET", "ftp://127.0.0.1/x", "Get \"ftp://127.0.0.1/x\": "}}) {
    auto resp = newClient(5s)->send({c.method, c.url, {}, ""});
    ASSERT_TRUE(resp.err) << c.url;
    EXPECT_EQ(resp.err.message().rfind(c.wantPrefix, 0), 0u) << resp.err.message();
    EXPECT_GT(resp.err.message().size(), c.wantPrefix.size()) << "no cause: " << c.url;
  }
}

TEST(HttpClient, LoopbackIsNeverProxied) {
  auto clean = noProxyVariables();
  ScopedEnv env{{"HTTP_PROXY", "http://127.0.0.1:1"}, {"http_proxy", "http://127.0.0.1:1"}};
  TestHttpServer server([](const TestRequest&) { return TestReply::text(200, "direct"); });
  auto resp = newClient(20s)->send({"GET", server.url("/x"), {}, ""});
  ASSERT_FALSE(resp.err) << resp.err.message();
  EXPECT_EQ(readAll(*resp.value.body).value, "direct");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/x");
}

TEST(HttpClient, OtherHostsGoThroughProxyFromEnvironment) {
  auto clean = noProxyVariables();
  TestHttpServer proxy([](const TestRequest& r) { return TestReply::text(200, "via " + r.target); });
  std::string proxyAddr = "http://127.0.0.1:" + std::to_string(proxy.port());
  ScopedEnv env{{"HTTP_PROXY", proxyAddr.c_str()}};
  // The name is never looked up: the proxy receives it.
  auto resp = newClient(20s)->send({"GET", "http://updates.veko.invalid/update/download?v=1", {}, ""});
  ASSERT_FALSE(resp.err) << resp.err.message();
  EXPECT_EQ(readAll(*resp.value.body).value.find("via "), 0u);
  ASSERT_EQ(proxy.requests().size(), 1u);
  // The absolute form, with or without the default port.
  std::string target = proxy.requests()[0].target;
  if (size_t port = target.find(":80/"); port != std::string::npos) target.erase(port, 3);
  EXPECT_EQ(target, "http://updates.veko.invalid/update/download?v=1");
  EXPECT_EQ(proxy.requests()[0].header("Host"), "updates.veko.invalid");
}

TEST(HttpClient, BodyCanBeDroppedUnread) {
  TestHttpServer server([](const TestRequest&) {
    TestReply t;
    t.streamLength = 64 << 20;
    auto sent = std::make_shared<int64_t>(0);
    t.stream = [sent] {
      if (*sent >= (64 << 20)) return std::string();
      *sent += 1 << 16;
      return std::string(1 << 16, 'z');
    };
    return t;
  });
  auto client = newClient(20s);
  auto resp = client->send({"GET", server.url("/big"), {}, ""});
  ASSERT_FALSE(resp.err) << resp.err.message();
  char buf[100];
  ASSERT_FALSE(resp.value.body->read(buf, sizeof buf).err);
  resp.value.body.reset();
  // The client still serves the next request.
  auto again = client->send({"GET", server.url("/big"), {}, ""});
  ASSERT_FALSE(again.err) << again.err.message();
}

// The process's peak memory so far, in MiB (peak working set on Windows, peak resident size
// on the host).
double peakMemoryMiB() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS pmc{};
  GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc);
  return static_cast<double>(pmc.PeakWorkingSetSize) / (1 << 20);
#else
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024;
#endif
}

// A benchmark, run by hand (--gtest_also_run_disabled_tests): streams a large body through the
// client as the download does and prints the rate and the process's peak memory before and
// after. A body held whole in memory would raise the peak by its size. In the host build run
// it with ASAN_OPTIONS=quarantine_size_mb=0, or freed buffers held by the sanitizer count too.
TEST(HttpClientBenchmark, DISABLED_StreamLargeBody) {
  const int64_t total = int64_t{512} << 20;
  const std::string piece(1 << 16, 'p');
  TestHttpServer server([&](const TestRequest&) {
    TestReply t;
    t.streamLength = total;
    auto sent = std::make_shared<int64_t>(0);
    t.stream = [&, sent] {
      if (*sent >= total) return std::string();
      *sent += static_cast<int64_t>(piece.size());
      return piece;
    };
    return t;
  });
  double peakBefore = peakMemoryMiB();
  auto start = std::chrono::steady_clock::now();
  auto resp = newClient(600s)->send({"GET", server.url("/pkg"), {}, ""});
  ASSERT_FALSE(resp.err) << resp.err.message();
  std::string buf(256 * 1024, '\0');
  int64_t got = 0;
  for (;;) {
    auto n = resp.value.body->read(buf.data(), buf.size());
    ASSERT_FALSE(n.err) << n.err.message();
    if (n.value == 0) break;
    got += static_cast<int64_t>(n.value);
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(got, total);
  std::printf("streamed %.0f MiB in %.2f s (%.0f MiB/s); peak memory %.1f MiB before, %.1f MiB after\n",
              static_cast<double>(got) / (1 << 20), secs, static_cast<double>(got) / (1 << 20) / secs,
              peakBefore, peakMemoryMiB());
}

struct LocationCase {
  const char* base;
  const char* location;
  const char* want;
};

void PrintTo(const LocationCase& c, std::ostream* os) { *os << c.base << " + " << c.location; }

class HttpClientLocation : public ::testing::TestWithParam<LocationCase> {};

TEST_P(HttpClientLocation, Resolves) {
  const LocationCase& c = GetParam();
  auto got = resolveLocation(c.base, c.location);
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.value, c.want) << c.base << " + " << c.location;
}

INSTANTIATE_TEST_SUITE_P(HttpClient, HttpClientLocation, ::testing::Values(
    LocationCase{"http://a.b/c/d?q", "https://x.y/z", "https://x.y/z"},
    LocationCase{"http://a.b/c/d?q", "HTTP://x.y", "http://x.y/"},
    LocationCase{"https://a.b/c/d?q", "//x.y:81/z?w", "https://x.y:81/z?w"},
    LocationCase{"http://a.b:8080/c/d?q", "/e", "http://a.b:8080/e"},
    LocationCase{"http://a.b/c/d?q", "e/f", "http://a.b/c/e/f"},
    LocationCase{"http://a.b/c/d?q", "../e", "http://a.b/e"},
    LocationCase{"http://a.b/c/d?q", "../../../e", "http://a.b/e"},
    LocationCase{"http://a.b/c/d?q", "./e/./f/../g", "http://a.b/c/e/g"},
    LocationCase{"http://a.b/c/d?q", "?r", "http://a.b/c/d?r"},
    LocationCase{"http://a.b/c/d?q", "", "http://a.b/c/d?q"},
    LocationCase{"http://a.b/c/d?q", "#f", "http://a.b/c/d?q"},
    LocationCase{"http://a.b", "e", "http://a.b/e"},
    LocationCase{"http://a.b/c/", " /e?x=/y ", "http://a.b/e?x=/y"},
    LocationCase{"http://a.b/c", "/e/..", "http://a.b/"}));

TEST(HttpClient, RedirectedRequestRules) {
  Request post{"POST", "http://a/1", {{"Content-Type", "x"}, {"Range", "bytes=1-"}}, "body"};
  Request after303 = redirected(post, 303, "http://a/2");
  EXPECT_EQ(after303.method, "GET");
  EXPECT_EQ(after303.url, "http://a/2");
  EXPECT_EQ(after303.body, "");
  ASSERT_EQ(after303.headers.size(), 1u);
  EXPECT_EQ(after303.headers[0].first, "Range");
  Request after307 = redirected(post, 307, "http://a/2");
  EXPECT_EQ(after307.method, "POST");
  EXPECT_EQ(after307.body, "body");
  EXPECT_EQ(after307.headers.size(), 2u);
}

}  // namespace
}  // namespace veko::http
