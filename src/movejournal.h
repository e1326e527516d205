// The migration's journal, data\setup-migrate.json in the new launcher folder: for every
// product a migration set out to move, the folder it left, the folder it goes to and whether
// a copy across drives was finished. It is written before the first product moves, so that a
// rerun after a killed run can tell a product that run moved from a missing product whose
// name merely matches a folder under the new apps folder, or from a copy cut short.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "error.h"
#include "json.h"

namespace veko {

struct productMove {
  std::string From;
  std::string To;
  bool Copied = false;  // copied across drives in full; only then is the source recycled
  // Whether the entry says, true or false, if its copy was finished. Entries written by older
  // builds say nothing (no member, or null): such a move put the product whole at To, but what
  // stands under To's side name may be a copy cut short or the only whole one. Such an entry
  // is written back as it was read, with null.
  bool CopyTold = true;
  static const json::Fields<productMove>& jsonFields();
};

// The journal as stored; members are written in this order.
struct moveJournal {
  // The old launcher folder of the migration that wrote the journal; empty in journals of
  // older builds, which were written only once a product was to move.
  std::string Old;
  std::map<std::string, productMove> Moves;  // by product key
  // The backups of the new launcher's own data the migration made, for its reruns to report.
  std::vector<std::string> Backups;
  // Set when the migration ran to its end; a later one, even from the same old folder (an old
  // launcher put back there), is then no rerun of it. Journals of older builds leave it unset.
  bool Finished = false;
  // The SHA-256 (lower-case hex) of the configuration the migration wrote last: a later run
  // that finds it unchanged knows it for its own, not the user's.
  std::string Config;
  static const json::Fields<moveJournal>& jsonFields();
};

// The journal of the launcher folder dir: the entries that can be read whole. A move it
// cannot vouch for is not claimed, so a journal that is missing or not JSON is empty.
moveJournal readMoveJournal(const std::string& dir);

// Replaces the journal of dir. Fails with kinds::filesystem as "%w: %v".
Error writeMoveJournal(const std::string& dir, const moveJournal& journal);

}  // namespace veko
