/*
 * Splits the current time into local calendar fields.
 */
#include "clock.h"

namespace veko {

std::tm localNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  // The destination comes first here, unlike localtime_r.
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

}  // namespace veko
