/*
 * Runs fetchManifest against a local HTTP server and checks which replies it accepts, which error
 * kind a refused one gets and how often it asks for the time. The server's handler takes the nonce
 * out of the request, puts it into a manifest and signs that with a fixed seed; the fixture holds
 * the public key of the same seed. Because the injected clock also counts its calls, a test can
 * tell a reply refused while being read (no call) from one that reached verification (one call).
 * State captured by a handler is declared before its server, so that it outlives it.
 */
#include "check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "errcodes.h"
#include "support/signing.h"
#include "support/test_http_server.h"

namespace veko {
namespace {

using veko::testing::TestHttpServer;
using veko::testing::TestReply;
using veko::testing::TestRequest;

// The fixture's public key is derived from this same seed, so replacing one without the other
// makes the signed replies here fail as badsig.
const std::string kSeed(32, '\x21');
constexpr int64_t kServerTime = 1750000000;
// 7 * 24 * 3600 seconds: the largest distance between the manifest's time and the local clock that
// is still accepted, in both directions.
constexpr int64_t kWeek = 604800;

// The nonce of a well-formed check request, or "" for any other body.
std::string nonceOf(const TestRequest& r) {
  const std::string head = "nonce=", tail = "&product=VEKO-Launcher&ver=0.0.0";
  // The length is tested first because compare and substr throw when their start lies beyond the
  // end of the body. After it the tail's start, 6 + 16 = 22, is a valid position, and an extra or
  // missing field has already led to "".
  if (r.body.size() != head.size() + 16 + tail.size()) return "";
  if (r.body.compare(0, head.size(), head) != 0 || r.body.compare(head.size() + 16, tail.size(), tail) != 0)
    return "";
  std::string n = r.body.substr(head.size(), 16);
  // Sixteen lower-case hex digits are required; an upper-case digit makes the request count as
  // malformed.
  for (char c : n)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
  return n;
}

// The reply the update server gives to request r: a manifest signed for r's nonce, changed by
// `change` before signing; the JSON text is followed by `trailing`.
TestReply signedReply(const TestRequest& r, const std::function<void(Manifest&)>& change = {},
                      const std::string& trailing = "") {
  Manifest m;
  m.HasUpdate = true;
  m.Version = "2.0.13";
  m.SHA256 = std::string(64, 'c');
  m.URL = "/update/download?v=2.0.13";
  m.Size = 4242;
  m.TS = kServerTime;
  m.Nonce = nonceOf(r);
  // The change comes after the nonce is filled in and before signing. A manifest with a foreign
  // nonce or an odd version therefore still carries a good signature, and the test sees the
  // refusal it aims at rather than badsig.
  if (change) change(m);
  EXPECT_FALSE(signing::signManifest(kSeed, "VEKO-Launcher", m));
  std::string text;
  json::writeValue(text, m);
  return TestReply::text(200, text + trailing);
}

// The test framework builds a new fixture for each test, so the client, the clock and its counter
// start afresh. Loops inside one test share them and reset what they need.
class Check : public ::testing::Test {
 protected:
  std::string pub = signing::publicKey(kSeed).value;
  std::unique_ptr<http::Client> client = http::newClient(std::chrono::seconds(20));
  std::atomic<int> clockReads{0};
  int64_t now = kServerTime;

  Result<Manifest> fetch(const TestHttpServer& server) {
    // The base address goes in without a path; fetchManifest itself adds /update/check, as the
    // first test confirms.
    return fetchManifest(server.url(""), pub, *client, [this] {
      ++clockReads;
      return now;
    });
  }
};

TEST_F(Check, AcceptedReplyAndTheRequestThatAskedForIt) {
  TestHttpServer server([](const TestRequest& r) { return signedReply(r); });
  auto got = fetch(server);
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.value.Version, "2.0.13");
  EXPECT_EQ(got.value.Size, 4242);
  EXPECT_EQ(got.value.URL, "/update/download?v=2.0.13");
  EXPECT_EQ(clockReads, 1);

  auto again = fetch(server);
  ASSERT_FALSE(again.err);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const TestRequest& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/update/check");
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_NE(nonceOf(r), "") << r.body;
  }
  // Requests are kept in order of arrival, so index 0 belongs to the first fetch and index 1 to
  // the second. A reused nonce would let an old reply answer a new request.
  EXPECT_NE(nonceOf(reqs[0]), nonceOf(reqs[1])) << "a fresh nonce for every request";
  EXPECT_EQ(got.value.Nonce, nonceOf(reqs[0]));
}

TEST_F(Check, StatusOtherThan200IsANetworkFailure) {
  // 201 and 204 mean success in HTTP and are refused all the same. 204 permits no body, hence the
  // empty text for it.
  for (int status : {204, 404, 500, 201}) {
    SCOPED_TRACE(status);
    TestHttpServer server([status](const TestRequest&) { return TestReply::text(status, status == 204 ? "" : "{}"); });
    auto got = fetch(server);
    EXPECT_TRUE(got.err.is(kinds::network));
    EXPECT_EQ(got.err.message(), kinds::network.message() + ": HTTP " + std::to_string(status));
    EXPECT_EQ(got.value.Version, "");
    EXPECT_EQ(clockReads, 0);
  }
}

TEST_F(Check, NoServerIsANetworkFailureWithTheClientsText) {
  std::string base;
  {
    // This server exists just to obtain an address on which nothing listens any more: the address
    // is copied out and the server is destroyed at the end of the block.
    TestHttpServer gone([](const TestRequest&) { return TestReply::text(200, ""); });
    base = gone.url("");
  }
  auto got = fetchManifest(base, pub, *client);
  EXPECT_TRUE(got.err.is(kinds::network));
  const std::string head = kinds::network.message() + ": ";
  EXPECT_EQ(got.err.message().rfind(head, 0), 0u) << got.err.message();
  EXPECT_GT(got.err.message().size(), head.size());
}

TEST_F(Check, BodiesThatAreNotAManifest) {
  // 1,100,000 bytes is more than 1 MiB (1,048,576), so the closing quote of this string lies
  // beyond what is read and the value stays incomplete.
  const std::string bigNote(1100000, 'n');
  struct Case {
    const char* name;
    std::function<TestReply(const TestRequest&)> reply;
  } cases[] = {
      {"not JSON", [](const TestRequest&) { return TestReply::text(200, "<html>hi</html>"); }},
      {"empty", [](const TestRequest&) { return TestReply::text(200, ""); }},
      {"quoted ts", [](const TestRequest& r) {
         TestReply t = signedReply(r);
         // Adding 5 skips the characters of "ts": and lands on the first of the ten digits, which
         // are replaced by the same number in quotes. The text is still good JSON; the member's
         // type is what gets it refused.
         t.body.replace(t.body.find("\"ts\":") + 5, 10, "\"1750000000\"");
         return t;
       }},
      {"string for a switch", [](const TestRequest&) { return TestReply::text(200, R"({"hasUpdate":"yes"})"); }},
      {"value not complete within 1 MiB",
       [&](const TestRequest&) {
         return TestReply::text(200, R"({"hasUpdate":true,"note":")" + bigNote + R"("})");
       }},
      {"cut short", [](const TestRequest& r) {
         TestReply t = signedReply(r);
         // Thirty bytes end inside the JSON object, so the connection closes before the value is
         // complete.
         t.cutAfter = 30;
         return t;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server(c.reply);
    auto got = fetch(server);
    EXPECT_TRUE(got.err.is(kinds::badshape)) << got.err.message();
    const std::string head = kinds::badshape.message() + ": ";
    EXPECT_EQ(got.err.message().rfind(head, 0), 0u) << got.err.message();
    EXPECT_GT(got.err.message().size(), head.size()) << "the reader's text follows";
    EXPECT_EQ(got.value.Size, 0);
    EXPECT_EQ(clockReads, 0);
  }
}

TEST_F(Check, OnlyTheFirstValueOfTheBodyCounts) {
  struct Case {
    const char* name;
    std::string trailing;
  } cases[] = {
      {"text after the value", " trailing {not json"},
      {"a second value", R"({"hasUpdate":false})"},
      {"more than 1 MiB after the value", std::string(1200000, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra text is appended after signing and outside the object. The 1,200,000-byte case
    // shows that the 1 MiB bound applies to the value being read and not to the whole body.
    TestHttpServer server([&](const TestRequest& r) { return signedReply(r, {}, c.trailing); });
    auto got = fetch(server);
    EXPECT_FALSE(got.err) << got.err.message();
    EXPECT_EQ(got.value.Version, "2.0.13");
  }
}

// The reply is read to the end of its JSON value and no further: a length announced too long
// (the server then stalls) or a chunked body cut right after the value still answers, alike in
// both builds. Before, the first waited for the time limit and the second was badshape on the
// host only.
TEST_F(Check, WhatFollowsTheValueIsNotWaitedFor) {
  std::atomic<bool> release{false};
  TestHttpServer stalls([&](const TestRequest& r) {
    TestReply t = signedReply(r);
    auto text = std::make_shared<std::string>(t.body);
    // Announces ten bytes that are not coming, so a client that reads to the announced length
    // would be left waiting.
    t.streamLength = static_cast<int64_t>(text->size()) + 10;
    t.stream = [text, &release] {
      // The first call hands over the whole text and leaves the shared string empty; the next call
      // finds it empty and stalls. The loop lasts up to 6000 * 10 ms = 60 seconds, well past the
      // client's 20.
      if (!text->empty()) return std::exchange(*text, std::string());
      for (int i = 0; i < 6000 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return std::string();
    };
    return t;
  });
  TestHttpServer cut([&](const TestRequest& r) {
    TestReply t = signedReply(r, {}, std::string(5000, ' '));
    t.framing = TestReply::Framing::chunked;
    // The body is the JSON text plus 5000 spaces, so taking 5000 off its size cuts exactly behind
    // the closing brace, before the chunked body has been properly ended.
    t.cutAfter = static_cast<int64_t>(t.body.size()) - 5000;
    return t;
  });
  for (TestHttpServer* server : {&stalls, &cut}) {
    auto got = fetch(*server);
    EXPECT_FALSE(got.err) << got.err.message();
    EXPECT_EQ(got.value.Version, "2.0.13");
  }
  // Ends the stalling loop while the flag still exists, rather than letting it run out its 60
  // seconds.
  release = true;
}

TEST_F(Check, VerificationOutcomes) {
  struct Case {
    const char* name;
    int64_t clockOffset;
    std::function<void(Manifest&)> change;
    // Null stands for an accepted reply; otherwise it points to the error kind expected, whose
    // bare message must be the whole text.
    const Error* want;
  } cases[] = {
      {"a week behind", kWeek, {}, nullptr},
      {"a week ahead", -kWeek, {}, nullptr},
      {"a week and a second behind", kWeek + 1, {}, &kinds::stale},
      {"a week and a second ahead", -kWeek - 1, {}, &kinds::stale},
      {"answers another request", 0, [](Manifest& m) { m.Nonce = "0000000000000000"; }, &kinds::replay},
      {"no update", 0, [](Manifest& m) { m.HasUpdate = false; }, &kinds::norelease},
      {"bad version", 0, [](Manifest& m) { m.Version = "2.0"; }, &kinds::badshape},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The manifest's time is fixed and the local clock moves around it. An offset of 604800 passes
    // and 604801 is stale, so the limit itself is included.
    now = kServerTime + c.clockOffset;
    clockReads = 0;
    TestHttpServer server([&](const TestRequest& r) { return signedReply(r, c.change); });
    auto got = fetch(server);
    EXPECT_EQ(clockReads, 1);
    if (!c.want) {
      EXPECT_FALSE(got.err) << got.err.message();
    } else {
      EXPECT_TRUE(got.err.is(*c.want)) << got.err.message();
      EXPECT_EQ(got.err.message(), c.want->message());
      EXPECT_EQ(got.value.Version, "");
    }
  }
}

TEST_F(Check, ReplySignedByAnotherKeyIsRefused) {
  TestHttpServer server([](const TestRequest& r) { return signedReply(r); });
  // Calls fetchManifest directly because the fixture's helper passes the matching key. Nonce and
  // time are right here, which leaves the key as the reason for the refusal.
  auto got = fetchManifest(server.url(""), signing::publicKey(std::string(32, '\x22')).value, *client,
                           [] { return kServerTime; });
  EXPECT_TRUE(got.err.is(kinds::badsig)) << got.err.message();
}

}  // namespace
}  // namespace veko
