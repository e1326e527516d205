// Shared pieces of the fuzz targets: the check that turns a broken invariant into a crash
// libFuzzer reports, input splitting, a private scratch folder and the development key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veko::fuzz {

// Prints what failed and aborts, so libFuzzer keeps the input as a crash.
[[noreturn]] void fail(const char* file, int line, const char* cond, const std::string& detail);

#define FUZZ_CHECK(cond, detail)                                           \
  do {                                                                     \
    if (!(cond)) ::veko::fuzz::fail(__FILE__, __LINE__, #cond, (detail)); \
  } while (0)

inline std::string_view bytes(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each NUL byte into at most `parts` pieces (the last keeps any further
// NULs); fewer pieces when the input has fewer NULs.
std::vector<std::string> split(std::string_view in, size_t parts);

// True when s is well-formed UTF-8 (shortest forms, no surrogates).
bool validUtf8(std::string_view s);

// A folder of this process's own below the system's temporary folder, created on first use
// and removed with everything in it when the process ends. A path text of the host.
const std::string& scratchDir();

// The 32-byte private seed of the development key in tests/fixtures.
const std::string& devSeed();
// Its 32-byte public key.
const std::string& devPublicKey();

}  // namespace veko::fuzz
