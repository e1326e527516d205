// The HTTP client of the Windows build, on WinHTTP in synchronous mode. Each read waits for
// data with a receive time-out no longer than what is left of the request's time limit, and
// hands over at most what has arrived, so the body streams through the caller's buffer.

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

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

// How often a body read renews the receive time-out to what is left of the time limit.
constexpr std::chrono::milliseconds kRearmEvery{250};

// Milliseconds for a WinHTTP time-out: at least 1, at most INT_MAX.
int timeoutMs(std::chrono::milliseconds d) {
  return static_cast<int>(std::clamp<int64_t>(d.count(), 1, INT_MAX));
}

// One request to one address, from opening the handles to the end of the body.
class Exchange {
 public:
  Exchange(std::shared_ptr<Handle> session, Request req, const Deadline& deadline)
      : session_(std::move(session)), req_(std::move(req)), deadline_(deadline) {}

  // Sends the request and waits for the status and headers.
  Error start(const UrlParts& url);
  // Up to n body bytes; 0 at the normal end. After a failure every read fails alike.
  Result<size_t> read(char* buf, size_t n);

  int status() const { return status_; }
  int64_t contentLength() const { return contentLength_; }
  const std::string& location() const { return location_; }

 private:
  // The failure of a WinHTTP call with this error code.
  Error failure(DWORD code) const;
  // The text of a response header, or no value when the response has none.
  std::optional<std::string> header(DWORD query) const;

  std::shared_ptr<Handle> session_;  // kept open as long as this exchange, which uses its proxy
  Request req_;
  Deadline deadline_;
  std::unique_ptr<Handle> connect_;
  std::unique_ptr<Handle> request_;
  int status_ = 0;
  int64_t contentLength_ = -1;
  std::string location_;
  int64_t received_ = 0;
  std::chrono::steady_clock::time_point armedAt_;  // when the receive time-out was last set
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
  request_ = std::make_unique<Handle>(WinHttpOpenRequest(
      connect_->get(), wide(verb.value), wide(target.value), nullptr, WINHTTP_NO_REFERER,
      WINHTTP_DEFAULT_ACCEPT_TYPES, url.scheme == "https" ? WINHTTP_FLAG_SECURE : 0));
  HINTERNET r = request_->get();
  if (!r) return failure(GetLastError());

  // Redirects are followed by the caller, one address at a time, with the proxy chosen anew.
  DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
  if (!WinHttpSetOption(r, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects))
    return failure(GetLastError());
  // WinHTTP has no overall limit: every step waits at most for what is left of it.
  int ms = timeoutMs(deadline_.left());
  DWORD headerMs = static_cast<DWORD>(ms);
  if (!WinHttpSetTimeouts(r, ms, ms, ms, ms) ||
      !WinHttpSetOption(r, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headerMs, sizeof headerMs))
    return failure(GetLastError());

  DWORD bodyLen = static_cast<DWORD>(req_.body.size());
  if (!WinHttpSendRequest(r, headerText.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : wide(headers.value),
                          static_cast<DWORD>(headers.value.size()),
                          bodyLen ? req_.body.data() : WINHTTP_NO_REQUEST_DATA, bodyLen, bodyLen, 0))
    return failure(GetLastError());
  if (deadline_.passed()) return requestError(req_, timeLimitText(deadline_.limit()));
  DWORD waitMs = static_cast<DWORD>(timeoutMs(deadline_.left()));
  WinHttpSetOption(r, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &waitMs, sizeof waitMs);
  WinHttpSetOption(r, WINHTTP_OPTION_RECEIVE_TIMEOUT, &waitMs, sizeof waitMs);
  armedAt_ = std::chrono::steady_clock::now();
  if (!WinHttpReceiveResponse(r, nullptr)) return failure(GetLastError());

  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(r, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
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
  WinHttpQueryHeaders(request_->get(), query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
  std::wstring buf(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request_->get(), query, WINHTTP_HEADER_NAME_BY_INDEX, buf.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  return fromWide(buf.data(), size / sizeof(wchar_t));
}

Result<size_t> Exchange::read(char* buf, size_t n) {
  if (failed_) return {0, failed_};
  if (ended_ || n == 0) return {0, {}};
  auto fail = [this](Error e) -> Result<size_t> {
    failed_ = e;
    return {0, e};
  };
  if (deadline_.passed()) return fail(requestError(req_, timeLimitText(deadline_.limit())));
  HINTERNET r = request_->get();
  // Each setting of the time-out costs a system call, so it is renewed only now and then: a
  // wait may then end up to kRearmEvery after the deadline, never more.
  auto now = std::chrono::steady_clock::now();
  if (now - armedAt_ >= kRearmEvery) {
    DWORD ms = static_cast<DWORD>(timeoutMs(deadline_.left()));
    WinHttpSetOption(r, WINHTTP_OPTION_RECEIVE_TIMEOUT, &ms, sizeof ms);
    armedAt_ = now;
  }
  DWORD available = 0;
  if (!WinHttpQueryDataAvailable(r, &available)) return fail(failure(GetLastError()));
  DWORD got = 0;
  if (available > 0 &&
      !WinHttpReadData(r, buf, static_cast<DWORD>(std::min<size_t>({n, available, 1u << 30})), &got))
    return fail(failure(GetLastError()));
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
  if (code == ERROR_WINHTTP_TIMEOUT || deadline_.passed())
    return requestError(req_, timeLimitText(deadline_.limit()));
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
      auto proxy = proxyFor(req.url, env_);
      if (proxy.err) return {{}, requestError(req, proxy.err.message())};
      auto session = sessionFor(proxy.value ? proxy.value->hostPort() : "");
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
  // The session that connects through `proxy` ("host:port"), or directly for "". Each is opened
  // once: the proxy is a property of the session, since a proxy set on a single request is
  // not honoured everywhere WinHTTP runs (Wine ignores it). The system's proxy settings are
  // never used: the environment decides, as in the other build.
  Result<std::shared_ptr<Handle>> sessionFor(const std::string& proxy) {
    std::lock_guard<std::mutex> lock(mu_);
    auto& session = sessions_[proxy];
    if (session) return {session, {}};
    auto name = toUtf16(proxy);
    if (name.err) return {{}, name.err};
    HINTERNET h = proxy.empty()
                      ? WinHttpOpen(L"veko-setup-helper", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0)
                      : WinHttpOpen(L"veko-setup-helper", WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                                    wide(name.value), L"", 0);
    if (!h) {
      DWORD code = GetLastError();
      return {{}, errorf("WinHttpOpen: %s (error %d)", errorText(code), code)};
    }
    session = std::make_shared<Handle>(h);
    return {session, {}};
  }

  std::chrono::milliseconds limit_;
  ProxyEnv env_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Handle>> sessions_;  // by proxy, "" for direct
};

}  // namespace

std::unique_ptr<Client> newClient(std::chrono::milliseconds timeLimit) {
  return std::make_unique<WinHttpClient>(timeLimit);
}

}  // namespace veko::http
