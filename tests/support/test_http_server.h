// A small programmable HTTP/1.1 server on 127.0.0.1 for tests, in both builds (POSIX sockets
// on the host, Winsock under Windows/Wine).
//
// It listens on an ephemeral port from construction to destruction. Every connection is served
// on a thread of its own: the request is read (request line, headers, a body announced by
// Content-Length), recorded, handed to the handler, and the handler's reply is written. The
// server answers one request per connection and then closes it ("Connection: close"), so a
// body without a length simply ends at the close. A connection that does not start like a
// request (a TLS handshake, say) is closed at once.
//
//   TestHttpServer server([](const TestRequest& r) {
//     if (r.target == "/old") return TestReply::redirect(302, "/new");
//     return TestReply::text(200, "hello");
//   });
//   client->send({"GET", server.url("/old")});
//   EXPECT_EQ(server.requests()[1].target, "/new");
//
// A request sent through it as a proxy arrives with the absolute URL as its target
// ("http://name.invalid/x"), which lets tests see that a request was proxied.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace veko::testing {

struct TestRequest {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: path and query, or the absolute URL when used as a proxy
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order, as sent
  std::string body;

  // The value of the first header with this name (ASCII case ignored), or "" when absent.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
};

struct TestReply {
  // How the end of the body is announced.
  enum class Framing {
    length,   // "Content-Length"
    close,    // nothing: the body ends when the server closes the connection
    chunked,  // "Transfer-Encoding: chunked"
  };

  int status = 200;
  // Extra headers, written as given. The server adds Content-Length or Transfer-Encoding (as
  // the framing says) and "Connection: close".
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Framing framing = Framing::length;

  // A body too large to hold: when set, it replaces `body` and is called for the next piece
  // until it returns "". With Framing::length, `streamLength` is the announced length.
  std::function<std::string()> stream;
  int64_t streamLength = -1;

  // When >= 0, the connection is closed after this many body bytes, while the headers still
  // announce the whole body: a connection lost mid-transfer.
  int64_t cutAfter = -1;
  // A wait before the status line is written.
  std::chrono::milliseconds delay{0};
  // Headers that trickle in: when headerDelay > 0, fillerHeaders lines ("X-Filler-<n>: .")
  // come right after the status line, and every header line is written on its own after a
  // wait of headerDelay.
  int fillerHeaders = 0;
  std::chrono::milliseconds headerDelay{0};
  // When pieceSize > 0 the body is written in pieces of that many bytes with a wait of
  // pieceDelay before each piece: a slow body.
  size_t pieceSize = 0;
  std::chrono::milliseconds pieceDelay{0};

  // A reply with this status and body (Content-Length framing).
  static TestReply text(int status, std::string body);
  // A redirect with this status and Location, and an empty body.
  static TestReply redirect(int status, std::string location);
};

// Thread safety: the handler runs on the connection threads, possibly several at once; it must
// do its own locking if it keeps state. requests() may be called from any thread.
class TestHttpServer {
 public:
  using Handler = std::function<TestReply(const TestRequest&)>;

  // Starts listening on 127.0.0.1 at an ephemeral port; a failure to listen fails the test
  // and leaves port() 0.
  explicit TestHttpServer(Handler handler);
  // Stops accepting, cuts short every pending wait and write, closes the connections and
  // joins all threads.
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by target (which should start with "/").
  std::string url(std::string_view target = "/") const;
  // Every request read so far, in the order they arrived (recorded before the handler runs).
  std::vector<TestRequest> requests() const;

 private:
  void acceptLoop();
  void serve(uintptr_t sock);
  // Waits for d, or less when the server stops; false when it stops.
  bool pause(std::chrono::milliseconds d);

  Handler handler_;
  uintptr_t listener_;
  uint16_t port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable stopCv_;
  std::atomic<bool> stopping_{false};
  std::vector<TestRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// A socket on 127.0.0.1 that takes connections (the system completes them) but never accepts
// or reads them: a server that never answers and takes no more of a request body once the
// socket buffers are full. Closing it resets the connections it holds.
class SilentListener {
 public:
  // A failure to listen fails the test and leaves port() 0.
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by target.
  std::string url(std::string_view target = "/") const;

 private:
  uintptr_t listener_;
  uint16_t port_ = 0;
};

}  // namespace veko::testing
