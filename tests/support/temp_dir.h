// A fresh folder for one test, removed with everything in it when the test ends.
#pragma once

#include <string>

namespace veko::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder as a path text of this platform (C:\... under Windows, /tmp/... on the host).
  const std::string& path() const { return path_; }
  // path() joined with a relative name ("a\\b" or "a/b").
  std::string operator/(const std::string& rel) const;

 private:
  std::string path_;
};

// Writes a file (and its folders) with the given bytes; fails the test on error.
void writeTestFile(const std::string& path, const std::string& data);
// The file's bytes, or "<missing>" when it cannot be read.
std::string readTestFile(const std::string& path);

}  // namespace veko::testing
