/*
 * Builds errors as chains of shared nodes that are not changed once built, and answers questions
 * about them by walking from the outermost node inward. Copying an Error copies a pointer, so
 * copies keep their identity; no error is a null pointer, at which each walk ends at once. Turning
 * a platform code into text stands apart from the chains.
 */
#include "error.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace veko {

Error Error::make(std::string message) {
  auto d = std::make_shared<Data>();
  d->message = std::move(message);
  return Error(std::move(d));
}

// An empty inner is allowed and gives a chain of one node, as make does.
Error Error::wrap(Error inner, std::string message) {
  auto d = std::make_shared<Data>();
  d->message = std::move(message);
  d->inner = std::move(inner.data_);
  return Error(std::move(d));
}

Error Error::platform(std::string message, std::error_code code, bool pathError) {
  auto d = std::make_shared<Data>();
  d->message = std::move(message);
  d->code = code;
  d->pathError = pathError;
  return Error(std::move(d));
}

// The shared empty string keeps the returned reference valid when there is no error.
const std::string& Error::message() const {
  static const std::string empty;
  return data_ ? data_->message : empty;
}

Error Error::inner() const { return data_ ? Error(data_->inner) : Error(); }

bool Error::is(const Error& kind) const {
  // An empty kind matches just an empty error, not the end of every chain.
  if (!kind.data_) return !data_;
  for (const Data* d = data_.get(); d; d = d->inner.get())
    if (d == kind.data_.get()) return true;
  return false;
}

bool Error::isPathError() const {
  for (const Data* d = data_.get(); d; d = d->inner.get())
    if (d->pathError) return true;
  return false;
}

std::error_code Error::code() const {
  std::error_code found;
  // Deeper codes overwrite outer ones: with 5 outside and 2 inside, the result is 2.
  for (const Data* d = data_.get(); d; d = d->inner.get())
    if (d->code) found = d->code;
  return found;
}

bool Error::isNotExist() const {
  std::error_code c = code();
  if (!c) return false;
  if (c == std::errc::no_such_file_or_directory) return true;
#ifdef _WIN32
  // ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_INVALID_DRIVE, ERROR_BAD_NETPATH,
  // ERROR_BAD_NET_NAME: what Windows says when nothing is at a path.
  if (c.category() == std::system_category()) {
    // The numbers count in the system category alone; elsewhere the same value can mean something
    // different.
    int v = c.value();
    return v == 2 || v == 3 || v == 15 || v == 53 || v == 67;
  }
#endif
  return false;
}

std::string systemText(std::error_code code) {
  std::string text;
#ifdef _WIN32
  if (code.category() == std::system_category()) {
    wchar_t* buf = nullptr;
    // With ALLOCATE_BUFFER Windows stores a pointer to its own buffer in buf, hence the cast and
    // the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments
    // are passed.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code.value()), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    if (n) {
      // The first call measures and the second fills; n excludes the terminating null, so none
      // ends up in text.
      int len = WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
      text.resize(static_cast<size_t>(len > 0 ? len : 0));
      if (len > 0) WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), text.data(), len, nullptr, nullptr);
    }
    if (buf) LocalFree(buf);
    if (text.empty()) return "Windows error " + std::to_string(code.value());
  }
#endif
  if (text.empty()) text = code.message();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // Comes after the line break is stripped, since the stop stands before it: "Access is
  // denied.\r\n" becomes "Access is denied".
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace veko
