// What the two platform halves of the files unit (files_windows.cpp, files_posix.cpp) share
// with its portable part (files.cpp).
#pragma once

#include <string>
#include <system_error>

#include "error.h"
#include "files_faults.h"

namespace veko::files::detail {

// A failure about a path as this unit reports it: "op path: system text", marked as a path
// error and keeping the system's code.
Error pathError(const char* op, const std::string& path, std::error_code ec);

// The path of `name` inside the folder `dir`, joined with "\" unless dir ends with a separator.
std::string childPath(const std::string& dir, const std::string& name);

// One try of rename, remove and removeAll (files.h), without the seam and without retries.
Error renameOnce(const std::string& from, const std::string& to);
Error removeOnce(const std::string& path);
Error removeAllOnce(const std::string& path);

}  // namespace veko::files::detail
