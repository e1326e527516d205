// The launcher's configuration document (member view, typed view, the migration rewrite)
// and the setup record read back from its file.
#include <algorithm>

#include "config.h"
#include "errcodes.h"
#include "files.h"
#include "fuzz_support.h"
#include "json.h"
#include "record.h"

namespace {

using namespace veko;

void configDocument(std::string_view text) {
  auto members = parseConfig(text);
  launcherConfig typed;
  (void)readJSON(text, typed);
  if (members.err) {
    FUZZ_CHECK(members.err.is(kinds::badconfig), members.err.message());
    return;
  }
  // Writing the members and reading them back gives the same names, and a second writing
  // the same text.
  auto dumped = dumpConfig(members.value);
  FUZZ_CHECK(!dumped.err, dumped.err ? dumped.err.message() : "");
  auto again = parseConfig(dumped.value);
  FUZZ_CHECK(!again.err, dumped.value);
  FUZZ_CHECK(again.value.size() == members.value.size(), dumped.value);
  auto dumpedAgain = dumpConfig(again.value);
  FUZZ_CHECK(!dumpedAgain.err, dumped.value);
  // (A name that is not UTF-8 is written with U+FFFD in its place, which stays the second time.)
  bool namesUtf8 = std::all_of(members.value.begin(), members.value.end(),
                               [](const auto& m) { return fuzz::validUtf8(m.first); });
  if (namesUtf8) FUZZ_CHECK(dumpedAgain.value == dumped.value, dumped.value);

  // A migration that moves the first product and keeps the others where they are.
  std::map<std::string, std::string> moved, kept;
  for (const auto& [key, state] : typed.Products) {
    if (moved.empty()) moved[key] = "";
    else kept[key] = "D:\\apps\\" + key;
  }
  const std::string dir = "D:\\VEKO\\apps & <more>";
  auto migrated = migrateConfig(text, dir, moved, kept);
  if (migrated.err) return;
  auto result = parseConfig(migrated.value);
  FUZZ_CHECK(!result.err, migrated.value);
  launcherConfig after;
  (void)readJSON(migrated.value, after);
  auto installDir = result.value.find("installDir");
  FUZZ_CHECK(installDir != result.value.end(), migrated.value);
  auto dirValue = json::parse(installDir->second);
  FUZZ_CHECK(!dirValue.err && dirValue.value.str() == dir, migrated.value);
}

void setupRecordFile(std::string_view text) {
  const std::string& dir = fuzz::scratchDir();
  const std::string path = recordPath(dir);
  FUZZ_CHECK(!files::mkdirAll(dir + "/data"), dir);
  FUZZ_CHECK(!files::writeFile(path, text), path);
  auto read = readRecord(dir);
  // Writing a record after any old one keeps created once it was read as true, and the new
  // record reads back whole.
  FUZZ_CHECK(!writeRecord(dir, false, {"VEKO-Launcher.exe", "lib/a.dll", "data/x"}), path);
  auto back = readRecord(dir);
  FUZZ_CHECK(!back.err, back.err ? back.err.message() : "");
  FUZZ_CHECK(back.value.Created == (!read.err && read.value.Created), std::string(text));
  FUZZ_CHECK((back.value.Files == std::vector<std::string>{"VEKO-Launcher.exe", "lib"}), std::string(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::bytes(data, size);
  configDocument(text);
  setupRecordFile(text);
  return 0;
}
