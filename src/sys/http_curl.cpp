// The HTTP client of the host build, on libcurl's multi interface: the caller's read drives
// the transfer, and a transfer that has more than a small buffer's worth waiting is paused,
// so a body of any size passes through a bounded amount of memory.

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "http.h"
#include "proxy.h"
#include "sys/http_common.h"
#include "text.h"

namespace veko::http {

namespace {

// Body bytes held for the reader before the transfer is paused.
constexpr size_t kMaxPending = 64 * 1024;
// The longest single wait for socket activity; the deadline is checked after each.
constexpr std::chrono::milliseconds kMaxWait{500};

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool headerNameIs(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         asciiLower(line.substr(0, name.size())) == asciiLower(name);
}

// One request to one address, from setting up the handles to the end of the body.
class Transfer {
 public:
  Transfer(Request req, const Deadline& deadline) : req_(std::move(req)), deadline_(deadline) {}
  ~Transfer() {
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Sends the request and waits for the final status and headers.
  Error start(const std::optional<Proxy>& proxy);
  // Up to n body bytes; 0 at the normal end.
  Result<size_t> read(char* buf, size_t n);

  int status() const { return status_; }
  int64_t contentLength() const { return contentLength_; }
  const std::string& location() const { return location_; }
  const Request& request() const { return req_; }

 private:
  static size_t onHeader(char* data, size_t size, size_t count, void* self);
  static size_t onBody(char* data, size_t size, size_t count, void* self);
  // Lets curl do what it can now; notes the end of the transfer.
  Error perform();
  // Waits for socket activity, at most until the deadline.
  Error wait();
  // The error for the finished transfer's failure code.
  Error failure(CURLcode code) const;

  Request req_;
  Deadline deadline_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  char errbuf_[CURL_ERROR_SIZE] = {};

  bool headersDone_ = false;
  int status_ = 0;
  int64_t contentLength_ = -1;
  std::string location_;

  std::string pending_;  // body bytes not yet read; pending_[0, pos_) are consumed
  size_t pos_ = 0;
  bool paused_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
};

Error Transfer::start(const std::optional<Proxy>& proxy) {
  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
  if (!multi_ || !easy_) return requestError(req_, "cannot set up a transfer");

  bool hasContentType = false;
  for (const auto& [name, value] : req_.headers) {
    headers_ = curl_slist_append(headers_, (name + ": " + value).c_str());
    hasContentType = hasContentType || asciiLower(name) == "content-type";
  }
  // curl would add an "Expect: 100-continue" round trip and, for a body, a form content type
  // of its own; the other client sends neither.
  headers_ = curl_slist_append(headers_, "Expect:");
  if (!hasContentType) headers_ = curl_slist_append(headers_, "Content-Type:");

  std::string proxyUrl = proxy ? "http://" + proxy->hostPort() : "";
  curl_easy_setopt(easy_, CURLOPT_URL, req_.url.c_str());
  curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
  curl_easy_setopt(easy_, CURLOPT_USERAGENT, "veko-setup-helper");
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  // The proxy is decided by routeFor alone: "" turns curl's own reading of the variables off.
  curl_easy_setopt(easy_, CURLOPT_PROXY, proxyUrl.c_str());
  curl_easy_setopt(easy_, CURLOPT_NOPROXY, "");
  curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, std::max<long>(1, deadline_.left().count()));
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  if (req_.method == "GET") {
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
  } else {
    if (req_.method != "POST") curl_easy_setopt(easy_, CURLOPT_CUSTOMREQUEST, req_.method.c_str());
    if (req_.method == "POST" || !req_.body.empty()) {
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req_.body.size()));
      curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, req_.body.data());
    }
  }
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK)
    return requestError(req_, "cannot start the transfer");

  for (;;) {
    if (Error e = perform()) return e;
    if (headersDone_) return {};
    if (done_) {
      if (result_ != CURLE_OK) return failure(result_);
      return requestError(req_, "the server closed the connection without a response");
    }
    if (Error e = wait()) return e;
  }
}

Result<size_t> Transfer::read(char* buf, size_t n) {
  for (;;) {
    if (deadline_.passed()) return {0, requestError(req_, timeLimitText(deadline_.limit()))};
    if (pos_ < pending_.size()) {
      size_t k = std::min(n, pending_.size() - pos_);
      std::memcpy(buf, pending_.data() + pos_, k);
      pos_ += k;
      if (pos_ == pending_.size()) {
        pending_.clear();
        pos_ = 0;
        if (paused_) {
          paused_ = false;
          curl_easy_pause(easy_, CURLPAUSE_CONT);
        }
      }
      return {k, {}};
    }
    if (done_) {
      if (result_ != CURLE_OK) return {0, failure(result_)};
      return {0, {}};
    }
    if (Error e = perform()) return {0, e};
    if (pos_ < pending_.size() || done_) continue;
    if (Error e = wait()) return {0, e};
  }
}

size_t Transfer::onHeader(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy_, CURLINFO_RESPONSE_CODE, &code);
    // An interim answer (100 Continue and the like) is followed by the real one.
    if (code >= 200) {
      curl_off_t length = -1;
      curl_easy_getinfo(t->easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      t->status_ = static_cast<int>(code);
      t->contentLength_ = length;
      t->headersDone_ = true;
    }
  } else if (line.rfind("HTTP/", 0) == 0) {
    t->location_.clear();
  } else if (headerNameIs(line, "Location")) {
    t->location_ = trimSpace(line.substr(std::strlen("Location:")));
  }
  return size * count;
}

size_t Transfer::onBody(char* data, size_t size, size_t count, void* self) {
  auto* t = static_cast<Transfer*>(self);
  if (t->pending_.size() - t->pos_ >= kMaxPending) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  t->pending_.append(data, size * count);
  return size * count;
}

Error Transfer::perform() {
  int running = 0;
  CURLMcode mc = curl_multi_perform(multi_, &running);
  if (mc != CURLM_OK) return requestError(req_, curl_multi_strerror(mc));
  int left = 0;
  while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
    if (m->msg == CURLMSG_DONE) {
      done_ = true;
      result_ = m->data.result;
    }
  }
  return {};
}

Error Transfer::wait() {
  auto left = deadline_.left();
  if (left.count() == 0) return requestError(req_, timeLimitText(deadline_.limit()));
  CURLMcode mc = curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::min(left, kMaxWait).count()),
                                 nullptr);
  if (mc != CURLM_OK) return requestError(req_, curl_multi_strerror(mc));
  return {};
}

Error Transfer::failure(CURLcode code) const {
  if (code == CURLE_OPERATION_TIMEDOUT) return requestError(req_, timeLimitText(deadline_.limit()));
  std::string cause = trimSpace(errbuf_[0] ? errbuf_ : curl_easy_strerror(code));
  long osErrno = 0;
  curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &osErrno);
  if (osErrno != 0) cause += format(" (%s)", std::strerror(static_cast<int>(osErrno)));
  return requestError(req_, cause);
}

class CurlBody : public Body {
 public:
  explicit CurlBody(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
  Result<size_t> read(char* buf, size_t n) override { return t_->read(buf, n); }

 private:
  std::unique_ptr<Transfer> t_;
};

std::string envVar(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

class CurlClient : public Client {
 public:
  explicit CurlClient(std::chrono::milliseconds limit) : limit_(limit), env_(proxyEnvFrom(envVar)) {}

  Result<Response> send(const Request& first) override {
    Deadline deadline(limit_);
    Request req = first;
    for (int redirects = 0;; redirects++) {
      auto route = routeFor(req.url, env_);
      if (route.err) return {{}, requestError(req, route.err.message())};
      // The host build has no system proxy settings: what is left to them goes direct.
      std::optional<Proxy> proxy;
      if (route.value.kind == Route::Kind::proxy) proxy = route.value.proxy;
      auto t = std::make_unique<Transfer>(req, deadline);
      if (Error e = t->start(proxy)) return {{}, e};
      if (!isRedirect(t->status()) || t->location().empty()) {
        Response r;
        r.status = t->status();
        r.contentLength = t->contentLength();
        r.body = std::make_unique<CurlBody>(std::move(t));
        return {std::move(r), {}};
      }
      if (redirects == kMaxRedirects)
        return {{}, requestError(req, format("stopped after %d redirects", kMaxRedirects))};
      auto next = resolveLocation(req.url, t->location());
      if (next.err) return {{}, requestError(req, next.err.message())};
      req = redirected(req, t->status(), next.value);
    }
  }

 private:
  std::chrono::milliseconds limit_;
  ProxyEnv env_;
};

}  // namespace

std::unique_ptr<Client> newClient(std::chrono::milliseconds timeLimit) {
  initCurlOnce();
  return std::make_unique<CurlClient>(timeLimit);
}

}  // namespace veko::http
