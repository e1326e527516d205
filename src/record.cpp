#include "record.h"

#include "config.h"
#include "errcodes.h"
#include "extract.h"
#include "files.h"
#include "paths.h"
#include "text.h"

namespace veko {

const json::Fields<setupRecord>& setupRecord::jsonFields() {
  static const json::Fields<setupRecord> f{
      "setupRecord",
      {json::field("created", &setupRecord::Created),
       json::field("files", &setupRecord::Files, json::emptyAsNull)}};
  return f;
}

std::string recordPath(const std::string& dir) {
  return paths::join({dir, "data", "setup-install.json"});
}

Error writeRecord(const std::string& dir, bool created, const std::vector<std::string>& names) {
  setupRecord rec;
  // Once this program created the folder, the folder stays its own to remove whole; a record
  // that cannot be read in full is not trusted for that.
  auto old = readRecord(dir);
  rec.Created = created || (!old.err && old.value.Created);
  rec.Files = topLevelNames(names);
  if (Error err = files::replaceFile(recordPath(dir), json::encode(rec)))
    return errorf("%w: %v", kinds::filesystem, err);
  return {};
}

Result<setupRecord> readRecord(const std::string& dir) {
  auto data = files::readFile(recordPath(dir));
  if (data.err) return {{}, data.err};
  setupRecord rec;
  Error err = readJSON(data.value, rec);
  return {rec, err};
}

}  // namespace veko
