// A lock shared by every process of the machine under one name, held until it is released or
// the process ends (a killed process lets go of it too). One implementation per platform: a
// named mutex in the machine's namespace on Windows (open to this user, elevated or not, and to
// SYSTEM), an exclusive lock on a file in the temporary folder elsewhere.
#pragma once

#include <functional>
#include <utility>
#include <string>

#include "error.h"

namespace veko::sys {

// A lock this process holds, or none. Moving hands it on; destruction releases it.
class ProcessLock {
 public:
  ProcessLock() = default;
  explicit ProcessLock(std::function<void()> release) : release_(std::move(release)) {}
  ProcessLock(ProcessLock&& o) noexcept : release_(std::exchange(o.release_, nullptr)) {}
  ProcessLock& operator=(ProcessLock&& o) noexcept {
    if (this != &o) {
      if (release_) release_();
      release_ = std::exchange(o.release_, nullptr);
    }
    return *this;
  }
  ProcessLock(const ProcessLock&) = delete;
  ProcessLock& operator=(const ProcessLock&) = delete;
  ~ProcessLock() {
    if (release_) release_();
  }

  bool held() const { return bool(release_); }

 private:
  std::function<void()> release_;
};

// Takes the lock called name (ASCII letters, digits and "-") without waiting. A lock that
// is not held, with no error, means that another process holds it; an error means that
// the lock could not be made at all.
Result<ProcessLock> tryProcessLock(const std::string& name);

}  // namespace veko::sys
