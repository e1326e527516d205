#include "zipfile.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "text.h"

namespace veko::zip {

const Error errFormat = Error::make("zip: not a valid zip file");
const Error errAlgorithm = Error::make("zip: unsupported compression algorithm");
const Error errChecksum = Error::make("zip: checksum error");
const Error errSize = Error::make("zip: entry size does not match its data");

namespace {

constexpr uint32_t sigLocal = 0x04034b50, sigCentral = 0x02014b50, sigEnd = 0x06054b50,
                   sigEnd64 = 0x06064b50, sigLocator = 0x07064b50, sigDescriptor = 0x08074b50;
constexpr size_t endLen = 22, centralLen = 46, localLen = 30, locatorLen = 20, end64Len = 56;
// Entries and the directory are streamed through buffers of this size.
constexpr size_t bufSize = 64 * 1024;

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }
uint64_t le64(const unsigned char* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

Error truncated() { return errorf("%w: unexpected end of file", errFormat); }

// Reads exactly n bytes at off; a file that ends first gives a truncated() error. Reads at
// an offset of their own, so that entry readers on several threads share one open file.
Error readAt(files::File& f, uint64_t off, void* out, size_t n) {
  char* p = static_cast<char*>(out);
  while (n > 0) {
    auto r = f.readAt(off, p, n);
    if (r.err) return r.err;
    if (r.value == 0) return truncated();
    p += r.value;
    off += r.value;
    n -= r.value;
  }
  return {};
}

// Sequential reads from a file position onwards through one buffer, so the directory is
// read in large blocks without holding it whole.
class BufferedReader {
 public:
  BufferedReader(files::File& f, uint64_t pos, uint64_t end)
      : f_(f), pos_(pos), end_(end), buf_(new char[bufSize]) {}

  // Exactly n bytes; truncated() when the range ends first.
  Error read(void* out, size_t n) {
    char* p = static_cast<char*>(out);
    while (n > 0) {
      if (at_ == len_) {
        if (pos_ >= end_) return truncated();
        size_t take = static_cast<size_t>(std::min<uint64_t>(bufSize, end_ - pos_));
        if (Error err = readAt(f_, pos_, buf_.get(), take)) return err;
        pos_ += take;
        at_ = 0;
        len_ = take;
      }
      size_t k = std::min(n, len_ - at_);
      std::memcpy(p, buf_.get() + at_, k);
      at_ += k;
      p += k;
      n -= k;
    }
    return {};
  }

  Error readString(std::string& s, size_t n) {
    s.resize(n);
    return read(s.data(), n);
  }

 private:
  files::File& f_;
  uint64_t pos_, end_;
  std::unique_ptr<char[]> buf_;
  size_t at_ = 0, len_ = 0;
};

// Takes the 64-bit values of a zip64 extra field (id 1) for the header fields that hold
// their 32-bit marker, in the order the format lays them out.
Error applyZip64Extra(Entry& e, const std::string& extra, bool needUSize, bool needCSize,
                      bool needOffset) {
  const auto* p = reinterpret_cast<const unsigned char*>(extra.data());
  size_t left = extra.size();
  while (left >= 4) {
    uint16_t tag = le16(p), len = le16(p + 2);
    p += 4;
    left -= 4;
    if (len > left) break;
    if (tag == 0x0001) {
      const unsigned char* f = p;
      size_t flen = len;
      auto take = [&](uint64_t& v) {
        if (flen < 8) return false;
        v = le64(f);
        f += 8;
        flen -= 8;
        return true;
      };
      if (needUSize) {
        if (!take(e.uncompressedSize)) return errFormat;
        needUSize = false;
      }
      if (needCSize) {
        if (!take(e.compressedSize)) return errFormat;
        needCSize = false;
      }
      if (needOffset) {
        if (!take(e.headerOffset)) return errFormat;
        needOffset = false;
      }
    }
    p += len;
    left -= len;
  }
  // An uncompressed size of exactly 0xffffffff can be real in an archive without zip64;
  // the other two markers cannot be honoured without their values.
  if (needCSize || needOffset) return errFormat;
  return {};
}

// One central directory header. Errors on errFormat's chain mean "no further header here".
Error readCentralHeader(BufferedReader& r, Entry& e) {
  unsigned char h[centralLen];
  if (Error err = r.read(h, sizeof h)) return err;
  if (le32(h) != sigCentral) return errFormat;
  e.creatorVersion = le16(h + 4);
  e.flags = le16(h + 8);
  e.method = le16(h + 10);
  e.crc32 = le32(h + 16);
  uint32_t csize = le32(h + 20), usize = le32(h + 24), offset = le32(h + 42);
  e.compressedSize = csize;
  e.uncompressedSize = usize;
  e.headerOffset = offset;
  e.externalAttrs = le32(h + 38);
  std::string extra, comment;
  if (Error err = r.readString(e.name, le16(h + 28))) return err;
  if (Error err = r.readString(extra, le16(h + 30))) return err;
  if (Error err = r.readString(comment, le16(h + 32))) return err;
  return applyZip64Extra(e, extra, usize == UINT32_MAX, csize == UINT32_MAX, offset == UINT32_MAX);
}

struct DirectoryEnd {
  uint64_t records = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  uint64_t at = 0;  // file offset of the (zip64) end record
};

// The offset of the end record's signature in b, scanning from the back; -1 when there is
// none, or when the last one found declares a comment longer than the bytes that follow.
int64_t findEndSignature(const unsigned char* b, size_t n) {
  if (n < endLen) return -1;
  for (size_t i = n - endLen + 1; i-- > 0;) {
    if (le32(b + i) == sigEnd) {
      size_t comment = le16(b + i + endLen - 2);
      if (i + endLen + comment > n) return -1;
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

// The zip64 end record's offset named by the locator just before the end record at
// `endAt`; -1 when there is no usable locator.
Result<int64_t> findZip64End(files::File& f, uint64_t endAt) {
  if (endAt < locatorLen) return {-1, {}};
  unsigned char b[locatorLen];
  if (Error err = readAt(f, endAt - locatorLen, b, sizeof b)) return {-1, err};
  if (le32(b) != sigLocator) return {-1, {}};
  if (le32(b + 4) != 0) return {-1, {}};  // the record must be on the first disk
  uint64_t at = le64(b + 8);
  if (le32(b + 16) != 1) return {-1, {}};  // multi-disk archives are not supported
  // The record lies before its locator; a damaged offset must not reach the file system,
  // which refuses some far positions with an error of its own.
  uint64_t locatorAt = endAt - locatorLen;
  if (at > locatorAt || locatorAt - at < end64Len) return {-1, errFormat};
  return {static_cast<int64_t>(at), {}};
}

Error readZip64End(files::File& f, uint64_t at, DirectoryEnd& d) {
  unsigned char b[end64Len];
  if (Error err = readAt(f, at, b, sizeof b)) return err;
  if (le32(b) != sigEnd64) return errFormat;
  d.records = le64(b + 32);
  d.size = le64(b + 40);
  d.offset = le64(b + 48);
  d.at = at;
  return {};
}

// Finds the end record in the last 1 KiB, then in the last 65 KiB (room for the largest
// comment), and follows it to a zip64 end record when its fields say so.
Result<DirectoryEnd> readDirectoryEnd(files::File& f, uint64_t size) {
  std::vector<unsigned char> buf;
  DirectoryEnd d;
  int64_t p = -1;
  for (uint64_t want : {uint64_t{1024}, uint64_t{65 * 1024}}) {
    uint64_t n = std::min(want, size);
    buf.resize(static_cast<size_t>(n));
    if (Error err = readAt(f, size - n, buf.data(), buf.size())) return {{}, err};
    p = findEndSignature(buf.data(), buf.size());
    if (p >= 0) {
      d.at = size - n + static_cast<uint64_t>(p);
      break;
    }
    if (n == size || want != 1024) return {{}, errFormat};
  }
  const unsigned char* b = buf.data() + p;
  d.records = le16(b + 10);
  d.size = le32(b + 12);
  d.offset = le32(b + 16);
  if (d.records == UINT16_MAX || d.size == UINT32_MAX || d.offset == UINT32_MAX) {
    auto at = findZip64End(f, d.at);
    if (at.err) return {{}, at.err};
    if (at.value >= 0) {
      if (Error err = readZip64End(f, static_cast<uint64_t>(at.value), d)) return {{}, err};
    }
  }
  return {d, {}};
}

// The central directory from `at` onwards; header offsets are made absolute with `base`.
Result<std::vector<Entry>> readDirectory(files::File& f, uint64_t size, uint64_t at,
                                         uint64_t base, uint64_t records) {
  // Every record takes at least a fixed header; more cannot fit in the file.
  if (records > size / centralLen) return {{}, errFormat};
  std::vector<Entry> entries;
  BufferedReader r(f, at, size);
  Error stop;
  for (;;) {
    Entry e;
    stop = readCentralHeader(r, e);
    if (stop) break;
    e.headerOffset += base;
    entries.push_back(std::move(e));
  }
  if (!stop.is(errFormat)) return {{}, stop};
  // The record count of the classic end record wraps at 65536; the headers that were read
  // are the truth as long as the count agrees modulo that.
  if (static_cast<uint16_t>(entries.size()) != static_cast<uint16_t>(records)) return {{}, stop};
  return {std::move(entries), {}};
}

// True when a central directory header starts at `at`.
bool centralHeaderAt(files::File& f, uint64_t size, uint64_t at) {
  BufferedReader r(f, at, size);
  Entry e;
  return !readCentralHeader(r, e);
}

}  // namespace

bool Entry::isDir() const {
  if (!name.empty() && name.back() == '/') return true;
  switch (creatorSystem()) {
    case creatorUnix:
    case creatorMacOSX:
      return ((externalAttrs >> 16) & 0xF000) == 0x4000;
    case creatorFAT:
    case creatorNTFS:
    case creatorVFAT:
      return (externalAttrs & 0x10) != 0;
    default:
      return false;
  }
}

bool Entry::isSymlink() const {
  uint8_t sys = creatorSystem();
  return (sys == creatorUnix || sys == creatorMacOSX) && ((externalAttrs >> 16) & 0xF000) == 0xA000;
}

Result<Archive> Archive::open(const std::string& path) {
  auto f = files::File::open(path, files::File::Mode::read);
  if (f.err) return {{}, f.err};
  auto file = std::make_shared<files::File>(std::move(f.value));
  auto size = file->size();
  if (size.err) return {{}, size.err};
  auto end = readDirectoryEnd(*file, size.value);
  if (end.err) return {{}, end.err};
  const DirectoryEnd& d = end.value;
  // Writers that prefix an archive (self-extractors) leave its offsets relative to the
  // archive's own start; the gap between where the directory is and where it is said to be
  // gives that start.
  if (d.size > d.at || d.offset > d.at - d.size) return {{}, errFormat};
  uint64_t base = d.at - d.size - d.offset;
  uint64_t dirAt = base + d.offset;
  if (dirAt >= size.value) return {{}, errFormat};
  // Some writers record a wrong directory size, which shifts the computed start; a
  // directory found where the offsets say without any shift wins.
  if (base > 0 && centralHeaderAt(*file, size.value, d.offset)) {
    base = 0;
    dirAt = d.offset;
  }
  auto entries = readDirectory(*file, size.value, dirAt, base, d.records);
  if (entries.err) return {{}, entries.err};
  Archive a;
  a.file_ = std::move(file);
  a.size_ = size.value;
  a.entries_ = std::move(entries.value);
  return {std::move(a), {}};
}

Result<EntryReader> Archive::openEntry(const Entry& e) const {
  if (!file_) return {{}, Error::make("zip: archive is closed")};
  if (e.method != methodStored && e.method != methodDeflated)
    return {{}, errorf("%w %d", errAlgorithm, e.method)};
  unsigned char h[localLen];
  if (e.headerOffset > size_ || size_ - e.headerOffset < localLen) return {{}, truncated()};
  if (Error err = readAt(*file_, e.headerOffset, h, sizeof h)) return {{}, err};
  if (le32(h) != sigLocal) return {{}, errFormat};
  uint64_t dataAt = e.headerOffset + localLen + le16(h + 26) + le16(h + 28);
  if (dataAt > size_ || e.compressedSize > size_ - dataAt) return {{}, truncated()};

  EntryReader r;
  r.file_ = file_;
  r.entry_ = e;
  r.pos_ = dataAt;
  r.remaining_ = e.compressedSize;
  r.crc_ = static_cast<uint32_t>(::crc32(0, nullptr, 0));
  if (e.method == methodDeflated) {
    r.z_.reset(new z_stream{});
    // Negative window bits: raw deflate data without a zlib header, as zip stores it.
    if (inflateInit2(r.z_.get(), -MAX_WBITS) != Z_OK) {
      r.z_.reset();
      return {{}, Error::make("zip: cannot start inflating")};
    }
    r.in_.reset(new char[bufSize]);
  }
  return {std::move(r), {}};
}

void EntryReader::ZDeleter::operator()(z_stream_s* z) const {
  inflateEnd(z);
  delete z;
}

EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

Result<size_t> EntryReader::read(char* buf, size_t n) {
  if (err_) return {0, err_};
  if (done_ || n == 0) return {0, {}};
  // zlib counts in 32-bit units; a shorter read is still a valid answer.
  n = std::min<size_t>(n, UINT32_MAX);
  Result<size_t> got;
  if (z_) {
    got = readInflated(buf, n);
  } else {
    size_t take = static_cast<size_t>(std::min<uint64_t>(n, remaining_));
    if (take > 0) {
      got.err = readAt(*file_, pos_, buf, take);
      got.value = take;
      pos_ += take;
      remaining_ -= take;
    }
  }
  if (got.err) {
    err_ = got.err;
    return {0, err_};
  }
  if (got.value == 0) {
    err_ = finish();
    done_ = !err_;
    return {0, err_};
  }
  produced_ += got.value;
  if (produced_ > entry_.uncompressedSize) {
    err_ = errSize;
    return {0, err_};
  }
  crc_ = static_cast<uint32_t>(::crc32(crc_, reinterpret_cast<const Bytef*>(buf),
                                       static_cast<uInt>(got.value)));
  return got;
}

Result<size_t> EntryReader::fill() {
  size_t take = static_cast<size_t>(std::min<uint64_t>(bufSize, remaining_));
  if (Error err = readAt(*file_, pos_, in_.get(), take)) return {0, err};
  pos_ += take;
  remaining_ -= take;
  z_->next_in = reinterpret_cast<Bytef*>(in_.get());
  z_->avail_in = static_cast<uInt>(take);
  return {take, {}};
}

Result<size_t> EntryReader::readInflated(char* buf, size_t n) {
  uInt want = static_cast<uInt>(n);
  z_->next_out = reinterpret_cast<Bytef*>(buf);
  z_->avail_out = want;
  while (z_->avail_out == want && !streamEnded_) {
    if (z_->avail_in == 0 && remaining_ > 0) {
      auto f = fill();
      if (f.err) return {0, f.err};
    }
    int rc = inflate(z_.get(), Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      // Bytes after the end of the deflate stream are not data; they are left unread.
      streamEnded_ = true;
    } else if (rc == Z_BUF_ERROR && z_->avail_in == 0 && remaining_ == 0) {
      return {0, truncated()};
    } else if (rc != Z_OK) {
      return {0, errorf("%w: %s", errFormat, z_->msg ? z_->msg : "bad deflate data")};
    }
  }
  return {want - z_->avail_out, {}};
}

Error EntryReader::finish() {
  if (produced_ != entry_.uncompressedSize) return errSize;
  if (entry_.hasDataDescriptor()) {
    // The descriptor follows the data, with or without its optional signature; its sizes
    // repeat the directory's and are not needed, its CRC-32 must agree with the directory.
    uint64_t at = pos_ + remaining_;
    unsigned char b[8];
    if (Error err = readAt(*file_, at, b, 4)) return err;
    uint32_t crc = le32(b);
    if (crc == sigDescriptor) {
      if (Error err = readAt(*file_, at + 4, b + 4, 4)) return err;
      crc = le32(b + 4);
    }
    if (crc != entry_.crc32) return errChecksum;
  }
  if (crc_ != entry_.crc32) return errChecksum;
  return {};
}

}  // namespace veko::zip
