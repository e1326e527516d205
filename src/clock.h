// The local wall clock, for log lines and backup names.
#pragma once

#include <ctime>

namespace veko {

// The current local date and time.
std::tm localNow();

}  // namespace veko
