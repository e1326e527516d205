// The setup record, data\setup-install.json in the launcher folder: which top-level names
// came from the package, and whether this program created the launcher folder itself.
#pragma once

#include <string>
#include <vector>

#include "error.h"
#include "json.h"

namespace veko {

// The record as stored; members are written in this order.
struct setupRecord {
  bool Created = false;            // the folder was missing or empty at an install by us
  std::vector<std::string> Files;  // top-level names placed by the last install or repair
  static const json::Fields<setupRecord>& jsonFields();
};

// The path of the setup record inside the launcher folder dir.
std::string recordPath(const std::string& dir);

// Writes the record for an install or repair of dir: created stays true once an earlier
// record said so; files are the top-level names of the package names (data folder left
// out). Fails with kinds::filesystem as "%w: %v" when the file cannot be written.
Error writeRecord(const std::string& dir, bool created, const std::vector<std::string>& names);

// Reads the record of dir: value.Created and value.Files, with the raw read or decode error
// (never wrapped in an error kind). When the file cannot be read the value is false and
// empty; after a decoding error it holds whatever could be read, so callers may use it anyway.
Result<setupRecord> readRecord(const std::string& dir);

}  // namespace veko
