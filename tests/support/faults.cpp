/*
 * Wraps the file layer's fault table for one test: both ends of the scope reset it, and the pause
 * hook records the waits asked for.
 */
#include "support/faults.h"

namespace veko::testing {

FaultScope::FaultScope() {
  files::faults::reset();
  // The hook keeps a pointer to this scope.
  files::faults::setPause([this](std::chrono::milliseconds d) { pauses_.push_back(d); });
}

FaultScope::~FaultScope() { files::faults::reset(); }

void FaultScope::add(files::faults::Kind kind, unsigned ops, const std::string& path, int times, int skip) {
  files::faults::Fault f;
  f.kind = kind;
  f.ops = ops;
  f.path = path;
  f.times = times;
  f.skip = skip;
  files::faults::add(f);
}

std::chrono::milliseconds FaultScope::waited() const {
  std::chrono::milliseconds sum{0};
  for (auto d : pauses_) sum += d;
  return sum;
}

}  // namespace veko::testing
