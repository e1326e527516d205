// Runs safeExtract over the public conformance archives and compares each outcome with the
// verdict recorded for that archive in expectations.json.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <set>

#include "errcodes.h"
#include "extract.h"
#include "files.h"
#include "json.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

namespace veko {
namespace {

using Names = std::vector<std::string>;

const std::string zipDir = std::string(VEKO_CONFORMANCE_DIR) + "/zip/";

struct ExpectedEntry {
  std::string name;  // the stored bytes
  bool dir = false;
  uint64_t size = 0;
  uint32_t crc = 0;
};

struct Expectation {
  std::string archive, verdict, symlinkTarget;
  std::vector<ExpectedEntry> entries;
};

// Each pair of hex digits becomes one byte, so 666f6f gives foo; in hex the table can hold names
// whose bytes are not valid text. A lone last digit is dropped.
std::string fromHex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// A linear search: the first of several members with the same name wins, and an absent name yields
// a default-constructed value instead of a failure.
json::Value member(const json::Value& obj, std::string_view name) {
  for (const json::Member& m : obj.members())
    if (m.name == name) return m.value;
  return {};
}

std::vector<Expectation> loadExpectations(const std::string& text) {
  std::vector<Expectation> out;
  auto doc = json::parse(text);
  EXPECT_FALSE(doc.err) << doc.err.message();
  for (const json::Value& a : doc.value.elements()) {
    Expectation x;
    x.archive = member(a, "archive").str();
    x.verdict = member(a, "verdict").str();
    x.symlinkTarget = member(a, "symlink_target").str();
    for (const json::Value& e : member(a, "entries_as_listed_by_python_zipfile").elements()) {
      ExpectedEntry ee;
      ee.name = fromHex(member(e, "name_hex").str());
      ee.dir = member(e, "dir").boolean();
      // Parsed from the raw JSON text as a whole number, so a 64-bit size does not pass through a
      // double and lose digits above 2^53.
      ee.size = std::stoull(std::string(member(e, "size").raw()));
      ee.crc = static_cast<uint32_t>(std::stoul(member(e, "crc32").str(), nullptr, 16));
      x.entries.push_back(std::move(ee));
    }
    out.push_back(std::move(x));
  }
  return out;
}

// Backslashes count as separators: the stored name dir\a.txt is expected back as dir/a.txt, both
// in the returned list and on disk.
std::string packageName(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// Why the extraction into dest disagrees with the listed entries; empty when it agrees.
std::string compareExtraction(const Result<Names>& r, const std::string& dest,
                              const std::vector<ExpectedEntry>& entries) {
  if (r.err) return "failed: " + r.err.message();
  Names files;
  std::set<std::string> tree;
  for (const ExpectedEntry& e : entries) {
    std::string name = packageName(e.name);
    // Folders are left out of the expected list and the files keep archive order, so the
    // comparison with r.value checks order as well as names.
    if (!e.dir) files.push_back(name);
    // Without its final slash a folder a/b/ yields only its parent a/ in the loop, and the insert
    // after the loop adds a/b/ itself. A file a/b/c.txt yields a/, a/b/ and a/b/c.txt.
    if (name.ends_with("/")) name.pop_back();
    for (size_t i = name.find('/'); i != std::string::npos; i = name.find('/', i + 1))
      tree.insert(name.substr(0, i + 1));
    tree.insert(e.dir ? name + "/" : name);
  }
  if (r.value != files) return "listed " + ::testing::PrintToString(r.value);
  Names got = testing::treeOf(dest);
  // The set has dropped repeated parents and sorted the paths bytewise, so treeOf must return its
  // paths in that order too, with folders ending in a slash.
  if (got != Names(tree.begin(), tree.end())) return "wrote " + ::testing::PrintToString(got);
  for (const ExpectedEntry& e : entries) {
    if (e.dir) continue;
    auto data = files::readFile(dest + "/" + packageName(e.name));
    if (data.err) return data.err.message();
    uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.value.data()),
                                               static_cast<uInt>(data.value.size())));
    if (data.value.size() != e.size || crc != e.crc) return "wrong content in " + e.name;
  }
  return {};
}

// Why the outcome disagrees with the archive's verdict; empty when it agrees.
std::string judge(const Expectation& x, const Result<Names>& r, const std::string& dest,
                  const std::vector<ExpectedEntry>& plainTestZip) {
  const std::string& v = x.verdict;
  if (v == "extract") return compareExtraction(r, dest, x.entries);
  if (v == "refuse-unsafe-name") {
    if (!r.err.is(kinds::unsafezip)) return "not refused: " + r.err.message();
    // The refusal covers the whole archive: one unsafe name means that none of its other entries
    // may appear in dest either.
    if (!testing::treeOf(dest).empty()) return "wrote something";
    return {};
  }
  if (v == "link-as-file") {
    if (std::string why = compareExtraction(r, dest, x.entries); !why.empty()) return why;
    // lstat looks at the path itself; following a real link here would report on its target and
    // hide that a link had been made.
    auto link = files::lstat(dest + "/symlink");
    if (link.err || !link.value.isRegular) return "not a plain file";
    if (files::readFile(dest + "/symlink").value != x.symlinkTarget) return "wrong link text";
    return {};
  }
  // An error is accepted, but an extraction that succeeds has to match the entries listed for
  // test.zip, not this archive's own list.
  if (v == "tolerate-or-reject") return r.err ? std::string() : compareExtraction(r, dest, plainTestZip);
  if (v == "reject-malformed" || v == "error-conflict") {
    if (!r.err) return "no error";
    // Only a malformed archive must leave dest empty; after a conflict, files already written are
    // tolerated.
    if (v == "reject-malformed" && !testing::treeOf(dest).empty()) return "wrote something";
    return {};
  }
  if (v == "crc-error" || v == "crc-error-strict") {
    if (!r.err) return "no error";
    if (r.err.message().find("foo.txt") == std::string::npos || !r.err.is(zip::errChecksum))
      return "not a checksum error of foo.txt: " + r.err.message();
    return {};
  }
  // A verdict unknown to this function counts as a disagreement, so a new one in the table cannot
  // pass unnoticed.
  return "unknown verdict " + v;
}

TEST(ZipConformance, EveryArchiveMeetsItsVerdict) {
  auto text = files::readFile(zipDir + "expectations.json");
  ASSERT_FALSE(text.err) << text.err.message();
  std::vector<Expectation> all = loadExpectations(text.value);
  ASSERT_FALSE(all.empty());
  // Collected in a pass of its own, because judge may need it for an archive that comes before
  // test.zip in the table.
  std::vector<ExpectedEntry> plainTestZip;
  for (const Expectation& x : all)
    if (x.archive == "go-archive-zip/test.zip") plainTestZip = x.entries;
  ASSERT_FALSE(plainTestZip.empty());

  size_t agree = 0;
  for (const Expectation& x : all) {
    testing::TempDir dir;
    std::string dest = dir / "staging";
    auto r = safeExtract(zipDir + x.archive, dest);
    std::string why = judge(x, r, dest, plainTestZip);
    EXPECT_EQ(why, "") << x.archive << " (" << x.verdict << ")";
    if (why.empty()) agree++;
  }
  std::printf("zip conformance: %zu/%zu archives agree with their verdicts\n", agree, all.size());
}

}  // namespace
}  // namespace veko
