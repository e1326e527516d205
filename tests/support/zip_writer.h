// Builds small zip archives in memory for tests, including deliberately damaged ones, and
// lists what an extraction left on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veko::testing {

struct ZipItem {
  std::string name;
  std::string data;
  uint16_t method = 0;  // 0 stored, 8 deflated; any other number is recorded over stored bytes
  bool descriptor = false;           // CRC-32 and sizes after the data (flag bit 3)
  bool descriptorSignature = true;   // the optional PK\7\8 in front of the descriptor
  bool zip64 = false;                // sizes and offset only in a zip64 extra field
  uint16_t creatorVersion = 20;      // "version made by"; the high byte is the system
  uint32_t externalAttrs = 0;
  uint32_t crcXor = 0;               // spoils the CRC-32 everywhere it is recorded
  uint32_t descriptorCrcXor = 0;     // spoils only the descriptor's CRC-32
  int64_t sizeDelta = 0;             // added to the recorded uncompressed size everywhere
  bool rawData = false;              // data is written as given, even for method 8
};

struct ZipLayout {
  std::string prefix;    // bytes before the archive; its offsets stay relative to its own start
  std::string comment;
  std::string trailing;  // bytes after the end record
  bool zip64End = false;  // zip64 end record and locator; the classic fields hold their markers
};

// The archive's bytes.
std::string makeZip(const std::vector<ZipItem>& items, const ZipLayout& layout = {});

// Raw deflate data (no zlib header) of `data`; empty if zlib fails.
std::string deflateRaw(const std::string& data);

// n bytes that do not compress, the same for the same seed.
std::string noise(size_t n, unsigned seed);

// Everything below dir as sorted relative paths with "/" separators, folders ending in "/";
// empty when dir is missing.
std::vector<std::string> treeOf(const std::string& dir);

}  // namespace veko::testing
