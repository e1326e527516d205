/*
 * Runs a small HTTP/1.1 server on loopback whose replies can be delayed, slowed, chunked or cut
 * short on purpose. One thread accepts connections and starts a thread for each, which reads a
 * single request, logs it, asks the handler for a reply, writes that and closes. Sockets do not
 * block: threads wait in short selects or on a condition variable, so that the stop flag soon
 * reaches them. One mutex guards the request log and the list of connection threads, and is not
 * held while the handler runs.
 */
#include "support/test_http_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace veko::testing {

namespace {

#ifdef _WIN32
using Sock = SOCKET;
const Sock badSock = INVALID_SOCKET;
void closeSock(Sock s) { closesocket(s); }
// True for errors that only mean "try again". It must be asked right after the failing call,
// before another call replaces the error code.
bool interrupted() { return WSAGetLastError() == WSAEWOULDBLOCK || WSAGetLastError() == WSAEINTR; }
void setNonBlocking(Sock s) {
  u_long on = 1;
  ioctlsocket(s, FIONBIO, &on);
}
void shutdownSend(Sock s) { shutdown(s, SD_SEND); }
const int sendFlags = 0;
#else
using Sock = int;
const Sock badSock = -1;
void closeSock(Sock s) { close(s); }
bool interrupted() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
void setNonBlocking(Sock s) { fcntl(s, F_SETFL, fcntl(s, F_GETFL, 0) | O_NONBLOCK); }
void shutdownSend(Sock s) { shutdown(s, SHUT_WR); }
// A client that has gone away must not end the test program with SIGPIPE.
const int sendFlags = MSG_NOSIGNAL;
#endif

constexpr size_t kMaxHead = 1 << 20;
// The longest a thread waits for a socket before it looks at the stop flag again.
constexpr auto kPoll = std::chrono::milliseconds(20);

// Waits until the socket can be read (or written); false when the server stops first.
bool waitReady(Sock s, bool forWrite, const std::atomic<bool>& stop) {
  while (!stop) {
    // select may change both the set and the timeout, so each turn builds them anew.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{0, static_cast<long>(std::chrono::microseconds(kPoll).count())};
    int n = select(static_cast<int>(s + 1), forWrite ? nullptr : &set, forWrite ? &set : nullptr,
                   nullptr, &tv);
    if (n > 0) return true;
    if (n < 0 && !interrupted()) return false;
  }
  return false;
}

// Appends what arrives to buf; false at the end of the stream, on an error or when stopping.
bool receiveMore(Sock s, std::string& buf, const std::atomic<bool>& stop) {
  char chunk[16384];
  while (waitReady(s, false, stop)) {
    int n = recv(s, chunk, sizeof chunk, 0);
    if (n > 0) {
      buf.append(chunk, static_cast<size_t>(n));
      return true;
    }
    // 0 is the peer's orderly end of stream. A socket reported ready may still have nothing to
    // read; then the loop waits again.
    if (n == 0 || !interrupted()) return false;
  }
  return false;
}

// Writes all of data; false when the peer is gone or the server stops.
bool sendAll(Sock s, std::string_view data, const std::atomic<bool>& stop) {
  while (!data.empty()) {
    if (!waitReady(s, true, stop)) return false;
    // At most 64 KiB a call keeps the length within an int and brings the loop back to the stop
    // check. send may take less than offered, so only n bytes are dropped.
    size_t piece = std::min<size_t>(data.size(), 1 << 16);
    int n = send(s, data.data(), static_cast<int>(piece), sendFlags);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
    } else if (!interrupted()) {
      return false;
    }
  }
  return true;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // tolower is undefined for negative values other than EOF, which a plain char can hold,
           // hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// Parses the request line and headers of head (without the blank line); false when malformed.
bool parseHead(std::string_view head, TestRequest& req) {
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  // The target is what lies between the first and the last space: in "GET /a HTTP/1.1" these are
  // at 3 and 6, which leaves 6 - 3 - 1 = 2 characters. With a single space both positions are
  // equal and the line is refused.
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1 || line.substr(sp2 + 1).rfind("HTTP/", 0) != 0)
    return false;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  // eol is the end of the line just handled, and npos means that it was the last one, since head
  // comes without the blank line.
  while (eol != std::string_view::npos) {
    size_t start = eol + 2;
    eol = head.find("\r\n", start);
    std::string_view h = head.substr(start, eol == std::string_view::npos ? eol : eol - start);
    size_t colon = h.find(':');
    if (colon == std::string_view::npos) return false;
    req.headers.emplace_back(std::string(h.substr(0, colon)), trimmed(h.substr(colon + 1)));
  }
  return true;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

std::string hex(size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

// A socket listening on 127.0.0.1 at an ephemeral port, and that port; badSock and 0 (with
// the test failed) when that cannot be had.
std::pair<Sock, uint16_t> listenOnLoopback() {
#ifdef _WIN32
  // Winsock must be started before the first socket call; the static does it once however many
  // servers are made.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) ADD_FAILURE() << "WSAStartup failed";
#endif
  Sock s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, so test programs running side by side do not collide;
  // getsockname then tells which it was.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (s == badSock || bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(s, 64) != 0 || getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "test HTTP server cannot listen on 127.0.0.1";
    if (s != badSock) closeSock(s);
    return {badSock, 0};
  }
  return {s, ntohs(addr.sin_port)};
}

}  // namespace

std::string TestRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalsIgnoreCase(k, name)) return v;
  return "";
}

// Tells a missing header from an empty one, for which header() gives the same answer.
bool TestRequest::hasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return equalsIgnoreCase(h.first, name); });
}

TestReply TestReply::text(int status, std::string body) {
  TestReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

TestReply TestReply::redirect(int status, std::string location) {
  TestReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

TestHttpServer::TestHttpServer(Handler handler) : handler_(std::move(handler)) {
  auto [s, port] = listenOnLoopback();
  listener_ = static_cast<uintptr_t>(s);
  if (s == badSock) return;
  // A client can vanish between select and accept; a blocking accept would then hold the acceptor
  // past the stop flag.
  setNonBlocking(s);
  port_ = port;
  acceptor_ = std::thread([this] { acceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
  {
    // The flag is atomic, yet set under the lock: otherwise a thread in pause could check it, miss
    // the notify and sleep its whole time.
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  stopCv_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor has ended, so no connection thread is added any more.
  for (auto& t : connections_) t.join();
  if (static_cast<Sock>(listener_) != badSock) closeSock(static_cast<Sock>(listener_));
}

std::string TestHttpServer::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::vector<TestRequest> TestHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

// True when the full time has passed, false when the server stops, which also cuts the wait short.
bool TestHttpServer::pause(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  return !stopCv_.wait_for(lock, d, [this] { return stopping_.load(); });
}

void TestHttpServer::acceptLoop() {
  Sock listener = static_cast<Sock>(listener_);
  while (waitReady(listener, false, stopping_)) {
    Sock c = accept(listener, nullptr, nullptr);
    if (c == badSock) continue;
    setNonBlocking(c);
    std::lock_guard<std::mutex> lock(mu_);
    connections_.emplace_back([this, c] { serve(static_cast<uintptr_t>(c)); });
  }
}

void TestHttpServer::serve(uintptr_t sockValue) {
  Sock s = static_cast<Sock>(sockValue);
  // Closes the socket on whichever return below is taken.
  struct Closer {
    Sock s;
    ~Closer() { closeSock(s); }
  } closer{s};

  std::string buf;
  size_t headEnd;
  while ((headEnd = buf.find("\r\n\r\n")) == std::string::npos) {
    // receiveMore answers true only after adding at least one byte, so buf[0] below exists.
    if (buf.size() > kMaxHead || !receiveMore(s, buf, stopping_)) return;
    // Not a request at all (a TLS handshake, say): close at once instead of waiting.
    if (buf[0] < 'A' || buf[0] > 'Z') return;
  }
  TestRequest req;
  if (!parseHead(std::string_view(buf).substr(0, headEnd), req)) {
    sendAll(s, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
            stopping_);
    return;
  }
  // The 4 bytes are the blank line's "\r\n\r\n"; what stays in buf is body that arrived together
  // with the head.
  buf.erase(0, headEnd + 4);
  size_t bodyLen = 0;
  // The leading 0 lets an empty or non-numeric value read as 0 where stoull would throw; "12"
  // becomes "012", still decimal 12.
  if (req.hasHeader("Content-Length")) bodyLen = std::stoull("0" + req.header("Content-Length"));
  // Such a client may hold its body back until it gets this answer, so it goes out before the wait
  // for the body.
  if (equalsIgnoreCase(req.header("Expect"), "100-continue") &&
      !sendAll(s, "HTTP/1.1 100 Continue\r\n\r\n", stopping_))
    return;
  while (buf.size() < bodyLen)
    if (!receiveMore(s, buf, stopping_)) return;
  req.body = buf.substr(0, bodyLen);
  {
    // Logged before the handler runs, so the handler finds its own request in requests(). The lock
    // ends with this block, because requests() and pause take it too.
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(req);
  }

  TestReply reply = handler_(req);
  if (reply.delay.count() > 0 && !pause(reply.delay)) return;

  // Kept as separate lines because headerDelay sends them one by one, with a wait before each line
  // after the first.
  std::vector<std::string> head{"HTTP/1.1 " + std::to_string(reply.status) + " " +
                                reasonPhrase(reply.status) + "\r\n"};
  for (int i = 0; i < reply.fillerHeaders; i++)
    head.push_back("X-Filler-" + std::to_string(i) + ": .\r\n");
  for (const auto& [k, v] : reply.headers) head.push_back(k + ": " + v + "\r\n");
  switch (reply.framing) {
    case TestReply::Framing::length:
      // The full length is announced even if cutAfter stops the body sooner, which is how the
      // client can notice the cut.
      head.push_back("Content-Length: " +
                     std::to_string(reply.stream ? reply.streamLength
                                                 : static_cast<int64_t>(reply.body.size())) +
                     "\r\n");
      break;
    case TestReply::Framing::chunked:
      head.push_back("Transfer-Encoding: chunked\r\n");
      break;
    // Neither length nor chunks: the end of the connection marks the end of the body.
    case TestReply::Framing::close:
      break;
  }
  head.push_back("Connection: close\r\n");
  head.push_back("\r\n");
  if (reply.headerDelay.count() > 0) {
    if (!sendAll(s, head[0], stopping_)) return;
    for (size_t i = 1; i < head.size(); i++)
      if (!pause(reply.headerDelay) || !sendAll(s, head[i], stopping_)) return;
  } else {
    std::string whole;
    for (const auto& line : head) whole += line;
    if (!sendAll(s, whole, stopping_)) return;
  }

  // The body, piece by piece, honouring the slow-body waits and the cut.
  const bool chunked = reply.framing == TestReply::Framing::chunked;
  // A negative cutAfter means no cut; 0 sends the head and none of the body.
  int64_t left = reply.cutAfter >= 0 ? reply.cutAfter : INT64_MAX;
  size_t bodyPos = 0;
  std::string pending;
  for (;;) {
    if (pending.empty()) {
      if (reply.stream) {
        pending = reply.stream();
      } else {
        pending = reply.body.substr(bodyPos, 1 << 16);
        bodyPos += pending.size();
      }
      // An empty piece ends the body, so a stream must not return one before it is done.
      if (pending.empty()) break;
    }
    size_t n = pending.size();
    if (reply.pieceSize > 0) n = std::min(n, reply.pieceSize);
    // With pieceSize 4 and cutAfter 10, a longer body goes out as 4, 4 and 2 bytes; then left is 0
    // and so is n.
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), left));
    if (n == 0) return;  // the cut: close without the rest
    if (reply.pieceDelay.count() > 0 && !pause(reply.pieceDelay)) return;
    std::string_view piece(pending.data(), n);
    // A chunk is its size in hex, the bytes and a line end; 26 bytes are announced as "1a".
    bool sent = chunked ? sendAll(s, hex(n) + "\r\n", stopping_) &&
                              sendAll(s, piece, stopping_) && sendAll(s, "\r\n", stopping_)
                        : sendAll(s, piece, stopping_);
    if (!sent) return;
    pending.erase(0, n);
    left -= static_cast<int64_t>(n);
  }
  // If the cut falls exactly on the end of the body, left is 0 and the closing chunk is held back,
  // so the client still sees an unfinished body.
  if (chunked && left > 0 && !sendAll(s, "0\r\n\r\n", stopping_)) return;
  shutdownSend(s);
}

// Nothing here calls accept: the system completes connections from the listen queue, so a client
// can connect but gets no answer.
SilentListener::SilentListener() {
  auto [s, port] = listenOnLoopback();
  listener_ = static_cast<uintptr_t>(s);
  port_ = port;
}

SilentListener::~SilentListener() {
  if (static_cast<Sock>(listener_) != badSock) closeSock(static_cast<Sock>(listener_));
}

std::string SilentListener::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

}  // namespace veko::testing
