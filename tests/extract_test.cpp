/*
 * Builds small zip archives in temporary folders, extracts them, and compares the error, the
 * returned names and the tree left on disk. Extraction does one run with the default number of
 * workers, while extractInto repeats an archive with a chosen number. Two outcomes are kept apart
 * throughout: a refused name leaves the destination empty, whereas an entry that fails while being
 * written leaves the work of the entries before it. The last tests cover the helpers that work on
 * the names themselves, among them checkExtracted, which takes the list safeExtract returns.
 */
#include "extract.h"

#include <gtest/gtest.h>

#include "errcodes.h"
#include "files.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"

// The tables name only the fields that differ from the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace veko {
namespace {

using testing::makeZip;
using testing::readTestFile;
using testing::TempDir;
using testing::treeOf;
using testing::ZipItem;

using Names = std::vector<std::string>;

// The high byte names the creating system. With Unix there, the upper 16 bits of externalAttrs are
// a Unix mode, which is why the entries below shift 0040755 (a folder) and 0120777 (a link) left
// by 16.
constexpr uint16_t madeOnUnix = zip::creatorUnix << 8 | 20;

// Writes the archive into its own folder and extracts it into a "staging" folder beside it.
struct Extraction {
  // Must stay the first member: zipPath and dest are initialized from it, and members are
  // initialized in the order they are declared.
  TempDir dir;
  std::string zipPath = dir / "pkg.zip";
  std::string dest = dir / "staging";
  Result<Names> result;

  explicit Extraction(const std::vector<ZipItem>& items) : Extraction(makeZip(items)) {}
  // Does not create dest, so safeExtract starts without a destination folder. The error is kept in
  // result instead of being asserted here, because many tests expect one.
  explicit Extraction(const std::string& bytes) {
    testing::writeTestFile(zipPath, bytes);
    result = safeExtract(zipPath, dest);
  }
};

bool resolvesToDevice(const std::string& name) {
  auto full = files::fullPath(name);
  return !full.err && full.value.rfind("\\\\.\\", 0) == 0;
}

// Each bad name is tried both after and before two good entries. As the last entry it shows that
// all names are checked before the first write; otherwise good.txt would already be in the tree.
TEST(Extract, RefusesNamesOutsideTheDestinationBeforeWritingAnything) {
  Names bad = {"../x",  "a/../../x", "/x",       "\\x",         "C:x",         "C:/x",
               "x:stream", "con",    "CON",      "dir/nul",     "COM1",        "conin$",
               "LPT\xc2\xb9", "aux",  "..",      "/",           "a\\..\\..\\x", "\\\\srv\\share\\x",
               "//srv/share/x", "\\\\?\\C:\\x", "../",  "a/../../"};
  // Names that become a device only when cut at their first dot count where the system
  // resolves them so.
  for (std::string n : {"CON.txt", "nul.tar.gz", "aux .log"})
    if (resolvesToDevice(n)) bad.push_back(n);
  for (const std::string& name : bad) {
    for (bool last : {true, false}) {
      SCOPED_TRACE(name + (last ? " as the last entry" : " as the first entry"));
      std::vector<ZipItem> items = {{.name = "good.txt", .data = "good"},
                                    {.name = "sub/also-good.txt", .data = "good"}};
      ZipItem evil{.name = name, .data = "evil"};
      if (last) items.push_back(evil);
      else items.insert(items.begin(), evil);
      Extraction x(items);
      EXPECT_TRUE(x.result.err.is(kinds::unsafezip)) << x.result.err.message();
      // The refusal quotes the name as it is stored, backslashes included, unlike the extraction
      // failures further down, which report d\bad as d/bad.
      EXPECT_EQ(x.result.err.message(), kinds::unsafezip.message() + ": " + name);
      EXPECT_TRUE(x.result.value.empty());
      EXPECT_EQ(treeOf(x.dest), Names{});
    }
  }
}

// Windows drops trailing dots and blanks of every element and ignores case, so these names
// would land somewhere other than where they seem to, or on top of each other.
TEST(Extract, RefusesNamesWindowsWouldStoreOtherwiseBeforeWritingAnything) {
  struct Case {
    std::vector<ZipItem> items;
    // Where two entries collide, this is the later one, since the first alone would be acceptable.
    std::string refused;  // the entry named in the refusal
  };
  // Names are judged by where they resolve to. "a/../b" is b and collides with the "b" before it,
  // and "a/../.setup-tmp/x" ends up in the reserved folder. The comparison treats both separators
  // alike, ignores a trailing slash and ignores case beyond ASCII, as the pair of umlaut names
  // shows. Two entries for the same folder, "d/" and "D/", collide as well.
  const Case cases[] = {
      {{{.name = "data./config.json", .data = "x"}}, "data./config.json"},
      {{{.name = "data./", .data = ""}}, "data./"},
      {{{.name = "data/config.json.", .data = "x"}}, "data/config.json."},
      {{{.name = "a /b", .data = "x"}}, "a /b"},
      {{{.name = "a\\b \\c", .data = "x"}}, "a\\b \\c"},
      {{{.name = "x...", .data = "x"}}, "x..."},
      {{{.name = ".setup-tmp/x", .data = "x"}}, ".setup-tmp/x"},
      {{{.name = ".SETUP-TMP/", .data = ""}}, ".SETUP-TMP/"},
      {{{.name = "a/../.setup-tmp/x", .data = "x"}}, "a/../.setup-tmp/x"},
      {{{.name = "dup", .data = "1"}, {.name = "dup", .data = "2"}}, "dup"},
      {{{.name = "res/a.txt", .data = "1"}, {.name = "RES/A.TXT", .data = "2"}}, "RES/A.TXT"},
      {{{.name = "\xc3\x84.txt", .data = "1"}, {.name = "\xc3\xa4.txt", .data = "2"}}, "\xc3\xa4.txt"},
      {{{.name = "b", .data = "1"}, {.name = "a/../b", .data = "2"}}, "a/../b"},
      {{{.name = "a\\b", .data = "1"}, {.name = "a/b", .data = "2"}}, "a/b"},
      {{{.name = "a/b", .data = ""}, {.name = "a/b/", .data = ""}, {.name = "a/b/c", .data = ""}}, "a/b/"},
      {{{.name = "a/b/", .data = ""}, {.name = "a/b", .data = "x"}}, "a/b"},
      {{{.name = "d/", .data = ""}, {.name = "D/", .data = ""}}, "D/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    // A harmless entry goes first so that the empty tree below proves the check ran ahead of any
    // writing.
    std::vector<ZipItem> items = {{.name = "good.txt", .data = "good"}};
    items.insert(items.end(), c.items.begin(), c.items.end());
    Extraction x(items);
    EXPECT_TRUE(x.result.err.is(kinds::unsafezip)) << x.result.err.message();
    EXPECT_EQ(x.result.err.message(), kinds::unsafezip.message() + ": " + c.refused);
    EXPECT_EQ(treeOf(x.dest), Names{});
  }
}

TEST(Extract, WritesLocalNamesWhereTheyPointAndListsThemAsStored) {
  Extraction x({
      {.name = "a/../b", .data = "b"},
      {.name = "./c", .data = "c"},
      {.name = "a\\b.txt", .data = "ab", .method = 8},
      {.name = "d/", .data = ""},
      {.name = "x/y/z.txt", .data = "z"},  // before its folders' own entries
      {.name = "x/", .data = ""},
      {.name = "x/y/", .data = ""},
      {.name = "com0", .data = "not a device"},
      {.name = "dollar$", .data = "$"},
      {.name = "\xe4\xb8\x96\xe7\x95\x8c.txt", .data = "utf8"},
      {.name = "dosdir", .externalAttrs = 0x10},  // a folder by its MS-DOS attribute only
      {.name = "unixdir", .creatorVersion = madeOnUnix, .externalAttrs = 0040755u << 16},
      {.name = "link", .data = "../target", .creatorVersion = madeOnUnix,
       .externalAttrs = 0120777u << 16},
      {.name = "empty", .data = ""},
  });
  ASSERT_FALSE(x.result.err) << x.result.err.message();
  // The list follows archive order and leaves folder entries out. Dots stay as stored, so "a/../b"
  // is listed that way although the file is b, but backslashes become slashes: "a\b.txt" is listed
  // as "a/b.txt".
  EXPECT_EQ(x.result.value, (Names{"a/../b", "./c", "a/b.txt", "x/y/z.txt", "com0", "dollar$",
                                   "\xe4\xb8\x96\xe7\x95\x8c.txt", "link", "empty"}));
  EXPECT_EQ(treeOf(x.dest),
            (Names{"a/", "a/b.txt", "b", "c", "com0", "d/", "dollar$", "dosdir/", "empty",
                   "link", "unixdir/", "x/", "x/y/", "x/y/z.txt", "\xe4\xb8\x96\xe7\x95\x8c.txt"}));
  struct {
    const char* rel;
    const char* data;
  } const contents[] = {{"b", "b"}, {"c", "c"}, {"a/b.txt", "ab"}, {"x/y/z.txt", "z"},
                        {"link", "../target"}, {"empty", ""}};
  for (const auto& c : contents) EXPECT_EQ(readTestFile(x.dir / ("staging/" + std::string(c.rel))), c.data);
  // lstat reports a link itself instead of its target, so it would reveal a link made here. The
  // entry must become a plain file whose content is the target text.
  auto link = files::lstat(x.dir / "staging/link");
  EXPECT_TRUE(link.value.isRegular && !link.value.isLink);
}

// An archive without entries is a valid zip, unlike the file of zero bytes in the next test.
TEST(Extract, EmptyArchiveGivesNoNames) {
  Extraction x(std::vector<ZipItem>{});
  EXPECT_FALSE(x.result.err) << x.result.err.message();
  EXPECT_TRUE(x.result.value.empty());
}

TEST(Extract, ArchiveThatCannotBeOpened) {
  struct Case {
    const char* what;
    const char* bytes;  // null: no file at all
    const char* message;
  };
  const Case cases[] = {
      {"not a zip file", "very not a zip file\n", "打不开安装包: zip: not a valid zip file"},
      {"empty file", "", "打不开安装包: zip: not a valid zip file"},
      {"missing file", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // Null and "" differ: null leaves the archive missing, while "" creates an empty file, which
    // fails as a bad format and not as a missing path.
    if (c.bytes) testing::writeTestFile(dir / "pkg.zip", c.bytes);
    auto r = safeExtract(dir / "pkg.zip", dir / "staging");
    ASSERT_TRUE(r.err);
    if (c.message) {
      EXPECT_EQ(r.err.message(), c.message);
      EXPECT_TRUE(r.err.is(zip::errFormat));
    } else {
      // Only the start is compared because the rest is the system's own text. The isNotExist check
      // then shows that the wrapping kept the original cause reachable.
      EXPECT_EQ(r.err.message().rfind("打不开安装包: ", 0), 0u) << r.err.message();
      EXPECT_TRUE(r.err.isNotExist());
    }
    EXPECT_EQ(codeFor(r.err), "unknown");
    EXPECT_EQ(treeOf(dir / "staging"), Names{});
  }
}

// Nothing is rolled back. A checksum or size error is found only once the data has been written,
// so the damaged file itself stays in the tree; an unsupported method fails before its file is
// created, so only "ok" remains. Entries after the failing one, such as "after", are not written.
TEST(Extract, StopsAtTheFirstEntryThatCannotBeWritten) {
  struct Case {
    const char* what;
    std::vector<ZipItem> items;
    std::string message;  // empty: the file system's own message, not wrapped
    Names left;
  };
  const Case cases[] = {
      {"CRC mismatch",
       {{.name = "ok", .data = "ok"}, {.name = "bad", .data = "data", .crcXor = 1},
        {.name = "after", .data = "x"}},
       "解压 bad 失败: zip: checksum error",
       {"bad", "ok"}},
      {"descriptor CRC mismatch",
       {{.name = "ok", .data = "ok"},
        {.name = "d\\bad", .data = "data", .method = 8, .descriptor = true, .descriptorCrcXor = 1}},
       "解压 d/bad 失败: zip: checksum error",
       {"d/", "d/bad", "ok"}},
      {"size mismatch",
       {{.name = "bad", .data = "data", .sizeDelta = 3}},
       "解压 bad 失败: zip: entry size does not match its data",
       {"bad"}},
      {"unsupported method",
       {{.name = "ok", .data = "ok"}, {.name = "bad", .data = "data", .method = 14}},
       "解压 bad 失败: zip: unsupported compression algorithm 14",
       {"ok"}},
      {"file below a file", {{.name = "a", .data = "x"}, {.name = "a/b", .data = "y"}},
       "解压 a/b 失败: ",
       {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Extraction x(c.items);
    ASSERT_TRUE(x.result.err);
    const std::string& msg = x.result.err.message();
    if (c.message.empty()) {
      EXPECT_TRUE(x.result.err.isPathError()) << msg;
      EXPECT_EQ(msg.find("解压"), std::string::npos) << msg;
    } else {
      // Compared as a prefix, because for a file below a file the system's own text follows the
      // expected part.
      EXPECT_EQ(msg.substr(0, c.message.size()), c.message) << msg;
    }
    EXPECT_EQ(codeFor(x.result.err), "unknown");
    EXPECT_EQ(treeOf(x.dest), c.left);
  }
}

// What one extraction answered and left behind.
struct Left {
  std::string error;  // empty: none
  Names names;
  Names tree;
  std::vector<std::string> contents;  // of the files in `tree`, in its order
};

// Clears dest first, so runs on the same archive start alike and nothing from an earlier run can
// end up in the tree. The removal must also succeed when dest does not exist yet, as on the first
// run. Folders end in a slash in the tree and have no contents to read.
Left extractInto(const std::string& zipPath, const std::string& dest, unsigned workers) {
  EXPECT_FALSE(files::removeAll(dest));
  auto r = safeExtract(zipPath, dest, workers);
  Left left{r.err ? r.err.message() : "", r.value, treeOf(dest), {}};
  for (const std::string& rel : left.tree)
    if (rel.back() != '/') left.contents.push_back(readTestFile(dest + "/" + rel));
  return left;
}

// Entries written side by side must end as writing them one by one does: the error is the
// first failing entry's in archive order, even when a later entry fails sooner; what the
// entries after it wrote is gone; the names come in archive order.
TEST(Extract, SideBySideWritingEndsAsWritingInOrder) {
  // Sixteen files of 128 KiB keep several workers busy at once, and i % 3 makes them share parent
  // folders that have to be created concurrently. Odd entries are deflated and even ones stored: i
  // = 5 gives bulk2/sub/f5 with method 8, i = 4 gives bulk1/sub/f4 with method 0.
  std::vector<ZipItem> bulk;
  for (unsigned i = 0; i < 16; ++i)
    bulk.push_back({.name = "bulk" + std::to_string(i % 3) + "/sub/f" + std::to_string(i),
                    .data = testing::noise(128 * 1024, i), .method = static_cast<uint16_t>(i % 2 ? 8 : 0)});
  // Puts the bulk between two groups of entries, so a case can place its special entries at the
  // start or the end of the archive. The first list is taken by value because it is extended and
  // returned.
  auto with = [&](std::vector<ZipItem> before, std::vector<ZipItem> after) {
    before.insert(before.end(), bulk.begin(), bulk.end());
    before.insert(before.end(), after.begin(), after.end());
    return before;
  };
  const ZipItem bad{.name = "bad", .data = "data", .crcXor = 1};
  struct Case {
    const char* what;
    std::vector<ZipItem> items;
    std::string error;  // how the error begins; empty: none
  };
  // In the slow case, big/slow is 1 MiB and its wrong checksum shows only after all of it is
  // unpacked, while quick fails at once on its method. With several workers quick may well fail
  // first, yet the error reported must be that of big/slow, and the tree must not hold anything
  // from the entries after it.
  const Case cases[] = {
      {"no failure, folder entries after their files", with({}, {{.name = "bulk0/"}, {.name = "bulk1/sub/"}}), ""},
      {"a damaged first entry", with({bad}, {}), "解压 bad 失败: zip: checksum error"},
      {"a damaged last entry", with({}, {bad}), "解压 bad 失败: zip: checksum error"},
      {"a slow damaged entry before one that fails at once",
       with({{.name = "ok", .data = "ok"},
             {.name = "big/slow", .data = testing::noise(1 << 20, 99), .method = 8, .crcXor = 1},
             {.name = "quick", .data = "x", .method = 14}},
            {}),
       "解压 big/slow 失败: zip: checksum error"},
      {"a size mismatch before another damaged entry",
       with({{.name = "bulk0/sub/first", .data = "1"}}, {{.name = "short", .data = "abc", .sizeDelta = 1}, bad}),
       "解压 short 失败: zip: entry size does not match its data"},
      {"a file below a file", with({}, {{.name = "a", .data = "x"}, {.name = "a/b", .data = "y"}}), "解压 a/b 失败: "},
      {"a refused name", with({}, {{.name = "../x", .data = "x"}}), kinds::unsafezip.message() + ": ../x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::writeTestFile(dir / "pkg.zip", makeZip(c.items));
    // The run with one worker is the reference. The table fixes only how its error begins; the
    // runs with more workers must then match it in full.
    Left inOrder = extractInto(dir / "pkg.zip", dir / "staging", 1);
    EXPECT_EQ(inOrder.error.substr(0, c.error.size()), c.error);
    // Needed beside the prefix check, which proves nothing when no error is expected: substr(0, 0)
    // is "" whatever the message says.
    EXPECT_EQ(inOrder.error.empty(), c.error.empty()) << inOrder.error;
    for (unsigned workers : {2u, 4u}) {
      // The order in which workers finish can change from run to run, so each count is tried more
      // than once.
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        Left x = extractInto(dir / "pkg.zip", dir / "staging", workers);
        EXPECT_EQ(x.error, inOrder.error);
        EXPECT_EQ(x.names, inOrder.names);
        EXPECT_EQ(x.tree, inOrder.tree);
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of file
        // contents, as EXPECT_EQ would.
        EXPECT_TRUE(x.contents == inOrder.contents);
      }
    }
  }
}

// Checking stops at the first name that is not there: with both "gone.txt" and "also-gone" absent,
// only the former is reported. The message repeats the name as given, dots included.
TEST(Extract, CheckExtractedReportsTheFirstMissingName) {
  TempDir dir;
  testing::writeTestFile(dir / "a/b.txt", "x");
  testing::writeTestFile(dir / "c", "x");
  struct Case {
    Names names;
    std::string missing;  // empty: no error
  };
  const Case cases[] = {
      {{}, ""},
      {{"a/b.txt", "c"}, ""},
      {{"./a/../c"}, ""},
      {{"a"}, ""},  // a folder is there too
      {{"a/b.txt", "gone.txt", "also-gone"}, "gone.txt"},
      {{"a/x/../b.txt/../missing"}, "a/x/../b.txt/../missing"},
  };
  for (const Case& c : cases) {
    Error err = checkExtracted(dir.path(), c.names);
    if (c.missing.empty()) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_TRUE(err.is(kinds::antivirus));
      EXPECT_EQ(err.message(), kinds::antivirus.message() + ": " + c.missing);
    }
  }
}

// Feeds the names safeExtract returned straight into checkExtracted, so the two must agree on how
// names are written. The same list passes before the removal and fails after it.
TEST(Extract, CheckExtractedAfterAFileWasRemoved) {
  Extraction x({{.name = "a/b.txt", .data = "x"}, {.name = "c.txt", .data = "y"}});
  ASSERT_FALSE(x.result.err) << x.result.err.message();
  EXPECT_FALSE(checkExtracted(x.dest, x.result.value));
  ASSERT_FALSE(files::remove(x.dir / "staging/a/b.txt"));
  Error err = checkExtracted(x.dest, x.result.value);
  EXPECT_TRUE(err.is(kinds::antivirus));
  EXPECT_EQ(err.message(), "解压后有文件不见了，可能被杀毒软件拦了: a/b.txt");
  EXPECT_EQ(codeFor(err), "antivirus");
}

// The first element of the resolved name decides, whole and without regard to case.
// "a/b/../../data" resolves to data and counts; "data/.." resolves to nothing and "database.db"
// only begins alike, so neither does. An absolute "/data/x" is not a data entry either.
TEST(Extract, IsDataEntry) {
  struct Case {
    const char* name;
    bool data;
  };
  const Case cases[] = {
      {"data", true},           {"Data/config.json", true}, {"./data/x", true},
      {"data\\x", true},        {"x/../data/y", true},      {"DATA/", true},
      {"data//server.json", true}, {"a/b/../../data", true},
      {"database.db", false},   {"/data/x", false},         {"my/data/x", false},
      {"../data/x", false},     {"dat", false},             {"", false},
      {"data.txt", false},      {"data/..", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isDataEntry(c.name), c.data) << c.name;
}

// Each name is resolved and cut to its first element, and elements differing only in case are
// merged under the first spelling: "lib/a.dll", "Lib/b.dll" and "lib" give one "lib". Absolute
// names, "." and the data folder are dropped, but a leading ".." is kept, so callers can receive
// it.
TEST(Extract, TopLevelNames) {
  struct Case {
    Names names;
    Names want;
  };
  const Case cases[] = {
      {{"VEKO-Launcher.exe", "lib/a.dll", "Lib/b.dll", "data/config.json", "./readme.txt", "lib"},
       {"VEKO-Launcher.exe", "lib", "readme.txt"}},
      {{}, {}},
      {{"/abs", ".", "./", "data", "Data\\x"}, {}},
      {{"a\\b", "A/c", "b//c", "x/../y"}, {"a", "b", "y"}},
      {{"../up", "..\\again"}, {".."}},
      {{"\xc3\x84rger/1", "\xc3\xa4rger/2"}, {"\xc3\x84rger"}},  // case of non-ASCII letters too
  };
  for (const Case& c : cases) EXPECT_EQ(topLevelNames(c.names), c.want) << ::testing::PrintToString(c.names);
}

}  // namespace
}  // namespace veko
