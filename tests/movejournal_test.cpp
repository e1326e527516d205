#include "movejournal.h"

#include <gtest/gtest.h>

#include "files.h"
#include "support/temp_dir.h"

namespace veko {
namespace {

using testing::readTestFile;
using testing::TempDir;
using testing::writeTestFile;

std::string journalFile(const TempDir& d) { return d / "data/setup-migrate.json"; }

// What an entry says of its copy decides whether a rerun may delete what stands under the
// copy's side name: only an explicit false vouches for a copy cut short. An entry of an older
// build, silent on it, still names the move; a spoilt one names nothing.
TEST(MoveJournal, AnEntrySaysItsCopyWasFinishedOnlyAsTrueOrFalse) {
  struct Case {
    const char* name;
    std::string copied;  // the member as written, "" for none
    bool read, told, whole;
  } cases[] = {
      {"finished", R"(, "copied": true)", true, true, true},
      {"cut short", R"(, "copied": false)", true, true, false},
      {"other case of the name", R"(, "Copied": false)", true, true, false},
      {"silent, as older builds wrote it", "", true, false, false},
      {"null", R"(, "copied": null)", true, false, false},
      {"a later null takes back a false", R"(, "copied": false, "copied": null)", true, false, false},
      {"text", R"(, "copied": "false")", false, false, false},
      {"number", R"(, "copied": 0)", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    writeTestFile(journalFile(d), R"({"moves": {"P": {"from": "a", "to": "b")" + c.copied + "}}}");
    moveJournal j = readMoveJournal(d.path());
    ASSERT_EQ(j.Moves.count("P"), c.read ? 1u : 0u);
    if (!c.read) continue;
    EXPECT_EQ(j.Moves["P"].From, "a");
    EXPECT_EQ(j.Moves["P"].CopyTold, c.told);
    EXPECT_EQ(j.Moves["P"].Copied, c.whole);
  }
}

// A rerun writes back the entries of products it does not move; an entry that was silent on
// its copy must not come back as "cut short", which would let a later run delete a copy that
// may be the only whole one.
TEST(MoveJournal, SilentEntryIsWrittenBackSilent) {
  TempDir d;
  writeTestFile(journalFile(d), R"({"moves": {"old": {"from": "a", "to": "b"}}})");
  moveJournal j = readMoveJournal(d.path());
  j.Moves["new"] = {"c", "d", false};
  ASSERT_FALSE(writeMoveJournal(d.path(), j));
  EXPECT_EQ(readTestFile(journalFile(d)), R"({
  "old": "",
  "moves": {
    "new": {
      "from": "c",
      "to": "d",
      "copied": false
    },
    "old": {
      "from": "a",
      "to": "b",
      "copied": null
    }
  },
  "backups": [],
  "finished": false,
  "config": ""
})");
  moveJournal again = readMoveJournal(d.path());
  EXPECT_FALSE(again.Moves["old"].CopyTold);
  EXPECT_TRUE(again.Moves["new"].CopyTold);
  EXPECT_EQ(again.Old, "");
}

TEST(MoveJournal, TheOldFolderOfItsMigrationIsKept) {
  TempDir d;
  moveJournal j;
  j.Old = "D:\\Downloads\\VEKO-Launcher";
  ASSERT_FALSE(files::mkdirAll(d / "data"));
  ASSERT_FALSE(writeMoveJournal(d.path(), j));
  EXPECT_EQ(readMoveJournal(d.path()).Old, j.Old);
}

}  // namespace
}  // namespace veko
