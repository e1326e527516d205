// A test's hold on the file layer's fault table: empty and with a counting pause while it
// lives, emptied again when it ends, so that no fault outlives its test.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "files_faults.h"

namespace veko::testing {

class FaultScope {
 public:
  FaultScope();
  ~FaultScope();
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;

  // Adds a fault of this kind for the calls in ops on path, answering `times` calls (-1:
  // every one) after letting `skip` through.
  void add(files::faults::Kind kind, unsigned ops, const std::string& path, int times = -1, int skip = 0);

  // The pauses the retries asked for since the scope began (none was slept).
  const std::vector<std::chrono::milliseconds>& pauses() const { return pauses_; }
  std::chrono::milliseconds waited() const;

 private:
  std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace veko::testing
