#include "error.h"

namespace veko {

Error Error::make(std::string message) {
  auto d = std::make_shared<Data>();
  d->message = std::move(message);
  return Error(std::move(d));
}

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

const std::string& Error::message() const {
  static const std::string empty;
  return data_ ? data_->message : empty;
}

Error Error::inner() const { return data_ ? Error(data_->inner) : Error(); }

bool Error::is(const Error& kind) const {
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
    int v = c.value();
    return v == 2 || v == 3 || v == 15 || v == 53 || v == 67;
  }
#endif
  return false;
}

}  // namespace veko
