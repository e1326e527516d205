/*
 * Runs fixData on temporary folders and reads back which files it made, changed, backed up or left
 * alone. server.json is dealt with first, in installs and repairs alike; config.json follows and
 * depends on the switches. Before a file is replaced its old content is saved under its name plus
 * a suffix made from the time, and new content passes through a neighbouring ".setup-new" file.
 * The time is an argument, so the tests know the backup names beforehand. readTestFile gives
 * "<missing>" for a file that is not there, which lets one comparison cover both content and
 * absence.
 */
#include "datafix.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errcodes.h"
#include "files.h"
#include "server.h"
#include "support/links.h"
#include "support/temp_dir.h"

namespace veko {
namespace {

using testing::TempDir;
using testing::readTestFile;
using testing::writeTestFile;

// std::tm counts years from 1900 and months from 0, so 2025 and January are stored as 125 and 0.
// The remaining fields, such as the weekday, stay zero.
std::tm at(int y, int mo, int d, int h, int mi, int s) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  return t;
}

// Month, hour, minute and second have one digit, so a suffix without leading zeros would not equal
// kStamp.
const std::tm kNow = at(2025, 1, 31, 9, 5, 7);
const std::string kStamp = ".bak-setup-20250131-090507";
const std::string kAppsConfig = "{\n  \"installDir\": \"D:\\\\Apps\"\n}";

// The names in a folder, or nothing when it cannot be listed.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : files::listDir(dir).value) out.push_back(e.name);
  return out;
}

TEST(DataFix, BackupSuffixIsTheLocalTimeWithLeadingZeros) {
  // December is stored as month 11 and must appear as 12, which shows that the suffix adds the one
  // back.
  EXPECT_EQ(backupSuffix(kNow), kStamp);
  EXPECT_EQ(backupSuffix(at(1999, 12, 9, 23, 59, 0)), ".bak-setup-19991209-235900");
}

TEST(DataFix, NewInstallConfigText) {
  EXPECT_EQ(newInstallConfig("D:\\Apps"), kAppsConfig);
  EXPECT_EQ(newInstallConfig("D:\\A&B <x>"), "{\n  \"installDir\": \"D:\\\\A\\u0026B \\u003cx\\u003e\"\n}");
  EXPECT_EQ(newInstallConfig("D:\\软件"), "{\n  \"installDir\": \"D:\\\\软件\"\n}");
}

TEST(DataFix, ResetRemovesTheNineSettingsAndRewritesTheRest) {
  // Theme differs from theme in its first letter alone and survives. The members that remain are
  // sorted, capitals first, but the inside of products keeps its order, b before a.
  const std::string in = R"({"theme": "dark", "products": {"b": 1, "a": {"z": 1, "y": 2}},
    "palette": 1, "lum": 2, "bgImage": "x.png", "bgKind": "img", "bgDim": 0.5,
    "customColors": [1, 2], "selfUpdateTries": 3, "pendingSelfUpdate": true,
    "installDir": "D:\\Apps", "Theme": "kept: names are exact", "window": {"w": 1}})";
  auto got = resetSettings(in);
  ASSERT_FALSE(got.err) << got.err.message();
  EXPECT_EQ(got.value,
            "{\n"
            "  \"Theme\": \"kept: names are exact\",\n"
            "  \"installDir\": \"D:\\\\Apps\",\n"
            "  \"products\": {\n"
            "    \"b\": 1,\n"
            "    \"a\": {\n"
            "      \"z\": 1,\n"
            "      \"y\": 2\n"
            "    }\n"
            "  },\n"
            "  \"window\": {\n"
            "    \"w\": 1\n"
            "  }\n"
            "}");
}

TEST(DataFix, ResetOfSomethingThatIsNotAConfigurationIsBadConfig) {
  // "{} x" begins with a complete object and is refused because of what follows it.
  for (const char* text : {"", "[]", "{} x", "not json"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(resetSettings(text).err.is(kinds::badconfig));
  }
}

// Each test gets its own temporary folder, which stands for the program folder; the configuration
// files live in its data subfolder.
class DataFixDir : public ::testing::Test {
 protected:
  TempDir d;
  std::string data(const std::string& rel) { return d / ("data/" + rel); }
};

TEST_F(DataFixDir, NoDataFolderOnInstall) {
  // The arguments are the program folder, the software folder, the repair switch, the reset switch
  // and the time. The data folder does not exist yet and is created on the way.
  ASSERT_FALSE(fixData(d.path(), "D:\\Apps", false, false, kNow));
  EXPECT_EQ(readTestFile(data("server.json")), std::string(builtinServerJSON));
  EXPECT_EQ(readTestFile(data("config.json")), kAppsConfig);
  // The exact list also shows that no ".setup-new" file is left behind.
  EXPECT_EQ(namesIn(d / "data"), (std::vector<std::string>{"config.json", "server.json"})) << "no backups";
}

TEST_F(DataFixDir, ServerJSONIsReplacedOnlyWhenItNamesAnotherServer) {
  const std::string base = std::string(builtinServerJSON);
  // Replaces the first place where `from` occurs, so `from` has to be present in the built-in
  // text.
  auto swapped = [&](const std::string& from, const std::string& to) {
    std::string s = base;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  auto valueOf = [&](const std::string& member) {
    // The 5 stands for the two quotes round the name, the colon, the space and the opening quote
    // of the value. For pubkey the value starts 6 + 5 = 11 characters after the match, which
    // relies on the built-in text having one space after the colon.
    size_t from = base.find("\"" + member + "\": \"") + member.size() + 5;
    return base.substr(from, base.find('"', from) - from);
  };
  const std::string reordered =
      std::string("{\"pubkey\":\"") + valueOf("pubkey") + "\",\"base\":\"" + valueOf("base") + "\"}";
  struct Case {
    const char* name;
    std::string old;
    bool replaced;
  } cases[] = {
      {"same bytes", base, false},
      {"other layout and member order", reordered, false},
      {"byte-order mark", "\xEF\xBB\xBF" + base, false},
      {"another port", swapped(valueOf("base"), valueOf("base") + "1"), true},
      {"another key", swapped("\"pubkey\": \"", "\"pubkey\": \"A"), true},
      {"not JSON", "not json", true},
      {"empty", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    writeTestFile(dir / "data/server.json", c.old);
    ASSERT_FALSE(fixData(dir.path(), "", true, false, kNow));
    // A file that names the same server stays byte for byte as it was, mark and layout included:
    // the comparison is by meaning, while a replacement writes the built-in text.
    EXPECT_EQ(readTestFile(dir / "data/server.json"), c.replaced ? base : c.old);
    EXPECT_EQ(readTestFile(dir / ("data/server.json" + kStamp)), c.replaced ? c.old : "<missing>");
  }
}

// What happens to config.json, by the switches and whether the file exists.
TEST(DataFix, ConfigJSONByRun) {
  const std::string old = "{\"theme\": \"dark\", \"installDir\": \"E:\\\\Old\"}";
  const std::string resetForm = "{\n  \"installDir\": \"E:\\\\Old\"\n}";
  struct Case {
    const char* name;
    // An install creates a missing file if a software folder is given and leaves a present one
    // alone. A repair does not create it, even with a software folder; it rewrites a present file
    // when reset is on and otherwise leaves it.
    bool present;
    std::string apps;
    bool repair, reset;
    std::string want;  // "<missing>" when not created
    bool backup;
  } cases[] = {
      {"install, missing, software folder given", false, "D:\\Apps", false, false, kAppsConfig, false},
      {"install, missing, no software folder", false, "", false, false, "<missing>", false},
      {"install, present", true, "D:\\Apps", false, false, old, false},
      {"repair without reset", true, "", true, false, old, false},
      {"repair with reset, present", true, "", true, true, resetForm, true},
      {"repair with reset, missing", false, "", true, true, "<missing>", false},
      {"repair with a software folder, missing", false, "D:\\Apps", true, false, "<missing>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.present) writeTestFile(dir / "data/config.json", old);
    ASSERT_FALSE(fixData(dir.path(), c.apps, c.repair, c.reset, kNow));
    EXPECT_EQ(readTestFile(dir / "data/config.json"), c.want);
    // A backup holds the old text unchanged, and its absence shows that nothing was rewritten.
    EXPECT_EQ(readTestFile(dir / ("data/config.json" + kStamp)), c.backup ? old : "<missing>");
    EXPECT_EQ(readTestFile(dir / "data/server.json"), std::string(builtinServerJSON));
  }
}

TEST_F(DataFixDir, ResetWithoutAnySettingStillBacksUpAndRewrites) {
  // None of the removable settings is present, but the text is neither sorted nor indented, so the
  // rewrite is still visible in the result.
  const std::string old = "{\"products\":{},\"installDir\":\"D:\\\\Apps\"}";
  writeTestFile(data("config.json"), old);
  ASSERT_FALSE(fixData(d.path(), "", true, true, kNow));
  EXPECT_EQ(readTestFile(data("config.json" + kStamp)), old);
  EXPECT_EQ(readTestFile(data("config.json")), "{\n  \"installDir\": \"D:\\\\Apps\",\n  \"products\": {}\n}");
}

TEST_F(DataFixDir, ResetOfDamagedConfigFailsAfterServerFixAndWritesNoBackup) {
  // About 20 KB of nested arrays, which indentation would turn into roughly 2 * 9999 * 9999, or
  // 200 million bytes, against a bound of 67,108,864.
  const std::string deep = "{\"a\":" + std::string(9999, '[') + std::string(9999, ']') + "}";
  struct {
    const char* name;
    std::string config;
  } cases[] = {{"not JSON", "{broken"}, {"a rewrite that would pass 64 MiB", deep}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeTestFile(data("config.json"), c.config);
    // Written again in each round because the round before has already replaced it with the
    // built-in text.
    writeTestFile(data("server.json"), "old server");
    Error err = fixData(d.path(), "", true, true, kNow);
    ASSERT_TRUE(err.is(kinds::badconfig)) << err.message();
    EXPECT_EQ(readTestFile(data("config.json")), c.config);
    // The new text is worked out before the old one is backed up, so a configuration that cannot
    // be reset leaves no backup behind. The server file is corrected by then and stays so.
    EXPECT_EQ(readTestFile(data("config.json" + kStamp)), "<missing>");
    EXPECT_EQ(readTestFile(data("server.json")), std::string(builtinServerJSON));
  }
}

TEST_F(DataFixDir, UnreadableConfigIsLeftAloneEvenOnReset) {
  // Creates a folder named config.json, which exists but cannot be read as a file. Both a reset
  // and an install then report success and leave it as it is.
  ASSERT_FALSE(files::mkdirAll(data("config.json/inside")));
  EXPECT_FALSE(fixData(d.path(), "D:\\Apps", true, true, kNow));
  EXPECT_FALSE(fixData(d.path(), "D:\\Apps", false, false, kNow));
  EXPECT_TRUE(files::stat(data("config.json/inside")).value.isDir);
}

TEST_F(DataFixDir, ResetTwiceInTheSameSecondKeepsTheFirstBackup) {
  writeTestFile(data("config.json"), "{\"theme\": 1}");
  writeTestFile(data("server.json"), "first");
  ASSERT_FALSE(fixData(d.path(), "", true, true, kNow));
  writeTestFile(data("server.json"), "second");
  // This run finds "second" in server.json and a configuration that is already {}, and both first
  // backup names are taken. It therefore saves them with -2 added. The third run finds the
  // built-in server text and leaves it alone, so just config.json gets a -3.
  ASSERT_FALSE(fixData(d.path(), "", true, true, kNow));
  ASSERT_FALSE(fixData(d.path(), "", true, true, kNow));
  // The user's settings survive in the first backup; the later runs found them already reset.
  EXPECT_EQ(readTestFile(data("config.json" + kStamp)), "{\"theme\": 1}");
  EXPECT_EQ(readTestFile(data("config.json" + kStamp + "-2")), "{}");
  EXPECT_EQ(readTestFile(data("config.json" + kStamp + "-3")), "{}");
  EXPECT_EQ(readTestFile(data("server.json" + kStamp)), "first");
  EXPECT_EQ(readTestFile(data("server.json" + kStamp + "-2")), "second");
  EXPECT_EQ(readTestFile(data("server.json" + kStamp + "-3")), "<missing>");
}

#ifndef _WIN32
// Links planted at the names of side files had the reset write into the files they lead to.
// (Wine cannot hold a link to a file: see LinkedFolder.SideFilesAreMadeNewNeverWrittenThroughALink.)
TEST_F(DataFixDir, ResetWritesNoSideFileThroughALink) {
  writeTestFile(data("config.json"), "{\"theme\": 1}");
  writeTestFile(d / "elsewhere/a.txt", "a");
  writeTestFile(d / "elsewhere/b.txt", "b");
  // One link waits at the temporary name for the new configuration, the other at the temporary
  // name for its backup. Writing through either would change a file outside the data folder.
  testing::FolderLink first(d / "elsewhere/a.txt", data("config.json.setup-new"));
  testing::FolderLink second(d / "elsewhere/b.txt", data("config.json" + kStamp + ".setup-new"));
  ASSERT_FALSE(fixData(d.path(), "", true, true, kNow));
  EXPECT_EQ(readTestFile(d / "elsewhere/a.txt"), "a");
  EXPECT_EQ(readTestFile(d / "elsewhere/b.txt"), "b");
  // The run does not give up because of the links: both the backup and the new configuration end
  // up in place.
  EXPECT_EQ(readTestFile(data("config.json" + kStamp)), "{\"theme\": 1}");
  EXPECT_EQ(readTestFile(data("config.json")), "{}");
}
#endif

TEST(DataFix, WriteFailuresAreFileSystemErrors) {
  const std::string head = kinds::filesystem.message() + ": ";
  const std::string config = "{\"theme\": 1}";
  // Each case blocks one write by putting a non-empty folder (or a file) where it goes, and
  // names a file whose content must be unchanged afterwards.
  struct Case {
    const char* name;
    // The path that is made unusable before the run. The ".setup-new" names stop a write at its
    // first step, while the old file is still whole.
    std::string blocked;
    bool blockWithFile;
    std::string apps;
    bool repair, reset;
    std::string prefix;
    std::string file, content;
  } cases[] = {
      {"data folder is a file", "data", true, "D:\\Apps", false, false, head, "data", "a file"},
      {"server.json", "data/server.json", false, "D:\\Apps", false, false, head, "data/config.json", "<missing>"},
      {"server.json backup", "data/server.json" + kStamp + ".setup-new", false, "", true, false, head, "data/server.json", "other"},
      {"config.json backup before reset", "data/config.json" + kStamp + ".setup-new", false, "", true, true,
       head + "重置前备份失败，没有重置: ", "data/config.json", config},
      // Rewrites go through a new file beside the old one: the old stays whole when the new
      // one cannot be made, as it would after a kill in the middle of the write.
      {"config.json rewritten on reset", "data/config.json.setup-new", false, "", true, true, head,
       "data/config.json", config},
      {"server.json rewritten", "data/server.json.setup-new", false, "", true, false, head, "data/server.json",
       "other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // When the blocker is a file, that file is also the one whose content is checked. Otherwise a
    // folder takes the place, and the inner folder keeps it from being empty, so it cannot simply
    // be removed or replaced.
    if (c.blockWithFile) {
      writeTestFile(dir / c.blocked, c.content);
    } else {
      ASSERT_FALSE(files::mkdirAll(dir / (c.blocked + "/inside")));
      // "<missing>" is an expectation and not a text to write: with server.json blocked, the run
      // has to fail before config.json is created.
      if (c.content != "<missing>") writeTestFile(dir / c.file, c.content);
    }
    Error err = fixData(dir.path(), c.apps, c.repair, c.reset, kNow);
    ASSERT_TRUE(err.is(kinds::filesystem)) << err.message();
    // The backup failure before a reset has a longer prefix that tells the user nothing was reset;
    // the others have the kind's text alone.
    EXPECT_EQ(err.message().rfind(c.prefix, 0), 0u) << err.message();
    EXPECT_GT(err.message().size(), c.prefix.size()) << "the system's message follows";
    EXPECT_EQ(readTestFile(dir / c.file), c.content);
  }
}

}  // namespace
}  // namespace veko
