#include "service.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace veko::updateserver {
namespace {

using Clock = std::chrono::steady_clock;

// What the log line of the request being answered on this thread needs beyond the request.
struct RequestNotes {
  std::optional<Clock::time_point> start;
  std::string offered;
};
thread_local RequestNotes notes;

// Runs each connection on a thread of its own, up to `max` at once; connections beyond that
// wait for a thread that finishes. A fixed pool let a few clients that send a byte now and
// then hold every thread, and honest checks waited behind them.
class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(size_t max) : max_(max) {}

  void enqueue(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (running_ >= max_) {
      waiting_.push_back(std::move(fn));
      return;
    }
    ++running_;
    std::thread([this, fn = std::move(fn)]() mutable { run(std::move(fn)); }).detach();
  }

  // Returns once every connection handed over has been served.
  void shutdown() override {
    std::unique_lock<std::mutex> lock(mu_);
    done_.wait(lock, [this] { return running_ == 0 && waiting_.empty(); });
  }

 private:
  void run(std::function<void()> fn) {
    for (;;) {
      fn();
      std::lock_guard<std::mutex> lock(mu_);
      if (waiting_.empty()) {
        --running_;
        done_.notify_all();
        return;  // nothing of this object is touched once the lock is released
      }
      fn = std::move(waiting_.front());
      waiting_.pop_front();
    }
  }

  const size_t max_;
  std::mutex mu_;  // guards running_ and waiting_
  std::condition_variable done_;
  size_t running_ = 0;
  std::deque<std::function<void()>> waiting_;
};

// True when the request announces a body over kMaxBody, or one whose length it does not say.
bool bodyTooLarge(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  if (!req.has_header("Content-Length")) return false;
  const std::string text = req.get_header_value("Content-Length");
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return true;
  return std::stoul(text) > kMaxBody;
}

std::string utcNow() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

// The text with every byte outside printable ASCII, and the blank, as %XX, so a client's path
// can neither split a log line nor shift its fields; "-" for an empty text (a request that
// could not be read has no method or path).
std::string printable(std::string_view s) {
  if (s.empty()) return "-";
  std::string out;
  for (unsigned char c : s) {
    if (c > 0x20 && c < 0x7f && c != '%') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Reaches the listening socket, which the library keeps to itself and its subclasses.
struct ListeningSocket : httplib::Server {
  static int of(httplib::Server& server) { return (server.*(&ListeningSocket::svr_sock_)).load(); }
};

}  // namespace

bool widenListenQueue(httplib::Server& server) { return ::listen(ListeningSocket::of(server), SOMAXCONN) == 0; }

void noteOfferedVersion(std::string_view version) { notes.offered = version; }

std::string logLine(std::string_view time, std::string_view client, std::string_view method,
                    std::string_view path, int status, std::string_view offered, double millis) {
  char duration[32] = "-";
  if (millis >= 0) std::snprintf(duration, sizeof duration, "%.1fms", millis);
  return std::string(time) + " " + printable(client) + " " + printable(method) + " " + printable(path) + " " +
         std::to_string(status) + " " + printable(offered) + " " +
         duration;
}

void configureService(httplib::Server& server) {
  server.new_task_queue = [] { return new ConnectionThreads(kMaxConnections); };
  server.set_read_timeout(5, 0);
  server.set_write_timeout(30, 0);
  server.set_keep_alive_timeout(5);
  server.set_payload_max_length(kMaxBody);
  server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    notes = RequestNotes{Clock::now(), {}};
    if (!bodyTooLarge(req)) return httplib::Server::HandlerResponse::Unhandled;
    // Refused before a byte of it is read; the connection closes, so the unread body is
    // never taken for a request.
    res.status = 413;
    res.set_header("Connection", "close");
    res.set_content("request body too large\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    double millis = -1;
    if (notes.start)
      millis = std::chrono::duration<double, std::milli>(Clock::now() - *notes.start).count();
    std::string line = logLine(utcNow(), req.remote_addr, req.method, req.target, res.status, notes.offered, millis);
    notes = {};
    line += "\n";
    std::fputs(line.c_str(), stderr);
  });
}

}  // namespace veko::updateserver
