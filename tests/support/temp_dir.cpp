#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "files.h"
#include "paths.h"
#include "text.h"

namespace veko::testing {

TempDir::TempDir() {
  static std::atomic<int> counter{0};
  auto base = std::filesystem::temp_directory_path();
  std::filesystem::create_directories(base);
  // Test programs run side by side, and a clock's tick can be as coarse as milliseconds:
  // the folder is made new (create_directory answers false for one that is there), never
  // shared with another program's test, which would empty it under this one.
  std::filesystem::path dir;
  do {
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    dir = base / ("veko-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
  } while (!std::filesystem::create_directory(dir));
#ifdef _WIN32
  std::wstring w = dir.wstring();
  path_ = veko::fromUtf16(std::u16string(w.begin(), w.end()));
#else
  path_ = dir.string();
#endif
}

TempDir::~TempDir() { files::removeAll(path_); }

std::string TempDir::operator/(const std::string& rel) const {
  std::string r = rel;
#ifdef _WIN32
  for (char& c : r)
    if (c == '/') c = '\\';
  return path_ + "\\" + r;
#else
  for (char& c : r)
    if (c == '\\') c = '/';
  return path_ + "/" + r;
#endif
}

void writeTestFile(const std::string& path, const std::string& data) {
  ASSERT_FALSE(files::mkdirAll(paths::parent(path)));
  ASSERT_FALSE(files::writeFile(path, data)) << path;
}

std::string readTestFile(const std::string& path) {
  auto r = files::readFile(path);
  return r.err ? "<missing>" : r.value;
}

}  // namespace veko::testing
