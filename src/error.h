// Errors as values: a message, at most one wrapped inner error, and optional facts about the
// platform failure behind it. Error kinds are Error values made once and recognised by identity.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace veko {

class Error {
 public:
  Error() = default;  // no error

  // A new error with this message and no inner error.
  static Error make(std::string message);
  // A new error whose message is `message` (already containing inner's text where the format
  // put it) and whose inner error is `inner`.
  static Error wrap(Error inner, std::string message);
  // An error from the platform: `message` is the whole text; `code` is kept so callers can
  // ask whether nothing existed at the path. `pathError` marks failures about a file path.
  static Error platform(std::string message, std::error_code code, bool pathError);

  explicit operator bool() const { return data_ != nullptr; }
  const std::string& message() const;
  Error inner() const;

  // True when this error or any error it wraps is `kind` (the same value, not the same text).
  bool is(const Error& kind) const;
  // True when this error or one it wraps is a platform failure about a file path.
  bool isPathError() const;
  // True when this error or one it wraps says that nothing exists at the path.
  bool isNotExist() const;
  // The platform code of the innermost platform failure on the chain, if any.
  std::error_code code() const;

 private:
  struct Data {
    std::string message;
    std::shared_ptr<const Data> inner;
    std::error_code code;
    bool pathError = false;
  };
  explicit Error(std::shared_ptr<const Data> d) : data_(std::move(d)) {}
  std::shared_ptr<const Data> data_;
};

// The operating system's text for the code, in UTF-8 without its final line break and full
// stop. On Windows a system code is looked up with FormatMessageW: the C++ library's own
// text comes from FormatMessageA, in the ANSI code page (GBK on a Chinese system before the
// program's UTF-8 code page applies), which would put foreign bytes into the result file.
std::string systemText(std::error_code code);

// A value together with the error that may have prevented it; on error the value is the
// type's zero value unless the function says otherwise.
template <class T>
struct Result {
  T value{};
  Error err;
};

}  // namespace veko
