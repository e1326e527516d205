/*
 * Assembles archives by appending little-endian fields to strings, and gives tests compressible or
 * random input and a listing to compare with. One pass over the items fills two buffers side by
 * side: local headers with their data, and the central directory pointing back into them. These
 * are joined, the end records follow, and prefix and trailing bytes go around the result last.
 */
#include "support/zip_writer.h"

#include <zlib.h>

#include <algorithm>
#include <random>

#include "files.h"

namespace veko::testing {
namespace {

// Bits above the low 16 are dropped; 0x0102 is appended as 02 01.
void put16(std::string& o, uint32_t v) {
  o.push_back(static_cast<char>(v & 0xff));
  o.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& o, uint32_t v) {
  put16(o, v & 0xffff);
  put16(o, v >> 16);
}
void put64(std::string& o, uint64_t v) {
  put32(o, static_cast<uint32_t>(v));
  put32(o, static_cast<uint32_t>(v >> 32));
}

}  // namespace

std::string deflateRaw(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return {};
  // deflateBound gives the worst-case size, so one Z_FINISH call can end the stream without a loop
  // for more output; total_out then trims the string.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END ? out : std::string();
}

std::string makeZip(const std::vector<ZipItem>& items, const ZipLayout& layout) {
  std::string body, dir;
  for (const ZipItem& it : items) {
    std::string stored = it.method == 8 && !it.rawData ? deflateRaw(it.data) : it.data;
    // Taken before compression. With rawData and method 8 it covers the bytes as given, so CRC and
    // size describe those unless crcXor and sizeDelta change them.
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(it.data.data()), static_cast<uInt>(it.data.size())));
    crc ^= it.crcXor;
    uint64_t usize = static_cast<uint64_t>(static_cast<int64_t>(it.data.size()) + it.sizeDelta);
    uint64_t csize = stored.size();
    // Read before the local header is appended, because this is where the item starts;
    // layout.prefix is not counted.
    uint64_t offset = body.size();
    uint16_t flags = (it.descriptor ? 0x8 : 0) | 0x800;

    std::string localExtra;
    if (it.zip64) {
      put16(localExtra, 1);
      put16(localExtra, 16);
      // The zip64 field puts the uncompressed size first, the reverse of the fixed header fields.
      put64(localExtra, it.descriptor ? 0 : usize);
      put64(localExtra, it.descriptor ? 0 : csize);
    }
    put32(body, 0x04034b50);
    put16(body, it.zip64 ? 45 : 20);
    put16(body, flags);
    put16(body, it.method);
    put32(body, 0);  // time and date
    put32(body, it.descriptor ? 0 : crc);
    // The zip64 marker takes precedence over the descriptor's zero; with both set, the zeros are
    // in the extra field.
    put32(body, it.zip64 ? 0xffffffff : it.descriptor ? 0 : static_cast<uint32_t>(csize));
    put32(body, it.zip64 ? 0xffffffff : it.descriptor ? 0 : static_cast<uint32_t>(usize));
    put16(body, static_cast<uint32_t>(it.name.size()));
    put16(body, static_cast<uint32_t>(localExtra.size()));
    body += it.name + localExtra + stored;
    if (it.descriptor) {
      if (it.descriptorSignature) put32(body, 0x08074b50);
      put32(body, crc ^ it.descriptorCrcXor);
      if (it.zip64) {
        put64(body, csize);
        put64(body, usize);
      } else {
        put32(body, static_cast<uint32_t>(csize));
        put32(body, static_cast<uint32_t>(usize));
      }
    }

    std::string extra;
    if (it.zip64) {
      put16(extra, 1);
      put16(extra, 24);
      put64(extra, usize);
      put64(extra, csize);
      put64(extra, offset);
    }
    put32(dir, 0x02014b50);
    put16(dir, it.creatorVersion);
    put16(dir, it.zip64 ? 45 : 20);
    put16(dir, flags);
    put16(dir, it.method);
    put32(dir, 0);
    // CRC and sizes are recorded here even when a descriptor left zeros in the local header.
    put32(dir, crc);
    put32(dir, it.zip64 ? 0xffffffff : static_cast<uint32_t>(csize));
    put32(dir, it.zip64 ? 0xffffffff : static_cast<uint32_t>(usize));
    put16(dir, static_cast<uint32_t>(it.name.size()));
    put16(dir, static_cast<uint32_t>(extra.size()));
    put16(dir, 0);  // comment
    put16(dir, 0);  // disk
    put16(dir, 0);  // internal attributes
    put32(dir, it.externalAttrs);
    put32(dir, it.zip64 ? 0xffffffff : static_cast<uint32_t>(offset));
    dir += it.name + extra;
  }

  std::string out = body + dir;
  uint64_t dirOffset = body.size();
  if (layout.zip64End) {
    uint64_t recordAt = out.size();
    put32(out, 0x06064b50);
    // Counts the bytes after this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, items.size());
    put64(out, items.size());
    put64(out, dir.size());
    put64(out, dirOffset);
    put32(out, 0x07064b50);
    put32(out, 0);
    // Unlike dirOffset, this position includes the prefix: with a 10-byte prefix, 100 bytes of
    // body and 50 of directory it is 160, while dirOffset stays 100.
    put64(out, recordAt + layout.prefix.size());
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, layout.zip64End ? 0xffff : static_cast<uint32_t>(items.size()));
  put16(out, layout.zip64End ? 0xffff : static_cast<uint32_t>(items.size()));
  put32(out, layout.zip64End ? 0xffffffff : static_cast<uint32_t>(dir.size()));
  put32(out, layout.zip64End ? 0xffffffff : static_cast<uint32_t>(dirOffset));
  put16(out, static_cast<uint32_t>(layout.comment.size()));
  out += layout.comment;
  return layout.prefix + out + layout.trailing;
}

std::string noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  // The C++ standard fixes the sequence of mt19937, so a seed gives the same bytes on every
  // platform.
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

std::vector<std::string> treeOf(const std::string& dir) {
  std::vector<std::string> out;
  files::walk(dir, [&](const std::string& path, const files::Info& info, const Error& err) {
    // Skips dir itself and entries reported with an error, and walks on. dir must have no trailing
    // separator, since one more character is cut: "out" and "out/a/b" give "a/b".
    if (err || path.size() <= dir.size()) return files::WalkAction::next;
    std::string rel = path.substr(dir.size() + 1);
    std::replace(rel.begin(), rel.end(), '\\', '/');
    out.push_back(info.isDir ? rel + "/" : rel);
    return files::WalkAction::next;
  });
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace veko::testing
