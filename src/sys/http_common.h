// What the two HTTP clients (http_curl.cpp, http_winhttp.cpp) share, so that both follow
// redirects, keep the time limit and word their failures the same way. Both clients follow
// redirects themselves, one address at a time, because the proxy is chosen per address.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "error.h"
#include "http.h"

namespace veko::http {

// How many redirects one request follows; the next one fails the request.
constexpr int kMaxRedirects = 10;

// The end of one request's time limit, fixed when the request starts.
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds limit)
      : limit_(limit), end_(std::chrono::steady_clock::now() + limit) {}
  // The time left, never below zero.
  std::chrono::milliseconds left() const;
  bool passed() const { return left().count() == 0; }
  std::chrono::milliseconds limit() const { return limit_; }

 private:
  std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point end_;
};

// True for the statuses whose Location a client follows: 301, 302, 303, 307 and 308.
bool isRedirect(int status);

// The absolute address that a Location header names, resolved against the address that
// answered (relative references as browsers resolve them; the fragment is dropped). Fails
// when `base` is not an absolute http(s) address.
Result<std::string> resolveLocation(std::string_view base, std::string_view location);

// The request that follows a redirect with this status to `url`: after 301, 302 and 303 a
// request other than GET or HEAD becomes a GET without body and without Content-Type; after
// 307 and 308 it is repeated unchanged.
Request redirected(const Request& prev, int status, std::string url);

// The failure of the exchange for `req`: `Get "http://...": cause` (the method as a word,
// the address quoted).
Error requestError(const Request& req, std::string_view cause);

// The cause text when the time limit ends a request.
std::string timeLimitText(std::chrono::milliseconds limit);

}  // namespace veko::http
