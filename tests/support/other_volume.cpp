/*
 * Finds out by experiment whether the shared-memory folder is on another file system, and keeps a
 * scratch folder there only if a rename out of it fails.
 */
#include "support/other_volume.h"

#include "files.h"
#include "paths.h"

namespace veko::testing {

OtherVolume::OtherVolume(const TempDir& near) {
#ifdef _WIN32
  const std::string shm = "Z:\\dev\\shm";
#else
  const std::string shm = "/dev/shm";
#endif
  if (!paths::dirExists(shm)) return;
  std::string dir = paths::join({shm, "veko-other-volume-" + paths::lastElement(near.path())});
  std::string probe = paths::join({dir, "probe"});
  if (files::mkdirAll(probe)) return;
  // A returned error converts to true, so this branch is the rename that worked.
  if (!files::rename(probe, near / "probe")) {
    // One file system after all: no use for the test.
    files::removeAll(near / "probe");
    files::removeAll(dir);
    return;
  }
  files::removeAll(probe);
  path_ = dir;
}

OtherVolume::~OtherVolume() {
  if (!path_.empty()) files::removeAll(path_);
}

}  // namespace veko::testing
