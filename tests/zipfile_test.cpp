/*
 * Builds small archives in memory with makeZip, sometimes patches single bytes, writes them to a
 * temporary file and reads them back through zip::Archive. The tests follow the three stages of
 * reading: open finds and checks the directory, openEntry checks one entry's header and method,
 * and read delivers the data and reports damage to it. Each kind of fault is expected at its own
 * stage, so many tests first assert that the earlier stages succeed. The last test needs no
 * archive and fills in entries by hand.
 */
#include "zipfile.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/temp_dir.h"
#include "support/zip_writer.h"

// The tables name only the fields that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace veko {
namespace {

using testing::deflateRaw;
using testing::makeZip;
using testing::noise;
using testing::TempDir;
using testing::ZipItem;
using testing::ZipLayout;

// The whole data of an entry, read in pieces of `chunk` bytes.
Result<std::string> readAll(const zip::Archive& a, const zip::Entry& e, size_t chunk = 7) {
  auto r = a.openEntry(e);
  if (r.err) return {{}, r.err};
  std::string out;
  std::string buf(chunk, '\0');
  // A read of zero bytes is the only clean end; on an error the bytes gathered so far are returned
  // beside it. chunk must not be 0, since an empty request could not be told from the end of the
  // data.
  for (;;) {
    auto n = r.value.read(buf.data(), buf.size());
    if (n.err) return {out, n.err};
    if (n.value == 0) return {out, {}};
    out.append(buf, 0, n.value);
  }
}

Result<zip::Archive> openBytes(const TempDir& dir, const std::string& bytes) {
  std::string path = dir / "a.zip";
  testing::writeTestFile(path, bytes);
  return zip::Archive::open(path);
}

struct RoundTrip {
  const char* what;
  ZipItem item;
};

TEST(ZipFile, ReadsEntriesBackAsWritten) {
  std::string text = "The quick brown fox jumps over the lazy dog.\n";
  // This comes to 512,045 bytes, and the text at its very end shows up a reader that loses the
  // tail.
  std::string big = noise(200 * 1024, 1) + std::string(300 * 1024, 'x') + text;
  const RoundTrip cases[] = {
      {"stored", {.name = "a.txt", .data = text, .method = 0}},
      {"deflated", {.name = "b.txt", .data = text, .method = 8}},
      {"empty stored", {.name = "empty", .data = "", .method = 0}},
      {"empty deflated", {.name = "empty2", .data = "", .method = 8}},
      {"descriptor with signature", {.name = "c", .data = text, .method = 8, .descriptor = true}},
      {"descriptor without signature",
       {.name = "d", .data = text, .method = 0, .descriptor = true, .descriptorSignature = false}},
      {"zip64 extra", {.name = "e", .data = text, .method = 8, .zip64 = true}},
      {"zip64 with descriptor",
       {.name = "f", .data = text, .method = 0, .descriptor = true, .zip64 = true}},
      {"larger than the buffers, deflated", {.name = "g", .data = big, .method = 8}},
      {"larger than the buffers, stored", {.name = "h", .data = big, .method = 0}},
      {"name bytes kept", {.name = "dir\\\xe4\xb8\x96\xff", .data = text, .method = 0}},
  };
  std::vector<ZipItem> items;
  for (const auto& c : cases) items.push_back(c.item);
  TempDir dir;
  auto a = openBytes(dir, makeZip(items));
  ASSERT_FALSE(a.err) << a.err.message();
  ASSERT_EQ(a.value.entries().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].what);
    const zip::Entry& e = a.value.entries()[i];
    EXPECT_EQ(e.name, cases[i].item.name);
    EXPECT_EQ(e.method, cases[i].item.method);
    EXPECT_EQ(e.uncompressedSize, cases[i].item.data.size());
    EXPECT_EQ(e.hasDataDescriptor(), cases[i].item.descriptor);
    for (size_t chunk : {size_t{1}, size_t{4096}, size_t{1 << 20}}) {
      // Bytewise reading of the two big entries would take over half a million calls each, so only
      // the other two chunk sizes cover them. The largest, 1,048,576 bytes, exceeds every entry
      // here.
      if (chunk == 1 && e.uncompressedSize > 4096) continue;
      auto data = readAll(a.value, e, chunk);
      ASSERT_FALSE(data.err) << data.err.message();
      // A plain truth check, since printing both strings on a mismatch could put a megabyte into
      // the failure report.
      EXPECT_TRUE(data.value == cases[i].item.data) << "chunk " << chunk;
    }
  }
}

// Damage to an entry's data must not stop open or openEntry, which are both asserted to succeed;
// read is what reports it, with the error named in the case.
TEST(ZipFile, DamagedDataIsAReadError) {
  std::string text = "some text that is long enough to deflate well, some text.\n";
  std::string deflated = deflateRaw(text);
  struct Case {
    const char* what;
    ZipItem item;
    const Error& want;
  };
  const Case cases[] = {
      {"stored, wrong CRC", {.data = text, .method = 0, .crcXor = 1}, zip::errChecksum},
      {"deflated, wrong CRC", {.data = text, .method = 8, .crcXor = 0x100}, zip::errChecksum},
      {"descriptor and directory both wrong",
       {.data = text, .method = 0, .descriptor = true, .crcXor = 1}, zip::errChecksum},
      {"only the descriptor wrong",
       {.data = text, .method = 8, .descriptor = true, .descriptorCrcXor = 1}, zip::errChecksum},
      {"descriptor without signature wrong",
       {.data = text, .method = 0, .descriptor = true, .descriptorSignature = false,
        .descriptorCrcXor = 4}, zip::errChecksum},
      {"recorded size one too large, stored", {.data = text, .method = 0, .sizeDelta = 1}, zip::errSize},
      {"recorded size one too small, stored", {.data = text, .method = 0, .sizeDelta = -1}, zip::errSize},
      {"recorded size one too large, deflated", {.data = text, .method = 8, .sizeDelta = 1}, zip::errSize},
      {"recorded size one too small, deflated", {.data = text, .method = 8, .sizeDelta = -1}, zip::errSize},
      {"not deflate data", {.data = "\xff\xff\xff\xff", .method = 8, .rawData = true}, zip::errFormat},
      {"deflate data cut short",
       {.data = deflated.substr(0, deflated.size() / 2), .method = 8, .rawData = true}, zip::errFormat},
      {"no deflate data at all", {.data = "", .method = 8, .rawData = true}, zip::errFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZipItem item = c.item;
    item.name = "x";
    TempDir dir;
    auto a = openBytes(dir, makeZip({item}));
    ASSERT_FALSE(a.err) << a.err.message();
    auto r = a.value.openEntry(a.value.entries()[0]);
    ASSERT_FALSE(r.err) << r.err.message();
    char buf[16];
    Result<size_t> n;
    uint64_t handedOut = 0;
    // The loop ends on an error or on a read of nothing, and the assertion after it accepts only
    // the error. Bytes delivered together with a failure are counted too.
    do {
      n = r.value.read(buf, sizeof buf);
      handedOut += n.value;
    } while (!n.err && n.value > 0);
    ASSERT_TRUE(n.err);
    // Data beyond the recorded size is never handed out, however much the archive holds.
    EXPECT_LE(handedOut, a.value.entries()[0].uncompressedSize);
    EXPECT_TRUE(n.err.is(c.want)) << n.err.message();
    // The failure sticks: a caller that reads on never sees a clean end.
    auto again = r.value.read(buf, sizeof buf);
    EXPECT_TRUE(again.err.is(c.want));
  }
}

TEST(ZipFile, UnsupportedMethodFailsWhenOpened) {
  TempDir dir;
  auto a = openBytes(dir, makeZip({{.name = "x", .data = "abc", .method = 12}}));
  ASSERT_FALSE(a.err) << a.err.message();
  auto r = a.value.openEntry(a.value.entries()[0]);
  EXPECT_TRUE(r.err.is(zip::errAlgorithm)) << r.err.message();
  EXPECT_EQ(r.err.message(), "zip: unsupported compression algorithm 12");
}

// The data is read as well as the directory, because a misjudged prefix could leave the directory
// readable yet send openEntry to the wrong offset.
TEST(ZipFile, FindsTheDirectoryAroundExtraBytes) {
  std::vector<ZipItem> items = {{.name = "one", .data = "1", .method = 0},
                                {.name = "two", .data = "22", .method = 8}};
  struct Case {
    const char* what;
    ZipLayout layout;
  };
  // The recorded offsets do not count the 17-byte script prefix, so an entry recorded at 0 starts
  // at byte 17. 65535 is the most that the 16-bit comment length can hold. The comment PK\x05\x06
  // repeats the end record's signature, so a search from the back meets a false one first.
  const Case cases[] = {
      {"plain", {}},
      {"comment", {.comment = "an archive comment"}},
      {"longest comment", {.comment = std::string(65535, 'c')}},
      {"junk after the end record", {.comment = "c", .trailing = "some nonsense\n"}},
      {"prefix with offsets relative to the archive", {.prefix = "#!/bin/sh\nexit 0\n"}},
      {"prefix, comment and junk", {.prefix = "PK", .comment = "PK\x05\x06", .trailing = "x"}},
      {"zip64 end record", {.zip64End = true}},
      {"zip64 end record after a prefix", {.prefix = "prefix", .zip64End = true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto a = openBytes(dir, makeZip(items, c.layout));
    ASSERT_FALSE(a.err) << a.err.message();
    ASSERT_EQ(a.value.entries().size(), 2u);
    EXPECT_EQ(readAll(a.value, a.value.entries()[0]).value, "1");
    EXPECT_EQ(readAll(a.value, a.value.entries()[1]).value, "22");
  }
}

TEST(ZipFile, WrongDirectorySizeFallsBackToOffsetsFromTheStart) {
  // A directory size recorded too small makes the archive look prefixed; the directory
  // found where its offset points without any prefix is the one to read.
  std::string bytes = makeZip({{.name = "one", .data = "1"}, {.name = "two", .data = "22"}},
                              {.comment = "c"});
  // The end record has 22 bytes and the comment one, so the record starts 23 bytes before the end
  // and this is its byte 12, the low byte of the directory size. Taking 16 off suggests a 16-byte
  // prefix that does not exist.
  bytes[bytes.size() - 11] -= 16;
  TempDir dir;
  auto a = openBytes(dir, bytes);
  ASSERT_FALSE(a.err) << a.err.message();
  ASSERT_EQ(a.value.entries().size(), 2u);
  EXPECT_EQ(readAll(a.value, a.value.entries()[0]).value, "1");
  EXPECT_EQ(readAll(a.value, a.value.entries()[1]).value, "22");
}

// The bad archives are well-formed ones with a small change. Most positions count back from the
// end, where the 22-byte end record stands when there is no comment.
TEST(ZipFile, RefusesWhatIsNotAnArchive) {
  std::string good = makeZip({{.name = "x", .data = "abc"}});
  std::string spoiledEnd = good;
  spoiledEnd[spoiledEnd.size() - 22] = 'K';
  std::string cutComment = makeZip({{.name = "x", .data = "abc"}}, {.comment = "hello"});
  // The end record still announces five comment bytes, but only four are left.
  cutComment.resize(cutComment.size() - 1);
  // The last end record's comment is cut; a reader that looked past it would find a
  // complete end record just before it.
  std::string hiddenEnd = good + good.substr(good.size() - 22);
  // Byte 20 of the appended record, the low byte of its comment length: one byte is announced and
  // none follows.
  hiddenEnd[hiddenEnd.size() - 2] = 1;
  std::string badCount = good;
  // Byte 10 of the end record, the low byte of the total entry count.
  badCount[badCount.size() - 12] = 2;  // two records said, one there
  std::string dirOutside = good;
  // Byte 17 of the end record is the second byte of the directory offset, so 0x40 there makes the
  // offset at least 16384.
  dirOutside[dirOutside.size() - 5] = 0x40;  // directory offset far beyond the file
  std::string zip64NoRecord = makeZip({{.name = "x", .data = "abc"}}, {.zip64End = true});
  // Counted back from the end: 22 bytes of end record, 20 of locator and 56 of zip64 end record.
  // The X spoils the signature of the last of these, while the locator still points at it.
  zip64NoRecord[zip64NoRecord.size() - 22 - 20 - 56] = 'X';
  // The locator names a zip64 end record some 70 TB out, where the file system refuses to
  // seek at all.
  std::string zip64FarRecord = makeZip({{.name = "x", .data = "abc"}}, {.zip64End = true});
  // The offset field starts at byte 8 of the locator, and its byte 5 counts in units of 2^40, so
  // 0x40 there means 2^46 bytes.
  zip64FarRecord[zip64FarRecord.size() - 22 - 20 + 8 + 5] = 0x40;
  // The patch that follows searches for the name x, the tag 1 and the length 24, which is room for
  // three 8-byte values. One past the match is the tag's low byte, which turns from 1 into 9.
  std::string zip64Missing =
      makeZip({{.name = "x", .data = "abc", .zip64 = true}});
  // The zip64 extra field announced by the markers is gone (its tag renamed).
  zip64Missing[zip64Missing.find(std::string("x\x01\x00\x18\x00", 5))+1] = 0x09;
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty file", ""},
      {"shorter than an end record", "PK\x05\x06"},
      {"text", "very not a zip file\n"},
      {"end signature spoiled", spoiledEnd},
      {"comment longer than the file", cutComment},
      {"comment cut short, a complete end record before it", hiddenEnd},
      {"directory count disagrees", badCount},
      {"directory outside the file", dirOutside},
      {"zip64 locator without its record", zip64NoRecord},
      {"zip64 record far beyond the file", zip64FarRecord},
      {"zip64 markers without zip64 values", zip64Missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto a = openBytes(dir, c.bytes);
    EXPECT_TRUE(a.err.is(zip::errFormat)) << a.err.message();
  }
}

TEST(ZipFile, EmptyArchiveHasNoEntries) {
  TempDir dir;
  auto a = openBytes(dir, makeZip({}));
  ASSERT_FALSE(a.err) << a.err.message();
  EXPECT_TRUE(a.value.entries().empty());
}

TEST(ZipFile, MissingFileIsTheFileSystemsError) {
  TempDir dir;
  auto a = zip::Archive::open(dir / "nothing.zip");
  EXPECT_TRUE(a.err.isNotExist()) << a.err.message();
}

TEST(ZipFile, DamagedLocalHeaderFailsWhenOpened) {
  std::string bytes = makeZip({{.name = "x", .data = "abc"}});
  // With no prefix, byte 0 is the first byte of the first entry's local header signature. The
  // directory at the end is intact, so open succeeds and openEntry finds the damage.
  bytes[0] = 'Q';
  TempDir dir;
  auto a = openBytes(dir, bytes);
  ASSERT_FALSE(a.err) << a.err.message();
  EXPECT_TRUE(a.value.openEntry(a.value.entries()[0]).err.is(zip::errFormat));
}

TEST(ZipFile, ReadersOfOneArchiveDoNotDisturbEachOther) {
  std::string x = noise(150 * 1024, 2), y = noise(150 * 1024, 3);
  TempDir dir;
  auto a = openBytes(dir, makeZip({{.name = "x", .data = x, .method = 8},
                                   {.name = "y", .data = y, .method = 0}}));
  ASSERT_FALSE(a.err) << a.err.message();
  auto rx = a.value.openEntry(a.value.entries()[0]);
  auto ry = a.value.openEntry(a.value.entries()[1]);
  ASSERT_FALSE(rx.err);
  ASSERT_FALSE(ry.err);
  // The archive may go away while its readers live on.
  a.value.close();
  std::string gotX, gotY;
  char buf[5000];
  // The readers take turns with at most 5000 bytes each, so an entry of 153,600 bytes needs at
  // least 31 reads, with the other reader's in between. A reader that has returned zero bytes is
  // left alone while the other finishes.
  for (bool moreX = true, moreY = true; moreX || moreY;) {
    if (moreX) {
      auto n = rx.value.read(buf, sizeof buf);
      ASSERT_FALSE(n.err) << n.err.message();
      gotX.append(buf, n.value);
      moreX = n.value > 0;
    }
    if (moreY) {
      auto n = ry.value.read(buf, sizeof buf);
      ASSERT_FALSE(n.err) << n.err.message();
      gotY.append(buf, n.value);
      moreY = n.value > 0;
    }
  }
  EXPECT_TRUE(gotX == x);
  EXPECT_TRUE(gotY == y);
}

// Readers on separate threads share the archive's one open file; reads positioned through
// a shared file position would hand one reader the other's bytes.
TEST(ZipFile, ReadersOnSeveralThreadsShareOneArchive) {
  std::vector<ZipItem> items;
  for (unsigned i = 0; i < 8; ++i)
    items.push_back({.name = "e" + std::to_string(i), .data = noise(100 * 1024, 10 + i),
                     .method = static_cast<uint16_t>(i % 4 ? 0 : 8)});
  TempDir dir;
  auto a = openBytes(dir, makeZip(items));
  ASSERT_FALSE(a.err) << a.err.message();
  constexpr size_t threads = 4;
  // Sized before any thread starts and never resized. Thread t writes only slots t * 8 to t * 8 +
  // 7, so the results need no lock.
  std::vector<Result<std::string>> got(threads * items.size());
  {
    // Leaving this block destroys the jthreads, which joins them, so every result is complete
    // before the checks below read it.
    std::vector<std::jthread> readers;
    for (size_t t = 0; t < threads; ++t)
      readers.emplace_back([&, t] {
        // Each starts at another entry, in small pieces, so that their reads interleave.
        for (size_t k = 0; k < items.size(); ++k) {
          // With eight entries, thread 1 reads 1, 2 and so on up to 7, and then 0.
          size_t i = (t + k) % items.size();
          got[t * items.size() + i] = readAll(a.value, a.value.entries()[i], 256);
        }
      });
  }
  for (size_t t = 0; t < threads; ++t) {
    for (size_t i = 0; i < items.size(); ++i) {
      const auto& r = got[t * items.size() + i];
      EXPECT_FALSE(r.err) << items[i].name << ": " << r.err.message();
      EXPECT_TRUE(r.value == items[i].data) << items[i].name;
    }
  }
}

// Which part of externalAttrs counts depends on the system in the high byte of creatorVersion.
// Unix writers keep the file mode in the upper 16 bits, DOS-like ones keep attribute bits in the
// low byte, where 0x10 marks a folder. So 0040755u << 16, which is 0x41ED0000, is a folder from
// Unix but not from NTFS, as its low byte is 0. The first case has no attributes and is a folder
// by its final slash alone.
TEST(ZipFile, FolderAndLinkMarks) {
  struct Case {
    const char* name;
    uint8_t system;
    uint32_t attrs;
    bool dir, link;
  };
  const Case cases[] = {
      {"a/", zip::creatorFAT, 0, true, false},
      {"a", zip::creatorFAT, 0x10, true, false},
      {"a", zip::creatorNTFS, 0x10, true, false},
      {"a", zip::creatorVFAT, 0x10, true, false},
      {"a", zip::creatorFAT, 0x01, false, false},  // read-only file
      {"a", zip::creatorUnix, 0040755u << 16, true, false},
      {"a", zip::creatorMacOSX, 0040755u << 16, true, false},
      {"a", zip::creatorUnix, 0100644u << 16, false, false},
      {"a", zip::creatorUnix, 0120777u << 16, false, true},
      // The DOS folder bit means nothing in a Unix writer's attributes, and the other way round.
      {"a", zip::creatorUnix, 0100644u << 16 | 0x10, false, false},
      {"a", zip::creatorFAT, 0120777u << 16, false, false},
      {"a", zip::creatorNTFS, 0040755u << 16, false, false},
  };
  for (const Case& c : cases) {
    zip::Entry e;
    e.name = c.name;
    e.creatorVersion = static_cast<uint16_t>(c.system << 8 | 20);
    e.externalAttrs = c.attrs;
    EXPECT_EQ(e.isDir(), c.dir) << c.name << " system " << int(c.system) << " attrs " << c.attrs;
    EXPECT_EQ(e.isSymlink(), c.link) << c.name << " system " << int(c.system) << " attrs " << c.attrs;
  }
}

}  // namespace
}  // namespace veko
