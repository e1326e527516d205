// A scratch folder on another file system than a test's temporary folder, where a rename
// from one to the other fails as it does between two drives: /dev/shm (a tmpfs) on the
// host, the same folder as Z:\dev\shm under Wine.
#pragma once

#include <string>

#include "support/temp_dir.h"

namespace veko::testing {

class OtherVolume {
 public:
  // Creates the scratch folder when /dev/shm exists and a probe rename from there into
  // `near` really fails; otherwise path() stays empty and the test should skip.
  explicit OtherVolume(const TempDir& near);
  // Removes the scratch folder with everything in it.
  ~OtherVolume();
  OtherVolume(const OtherVolume&) = delete;
  OtherVolume& operator=(const OtherVolume&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace veko::testing
