/*
 * Checks the install record, data/setup-install.json, which keeps whether setup created the folder
 * and which top-level names it placed there. writeRecord reduces the given paths to those names
 * and takes an earlier record into account for the created flag; readRecord decodes leniently and
 * can return values together with an error. Some tests compare exact bytes, others write and read
 * back, and the last ones check which kind of error each side reports.
 */
#include "record.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errcodes.h"
#include "files.h"
#include "support/temp_dir.h"

namespace veko {
namespace {

using testing::TempDir;
using testing::readTestFile;
using testing::writeTestFile;

// Three paths that leave two recorded names: resources/a.pak shrinks to resources, and the entry
// under data is left out.
const std::vector<std::string> kNames = {"VEKO-Launcher.exe", "resources/a.pak", "data/server.json"};

// Pins the layout byte for byte: two-space indent, created before files, and no line end after the
// closing brace.
TEST(Record, WrittenBytesForCreatedFolderWithTwoNames) {
  TempDir d;
  ASSERT_FALSE(files::mkdirAll(d / "data"));
  ASSERT_FALSE(writeRecord(d.path(), true, kNames));
  EXPECT_EQ(readTestFile(d / "data/setup-install.json"),
            "{\n"
            "  \"created\": true,\n"
            "  \"files\": [\n"
            "    \"VEKO-Launcher.exe\",\n"
            "    \"resources\"\n"
            "  ]\n"
            "}");
}

// Order is kept and the first spelling wins: lib/a.dll gives lib, then Lib/b.dll is dropped as the
// same name in other case. "./x" counts as x, not as a folder named ".".
TEST(Record, FilesAreTopLevelNamesWithoutDataFolderOrCaseDuplicates) {
  TempDir d;
  ASSERT_FALSE(files::mkdirAll(d / "data"));
  ASSERT_FALSE(writeRecord(d.path(), false,
                           {"VEKO-Launcher.exe", "lib/a.dll", "Lib/b.dll", "data/server.json", "./x"}));
  auto got = readRecord(d.path());
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_FALSE(got.value.Created);
  EXPECT_EQ(got.value.Files, (std::vector<std::string>{"VEKO-Launcher.exe", "lib", "x"}));
}

// The only path lies under data, so no name remains. The list is then null rather than [], and
// readRecord turns null back into an empty list.
TEST(Record, EmptyFileListIsWrittenAsNull) {
  TempDir d;
  ASSERT_FALSE(files::mkdirAll(d / "data"));
  ASSERT_FALSE(writeRecord(d.path(), false, {"data/config.json"}));
  EXPECT_EQ(readTestFile(d / "data/setup-install.json"),
            "{\n  \"created\": false,\n  \"files\": null\n}");
}

// Whether the folder counts as created after a write, by the earlier record and the caller.
TEST(Record, CreatedStaysTrueOnlyAfterAReadableRecordSaidSo) {
  // The result is true if the caller says so, or if the old record was read without error and says
  // so. In the last row the old flag does decode as true, but the wrong type in files makes the
  // read fail, so it is not believed.
  struct Case {
    const char* name;
    const char* old;  // nullptr: no earlier record
    bool created;
    bool want;
  } cases[] = {
      {"no record, caller false", nullptr, false, false},
      {"no record, caller true", nullptr, true, true},
      {"record true, later repair", R"({"created": true, "files": ["a"]})", false, true},
      {"record false, caller true", R"({"created": false})", true, true},
      {"record false, caller false", R"({"created": false})", false, false},
      {"damaged record", "not json", false, false},
      {"record true but a member of the wrong type", R"({"created": true, "files": 5})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    ASSERT_FALSE(files::mkdirAll(d / "data"));
    // Without an earlier text no file is written, so writeRecord meets a missing record and must
    // still succeed.
    if (c.old) writeTestFile(d / "data/setup-install.json", c.old);
    ASSERT_FALSE(writeRecord(d.path(), c.created, {"VEKO-Launcher.exe"}));
    auto got = readRecord(d.path());
    ASSERT_FALSE(got.err) << got.err.message();
    EXPECT_EQ(got.value.Created, c.want);
    EXPECT_EQ(got.value.Files, std::vector<std::string>{"VEKO-Launcher.exe"}) << "files are replaced, not merged";
  }
}

// Member names match in any letter case, unknown members are skipped and missing ones keep their
// defaults. A wrong type is reported, but decoding goes on: created fails on 1 and stays false,
// while files still gives a and b.
TEST(Record, ReadingByTheLenientRules) {
  struct Case {
    const char* name;
    const char* text;
    bool created;
    std::vector<std::string> files;
    bool fails;
  } cases[] = {
      {"null files", R"({"created": true, "files": null})", true, {}, false},
      {"missing members", "{}", false, {}, false},
      {"unknown member and other letter case", R"({"Created": true, "FILES": ["a"], "x": 1})", true, {"a"}, false},
      {"byte-order mark", "\xEF\xBB\xBF{\"created\": true}", true, {}, false},
      {"wrong type keeps the rest", R"({"created": 1, "files": ["a", "b"]})", false, {"a", "b"}, true},
      {"not JSON", "{", false, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    writeTestFile(d / "data/setup-install.json", c.text);
    auto got = readRecord(d.path());
    // Not an ASSERT on success, because the values are compared for failing rows as well.
    EXPECT_EQ(static_cast<bool>(got.err), c.fails) << got.err.message();
    EXPECT_EQ(got.value.Created, c.created);
    EXPECT_EQ(got.value.Files, c.files);
    EXPECT_FALSE(got.err.is(kinds::badconfig)) << "the raw decoder error, never a kind";
  }
}

TEST(Record, MissingRecordGivesTheRawReadError) {
  TempDir d;
  auto got = readRecord(d.path());
  EXPECT_TRUE(got.err.isNotExist()) << got.err.message();
  EXPECT_FALSE(got.value.Created);
  EXPECT_TRUE(got.value.Files.empty());
}

TEST(Record, UnwritableRecordIsAFileSystemFailure) {
  TempDir d;
  // A folder with something in it occupies the record's path, so the file cannot be put there.
  ASSERT_FALSE(files::mkdirAll(d / "data/setup-install.json/inside"));
  Error err = writeRecord(d.path(), true, kNames);
  ASSERT_TRUE(err.is(kinds::filesystem));
  const std::string head = kinds::filesystem.message() + ": ";
  EXPECT_EQ(err.message().rfind(head, 0), 0u) << err.message();
  // Text must follow the kind's prefix, so the underlying cause is not lost.
  EXPECT_GT(err.message().size(), head.size());
}

}  // namespace
}  // namespace veko
