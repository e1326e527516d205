// The HTTP client of the Windows build, on WinHTTP in asynchronous mode, so that the caller's
// thread decides when a request has run out of time. Each read hands over at most what has
// arrived, so the body streams through the caller's buffer.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "http.h"
#include "proxy.h"
#include "sys/http_common.h"
#include "text.h"

namespace veko::http {

namespace {

// A WinHTTP handle, closed when dropped.
class Handle {
 public:
  explicit Handle(HINTERNET h = nullptr) : h_(h) {}
  ~Handle() {
    if (h_) WinHttpCloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return h_; }

 private:
  HINTERNET h_;
};

const wchar_t* wide(const std::u16string& s) { return reinterpret_cast<const wchar_t*>(s.c_str()); }

std::string fromWide(const wchar_t* s, size_t n) {
  return fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}

std::string errorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT: return "the operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "no connection could be made to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection to the server was reset or closed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server's answer could not be understood";
    case ERROR_WINHTTP_INVALID_URL: return "the address is not valid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "the address has an unsupported scheme";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "no secure (TLS) connection could be made";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT: return "the server's certificate is not trusted";
    default: break;
  }
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? trimSpace(fromWide(buf, n)) : "";
  if (buf) LocalFree(buf);
  return text.empty() ? "WinHTTP failure" : text;
}

// Where a body read lands before it is handed to the caller.
constexpr DWORD kReadBufferSize = 256 * 1024;

// Milliseconds for a WinHTTP time-out: at least 1, at most INT_MAX.
int timeoutMs(std::chrono::milliseconds d) {
  return static_cast<int>(std::clamp<int64_t>(d.count(), 1, INT_MAX));
}

// What one request shares with the WinHTTP threads that report its calls' completions. It
// lives until both sides are done with it: the exchange, and WinHTTP up to the notice that the
// request handle is closing, which is the last notice a handle gets. So a call that completes
// after the caller stopped waiting for it lands here, never in freed memory.
// Thread safety: the fields under `mu` are written by the callback and read by the caller.
struct Pending {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;  // the outstanding call has completed
  DWORD error = 0;    // its failure, 0 on success
  DWORD count = 0;    // bytes available or bytes read

  // Memory that WinHTTP may still use after the caller gave up: the request body being sent
  // and the buffer a read is filling.
  std::string body;
  std::vector<char> readBuffer;

  void complete(DWORD err, DWORD n) {
    {
      std::lock_guard<std::mutex> lock(mu);
      done = true;
      error = err;
      count = n;
    }
    cv.notify_all();
  }
};

// The status callback of every request. Its context is a heap-held reference to the request's
// Pending, dropped at the handle's closing notice.
void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD infoLength) {
  auto* owner = reinterpret_cast<std::shared_ptr<Pending>*>(context);
  if (!owner) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete owner;
      return;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      (*owner)->complete(0, 0);
      return;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      (*owner)->complete(0, *static_cast<DWORD*>(info));
      return;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      (*owner)->complete(0, infoLength);
      return;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      (*owner)->complete(static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError, 0);
      return;
    default:
      return;
  }
}

// One request to one address, from opening the handles to the end of the body. WinHTTP's own
// time-outs bound each wait for the network, not the whole exchange: a server that sends a
// header line every few tenths of a second keeps a call going for ever, and closing the handle
// does not end a waiting call everywhere WinHTTP runs (Wine finishes it first). So every call is
// made asynchronously, and the caller's thread waits for its completion no longer than the
// time limit; at the limit it closes the request handle and gives the request up.
// Thread safety: one thread at a time uses an exchange.
class Exchange {
 public:
  Exchange(std::shared_ptr<Handle> session, Request req, const Deadline& deadline)
      : session_(std::move(session)), req_(std::move(req)), deadline_(deadline) {}
  ~Exchange() { closeRequest(); }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Sends the request and waits for the status and headers.
  Error start(const UrlParts& url);
  // Up to n body bytes; 0 at the normal end. After a failure every read fails alike.
  Result<size_t> read(char* buf, size_t n);

  int status() const { return status_; }
  int64_t contentLength() const { return contentLength_; }
  const std::string& location() const { return location_; }

 private:
  // Starts an asynchronous call with `begin` and waits for its completion, at most until the
  // deadline, where the request is closed. Gives the completion's count.
  template <typename Begin>
  Result<DWORD> call(Begin begin);
  // Closes the request handle once; WinHTTP then ends or finishes what it still runs for it.
  void closeRequest();
  // The failure of a WinHTTP call with this error code.
  Error failure(DWORD code) const;
  Error timeLimitError() const { return requestError(req_, timeLimitText(deadline_.limit())); }
  // The text of a response header, or no value when the response has none.
  std::optional<std::string> header(DWORD query) const;

  std::shared_ptr<Handle> session_;  // kept open as long as this exchange, which uses its proxy
  Request req_;
  Deadline deadline_;
  std::unique_ptr<Handle> connect_;
  HINTERNET request_ = nullptr;  // closed by closeRequest alone
  std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
  int status_ = 0;
  int64_t contentLength_ = -1;
  std::string location_;
  int64_t received_ = 0;
  bool ended_ = false;
  Error failed_;
};

// The path and query of an absolute address as sent in the request line ("/" at least).
std::string requestTarget(std::string_view url) {
  std::string_view rest = url.substr(url.find("://") + 3);
  size_t start = rest.find_first_of("/?#");
  if (start == std::string_view::npos) return "/";
  rest = rest.substr(start);
  rest = rest.substr(0, rest.find('#'));
  return rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
}

template <typename Begin>
Result<DWORD> Exchange::call(Begin begin) {
  {
    std::lock_guard<std::mutex> lock(pending_->mu);
    pending_->done = false;
  }
  if (!begin()) return {0, failure(GetLastError())};
  std::unique_lock<std::mutex> lock(pending_->mu);
  if (!pending_->cv.wait_for(lock, deadline_.left(), [this] { return pending_->done; })) {
    lock.unlock();
    closeRequest();
    return {0, timeLimitError()};
  }
  if (pending_->error) return {0, failure(pending_->error)};
  return {pending_->count, {}};
}

void Exchange::closeRequest() {
  if (request_) WinHttpCloseHandle(request_);
  request_ = nullptr;
}

Error Exchange::start(const UrlParts& url) {
  auto host = toUtf16(url.host);
  auto verb = toUtf16(req_.method);
  auto target = toUtf16(requestTarget(req_.url));
  std::string headerText;
  for (const auto& [name, value] : req_.headers) headerText += name + ": " + value + "\r\n";
  auto headers = toUtf16(headerText);
  for (const Error* e : {&host.err, &verb.err, &target.err, &headers.err})
    if (*e) return requestError(req_, e->message());

  connect_ = std::make_unique<Handle>(
      WinHttpConnect(session_->get(), wide(host.value), static_cast<INTERNET_PORT>(url.port), 0));
  if (!connect_->get()) return failure(GetLastError());
  request_ = WinHttpOpenRequest(connect_->get(), wide(verb.value), wide(target.value), nullptr,
                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0);
  if (!request_) return failure(GetLastError());

  // The callback owns one reference to pending_ from here until the handle's closing notice.
  auto* owner = new std::shared_ptr<Pending>(pending_);
  DWORD_PTR context = reinterpret_cast<DWORD_PTR>(owner);
  if (!WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
      WinHttpSetStatusCallback(request_, onStatus,
                               WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    DWORD code = GetLastError();
    delete owner;  // no callback was set up, so no closing notice will drop it
    return failure(code);
  }

  // Redirects are followed by the caller, one address at a time, with the proxy chosen anew.
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(request_, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects))
    return failure(GetLastError());
  // The waits below end at the deadline whatever WinHTTP does; its own time-outs, bounded by
  // what is left, only make a request that was given up end soon inside WinHTTP too.
  int ms = timeoutMs(deadline_.left());
  DWORD responseMs = static_cast<DWORD>(ms);
  if (!WinHttpSetTimeouts(request_, ms, ms, ms, ms) ||
      !WinHttpSetOption(request_, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs,
                        sizeof responseMs))
    return failure(GetLastError());

  pending_->body = std::move(req_.body);  // only the method and address are needed from here on
  DWORD bodyLen = static_cast<DWORD>(pending_->body.size());
  void* body = bodyLen ? pending_->body.data() : WINHTTP_NO_REQUEST_DATA;
  auto sent = call([&] {
    return WinHttpSendRequest(
        request_, headerText.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wide(headers.value),
        static_cast<DWORD>(headers.value.size()), body, bodyLen, bodyLen, context);
  });
  if (sent.err) return sent.err;
  auto received = call([&] { return WinHttpReceiveResponse(request_, nullptr); });
  if (received.err) return received.err;

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request_, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return failure(GetLastError());
  status_ = static_cast<int>(status);

  // A length next to a transfer coding says nothing about the body's size.
  auto coding = header(WINHTTP_QUERY_TRANSFER_ENCODING);
  auto length = header(WINHTTP_QUERY_CONTENT_LENGTH);
  if ((!coding || asciiLower(trimSpace(*coding)) == "identity") && length) {
    std::string digits = trimSpace(*length);
    bool ok = !digits.empty() && digits.size() <= 18 &&
              std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (ok) contentLength_ = std::stoll(digits);
  }
  location_ = trimSpace(header(WINHTTP_QUERY_LOCATION).value_or(""));
  return {};
}

std::optional<std::string> Exchange::header(DWORD query) const {
  DWORD size = 0;
  WinHttpQueryHeaders(request_, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request_, query, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  return fromWide(buf.data(), size / sizeof(wchar_t));
}

Result<size_t> Exchange::read(char* buf, size_t n) {
  if (failed_) return {0, failed_};
  if (ended_ || n == 0) return {0, {}};
  auto fail = [this](Error e) -> Result<size_t> {
    failed_ = e;
    closeRequest();
    return {0, e};
  };
  if (deadline_.passed()) return fail(timeLimitError());
  // Asking first what has arrived lets a read hand over that much instead of waiting until
  // the caller's whole buffer is full.
  auto available = call([this] { return WinHttpQueryDataAvailable(request_, nullptr); });
  if (available.err) return fail(available.err);
  DWORD got = 0;
  if (available.value > 0) {
    if (pending_->readBuffer.empty()) pending_->readBuffer.resize(kReadBufferSize);
    DWORD want = static_cast<DWORD>(std::min<size_t>({n, available.value, kReadBufferSize}));
    auto read = call([&] { return WinHttpReadData(request_, pending_->readBuffer.data(), want, nullptr); });
    if (read.err) return fail(read.err);
    got = std::min(read.value, want);
    std::memcpy(buf, pending_->readBuffer.data(), got);
  }
  if (got > 0) {
    received_ += got;
    return {got, {}};
  }
  // WinHTTP reports a connection closed before the announced length as a normal end.
  if (contentLength_ >= 0 && received_ < contentLength_)
    return fail(requestError(req_, format("connection closed after %d of %d body bytes", received_,
                                          contentLength_)));
  ended_ = true;
  return {0, {}};
}

Error Exchange::failure(DWORD code) const {
  if (code == ERROR_WINHTTP_TIMEOUT || deadline_.passed()) return timeLimitError();
  return requestError(req_, format("%s (error %d)", errorText(code), code));
}

class WinHttpBody : public Body {
 public:
  explicit WinHttpBody(std::unique_ptr<Exchange> x) : x_(std::move(x)) {}
  Result<size_t> read(char* buf, size_t n) override { return x_->read(buf, n); }

 private:
  std::unique_ptr<Exchange> x_;
};

std::string envVar(const char* name) {
  auto wname = toUtf16(name);
  DWORD n = GetEnvironmentVariableW(wide(wname.value), nullptr, 0);
  if (n == 0) return "";
  std::wstring buf(n, L'\0');
  n = GetEnvironmentVariableW(wide(wname.value), buf.data(), n);
  return fromWide(buf.data(), n);
}

// A text WinHTTP allocated, taken over and freed.
std::string takeGlobal(LPWSTR p) {
  std::string out = p ? fromWide(p, wcslen(p)) : "";
  if (p) GlobalFree(p);
  return out;
}

// The current user's proxy settings, with the automatic configuration's answer for url (which
// may take a few seconds of detection on a network without one). Unreadable settings are none.
UserProxySettings userProxySettings(const std::string& url) {
  UserProxySettings s;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return s;
  LPWSTR script = ie.lpszAutoConfigUrl;
  s.automatic = ie.fAutoDetect || script;
  auto target = toUtf16(url);
  if (s.automatic && !target.err) {
    WINHTTP_AUTOPROXY_OPTIONS o{};
    o.dwFlags = (ie.fAutoDetect ? WINHTTP_AUTOPROXY_AUTO_DETECT : 0) | (script ? WINHTTP_AUTOPROXY_CONFIG_URL : 0);
    o.dwAutoDetectFlags = ie.fAutoDetect ? WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A : 0;
    o.lpszAutoConfigUrl = script;
    o.fAutoLogonIfChallenged = TRUE;
    Handle probe(WinHttpOpen(L"veko-setup-helper", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
    WINHTTP_PROXY_INFO info{};
    if (probe.get() && WinHttpGetProxyForUrl(probe.get(), wide(target.value), &o, &info)) {
      std::string proxy = takeGlobal(info.lpszProxy);
      takeGlobal(info.lpszProxyBypass);
      s.autoProxy = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY ? proxy : "";
    }
  }
  takeGlobal(script);
  s.fixedProxy = takeGlobal(ie.lpszProxy);
  s.fixedBypass = takeGlobal(ie.lpszProxyBypass);
  return s;
}

// Thread safety: send may be called from several threads at once.
class WinHttpClient : public Client {
 public:
  explicit WinHttpClient(std::chrono::milliseconds limit)
      : limit_(limit), env_(proxyEnvFrom(envVar)) {}

  Result<Response> send(const Request& first) override {
    Deadline deadline(limit_);
    Request req = first;
    for (int redirects = 0;; redirects++) {
      auto url = splitUrl(req.url);
      if (url.err) return {{}, requestError(req, url.err.message())};
      auto route = routeFor(req.url, env_);
      if (route.err) return {{}, requestError(req, route.err.message())};
      auto session = sessionFor(route.value, req.url);
      if (session.err) return {{}, requestError(req, session.err.message())};
      auto x = std::make_unique<Exchange>(session.value, req, deadline);
      if (Error e = x->start(url.value)) return {{}, e};
      if (!isRedirect(x->status()) || x->location().empty()) {
        Response r;
        r.status = x->status();
        r.contentLength = x->contentLength();
        r.body = std::make_unique<WinHttpBody>(std::move(x));
        return {std::move(r), {}};
      }
      if (redirects == kMaxRedirects)
        return {{}, requestError(req, format("stopped after %d redirects", kMaxRedirects))};
      auto next = resolveLocation(req.url, x->location());
      if (next.err) return {{}, requestError(req, next.err.message())};
      req = redirected(req, x->status(), next.value);
    }
  }

 private:
  // The session for the route. Each is opened once: the proxy is a property of the session,
  // since a proxy set on a single request is not honoured everywhere WinHTTP runs (Wine ignores
  // it). The system's settings: WinHTTP follows them itself from Windows 8.1 on; before, the
  // current user's settings are read for each address.
  Result<std::shared_ptr<Handle>> sessionFor(const Route& route, const std::string& url) {
    switch (route.kind) {
      case Route::Kind::direct: return session(WINHTTP_ACCESS_TYPE_NO_PROXY, "", "");
      case Route::Kind::proxy: return session(WINHTTP_ACCESS_TYPE_NAMED_PROXY, route.proxy.hostPort(), "");
      case Route::Kind::system: break;
    }
    if (!noAutomaticProxy_) {
      auto automatic = session(kAutomaticProxy, "", "");
      if (!automatic.err) return automatic;
      noAutomaticProxy_ = true;  // older than Windows 8.1
    }
    auto [proxy, bypass] = userProxyChoice(userProxySettings(url));
    if (proxy.empty()) return session(WINHTTP_ACCESS_TYPE_NO_PROXY, "", "");
    return session(WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy, bypass);
  }

  // The session of this access type and proxy, opened on first use.
  Result<std::shared_ptr<Handle>> session(DWORD access, const std::string& proxy, const std::string& bypass) {
    std::lock_guard<std::mutex> lock(mu_);
    auto& session = sessions_[std::to_string(access) + " " + proxy + " " + bypass];
    if (session) return {session, {}};
    auto name = toUtf16(proxy);
    auto except = toUtf16(bypass);
    if (name.err) return {{}, name.err};
    if (except.err) return {{}, except.err};
    HINTERNET h = access == WINHTTP_ACCESS_TYPE_NAMED_PROXY
                      ? WinHttpOpen(L"veko-setup-helper", access, wide(name.value), wide(except.value),
                                    WINHTTP_FLAG_ASYNC)
                      : WinHttpOpen(L"veko-setup-helper", access, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
    if (!h) {
      DWORD code = GetLastError();
      return {{}, errorf("WinHttpOpen: %s (error %d)", errorText(code), code)};
    }
    session = std::make_shared<Handle>(h);
    return {session, {}};
  }

  // WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, which older headers lack.
  static constexpr DWORD kAutomaticProxy = 4;
  std::atomic<bool> noAutomaticProxy_{false};
  std::chrono::milliseconds limit_;
  ProxyEnv env_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Handle>> sessions_;  // by access type, proxy and bypass list
};

}  // namespace

std::unique_ptr<Client> newClient(std::chrono::milliseconds timeLimit) {
  return std::make_unique<WinHttpClient>(timeLimit);
}

}  // namespace veko::http
