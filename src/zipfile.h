// Reading zip archives in place: the central directory (zip64 included) and streams of
// stored or deflated entry data, checked against their CRC-32 and sizes. Nothing is held
// in memory beyond the directory and one fixed-size buffer per open entry stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "files.h"

struct z_stream_s;

namespace veko::zip {

// Failures recognised by identity with Error::is.
extern const Error errFormat;     // not a zip archive, or a damaged directory or header
extern const Error errAlgorithm;  // a compression method other than stored or deflated
extern const Error errChecksum;   // entry data does not match its CRC-32
extern const Error errSize;       // entry data is shorter or longer than recorded

// The systems a zip writer records in the high byte of "version made by".
inline constexpr uint8_t creatorFAT = 0, creatorUnix = 3, creatorNTFS = 11, creatorVFAT = 14,
                         creatorMacOSX = 19;

// One central directory record.
struct Entry {
  std::string name;  // the stored name bytes, unchanged
  uint16_t creatorVersion = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint64_t headerOffset = 0;  // of the local header, from the start of the file
  uint32_t externalAttrs = 0;

  uint8_t creatorSystem() const { return static_cast<uint8_t>(creatorVersion >> 8); }
  // True when sizes and CRC-32 are repeated in a data descriptor after the data.
  bool hasDataDescriptor() const { return (flags & 0x8) != 0; }
  // True when the name ends in "/" or the attributes carry the folder bit of the system
  // that made the entry.
  bool isDir() const;
  // True when a Unix-like writer marked the entry as a symbolic link; its data is the link text.
  bool isSymlink() const;
};

inline constexpr uint16_t methodStored = 0, methodDeflated = 8;

// The data of one entry, decompressed. Reading to the end checks the size and CRC-32 (and
// the data descriptor's CRC-32 when the entry has one); a mismatch is a read error.
// Not shared between threads; any number may be open on one archive, on any threads.
class EntryReader {
 public:
  // A reader of no data, standing in until Archive::openEntry hands out a real one.
  EntryReader() = default;
  EntryReader(EntryReader&&) noexcept;
  EntryReader& operator=(EntryReader&&) noexcept;
  ~EntryReader();

  // Up to n bytes of data; 0 only at the checked end. After an error, every further read
  // returns the same error.
  Result<size_t> read(char* buf, size_t n);

 private:
  friend class Archive;
  struct ZDeleter {
    void operator()(z_stream_s* z) const;
  };
  Result<size_t> fill();
  Result<size_t> readInflated(char* buf, size_t n);
  Error finish();

  std::shared_ptr<files::File> file_;
  Entry entry_;
  uint64_t pos_ = 0;        // file offset of the next compressed byte
  uint64_t remaining_ = 0;  // compressed bytes not yet taken from the file
  uint64_t produced_ = 0;
  uint32_t crc_ = 0;
  std::unique_ptr<z_stream_s, ZDeleter> z_;
  std::unique_ptr<char[]> in_;
  bool streamEnded_ = false;
  bool done_ = false;
  Error err_;
};

// An open archive. Entries are listed in central directory order. Several threads may
// open and read entries at once; close() and moving the archive must not run beside them.
class Archive {
 public:
  // Opens the file and reads its central directory. Fails with an error on errFormat's chain
  // when the file is not a readable archive, or with the file system's error.
  static Result<Archive> open(const std::string& path);

  const std::vector<Entry>& entries() const { return entries_; }
  // Starts reading one entry's data. Fails with errAlgorithm for methods other than stored
  // and deflated, and with errFormat when the local header is damaged.
  Result<EntryReader> openEntry(const Entry& e) const;
  // Closes the file; open entry readers keep it open until they are gone.
  void close() { file_.reset(); }

 private:
  std::shared_ptr<files::File> file_;
  uint64_t size_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace veko::zip
