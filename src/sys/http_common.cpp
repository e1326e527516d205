/*
 * Holds the rules applied between one exchange and the next. After an answer a client asks
 * isRedirect, turns the Location into an absolute address with resolveLocation, and has redirected
 * build the next request from the previous one. Resolving works on text alone: both addresses are
 * split by parseReference, combined part by part, cleared of dot segments and joined again. The
 * functions keep no state; only Deadline::left depends on the clock.
 */
#include "sys/http_common.h"

#include <algorithm>

#include "text.h"

namespace veko::http {

namespace {

// An address or a relative reference split into its parts (the fragment left out).
struct Reference {
  std::string scheme;  // "" when relative
  bool hasAuthority = false;
  std::string authority;
  std::string path;
  bool hasQuery = false;
  std::string query;
};

bool isSchemeChar(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return alpha || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

Reference parseReference(std::string_view s) {
  Reference r;
  // The fragment goes first, so that a ':' or '?' inside it is not taken for a delimiter.
  s = s.substr(0, s.find('#'));
  size_t colon = s.find(':');
  // A colon after the first "/" or "?" belongs to the path or query, as in "a/b:c". With neither
  // present, find_first_of gives npos, the largest size_t, and the test still holds.
  if (colon != std::string_view::npos && colon > 0 && colon < s.find_first_of("/?")) {
    bool scheme = true;
    for (size_t i = 0; i < colon; i++) scheme = scheme && isSchemeChar(s[i], i == 0);
    if (scheme) {
      r.scheme = asciiLower(s.substr(0, colon));
      s.remove_prefix(colon + 1);
    }
  }
  if (s.substr(0, 2) == "//") {
    s.remove_prefix(2);
    size_t end = s.find_first_of("/?");
    r.hasAuthority = true;
    r.authority = std::string(s.substr(0, end));
    // substr(npos) would throw, so an authority that runs to the end is handled apart.
    s = end == std::string_view::npos ? std::string_view() : s.substr(end);
  }
  size_t q = s.find('?');
  r.path = std::string(s.substr(0, q));
  if (q != std::string_view::npos) {
    r.hasQuery = true;
    r.query = std::string(s.substr(q + 1));
  }
  return r;
}

// Drops "." and ".." segments the way a browser does before sending a path.
std::string removeDotSegments(std::string in) {
  std::string out;
  auto dropLastSegment = [&out] {
    // At the root there is nothing left to drop, so surplus ".." segments vanish.
    size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.rfind("../", 0) == 0) {
      in.erase(0, 3);
    } else if (in.rfind("./", 0) == 0) {
      in.erase(0, 2);
    } else if (in.rfind("/./", 0) == 0 || in == "/.") {
      in.replace(0, in == "/." ? 2 : 3, "/");
    } else if (in.rfind("/../", 0) == 0 || in == "/..") {
      in.replace(0, in == "/.." ? 3 : 4, "/");
      dropLastSegment();
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      // Searching from 1 keeps the leading slash with its segment. "/a/b/../c" moves "/a" and "/b"
      // to out, then "/../c" becomes "/c" and drops "/b", giving "/a/c".
      size_t end = in.find('/', 1);
      out += in.substr(0, end);
      in.erase(0, end == std::string::npos ? in.size() : end);
    }
  }
  return out;
}

std::string methodWord(std::string_view method) {
  std::string w = asciiLower(method);
  if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

bool sameName(std::string_view a, std::string_view b) { return asciiLower(a) == asciiLower(b); }

}  // namespace

std::chrono::milliseconds Deadline::left() const {
  // The cast cuts off fractions, so with less than 1 ms left the deadline already counts as
  // passed.
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(end_ -
                                                                 std::chrono::steady_clock::now());
  return std::max(d, std::chrono::milliseconds(0));
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<std::string> resolveLocation(std::string_view base, std::string_view location) {
  Reference b = parseReference(base);
  if ((b.scheme != "http" && b.scheme != "https") || !b.hasAuthority)
    return {{}, errorf("cannot resolve a redirect against %q", base)};
  Reference r = parseReference(trimSpace(location));
  Reference t;
  if (!r.scheme.empty()) {
    t = r;
    t.path = removeDotSegments(r.path);
  } else {
    t.scheme = b.scheme;
    if (r.hasAuthority) {
      t.hasAuthority = true;
      t.authority = r.authority;
      t.path = removeDotSegments(r.path);
      t.hasQuery = r.hasQuery;
      t.query = r.query;
    } else {
      t.hasAuthority = true;
      t.authority = b.authority;
      if (r.path.empty()) {
        t.path = b.path;
        t.hasQuery = r.hasQuery || b.hasQuery;
        t.query = r.hasQuery ? r.query : b.query;
      } else {
        // A relative path replaces what follows the base's last slash: "c" against "/a/b" becomes
        // "/a/c".
        std::string merged = r.path.front() == '/' ? r.path
                             : b.path.empty()      ? "/" + r.path
                                                   : b.path.substr(0, b.path.rfind('/') + 1) + r.path;
        t.path = removeDotSegments(merged);
        t.hasQuery = r.hasQuery;
        t.query = r.query;
      }
    }
  }
  std::string out = t.scheme + ":";
  if (t.hasAuthority) out += "//" + t.authority + (t.path.empty() ? "/" : "");
  out += t.path;
  if (t.hasQuery) out += "?" + t.query;
  return {out, {}};
}

Request redirected(const Request& prev, int status, std::string url) {
  Request next = prev;
  next.url = std::move(url);
  bool keepsMethod = status == 307 || status == 308;
  // HEAD stays HEAD even after 303, so a request for headers alone does not start fetching a body.
  if (!keepsMethod && prev.method != "GET" && prev.method != "HEAD") {
    next.method = "GET";
    next.body.clear();
    std::erase_if(next.headers, [](const auto& h) { return sameName(h.first, "Content-Type"); });
  }
  return next;
}

Error requestError(const Request& req, std::string_view cause) {
  return errorf("%s %q: %s", methodWord(req.method), req.url, cause);
}

std::string timeLimitText(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  // Whole seconds read as such: 30000 gives "30s", 1500 gives "1500ms".
  return ms % 1000 == 0 ? format("time limit of %ds exceeded", ms / 1000)
                        : format("time limit of %dms exceeded", ms);
}

}  // namespace veko::http
