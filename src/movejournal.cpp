/*
 * Turns the journal into JSON and back. Writing encodes the whole struct through the field tables,
 * while reading walks the top-level members by hand and uses a table only for each single move.
 * Each write replaces the whole file, so an entry that reading dropped is gone once the result is
 * written back.
 */
#include "movejournal.h"

#include "errcodes.h"
#include "files.h"
#include "paths.h"
#include "text.h"

namespace veko {
namespace {

std::string journalPath(const std::string& dir) { return paths::join({dir, "data", "setup-migrate.json"}); }

// "copied" as true, false or null; null (or no member at all) leaves the copy untold.
json::Field<productMove> copiedField() {
  return {"copied",
          [](json::Reader& r, const json::Value& v, productMove& m) {
            m.Copied = false;
            m.CopyTold = v.kind() != json::Kind::null;
            if (m.CopyTold) json::readValue(r, v, m.Copied);
          },
          [](std::string& out, const productMove& m) {
            if (m.CopyTold) json::writeValue(out, m.Copied);
            else out += "null";
          }};
}

}  // namespace

const json::Fields<productMove>& productMove::jsonFields() {
  static const json::Fields<productMove> f{
      "productMove", {json::field("from", &productMove::From), json::field("to", &productMove::To),
                      copiedField()}};
  return f;
}

// Used here for writing only: readMoveJournal matches the same names itself, so a field added to
// this table must be added there too or it is lost on a rerun.
const json::Fields<moveJournal>& moveJournal::jsonFields() {
  static const json::Fields<moveJournal> f{"moveJournal", {json::field("old", &moveJournal::Old), json::field("moves", &moveJournal::Moves),
                                                 json::field("backups", &moveJournal::Backups),
                                                 json::field("finished", &moveJournal::Finished),
                                                 json::field("config", &moveJournal::Config)}};
  return f;
}

moveJournal readMoveJournal(const std::string& dir) {
  moveJournal journal;
  auto data = files::readFile(journalPath(dir));
  // An unreadable file and one that does not parse both give the empty journal; the caller is not
  // told which.
  if (data.err) return journal;
  auto doc = json::parse(json::dropBom(data.value));
  if (doc.err) return journal;
  // Entry by entry, so that one spoilt entry does not make the others' moves unknown.
  for (const json::Member& top : doc.value.members()) {
    if (top.name == "old") json::decodeValue(top.value, journal.Old);
    if (top.name == "finished") json::decodeValue(top.value, journal.Finished);
    if (top.name == "backups") json::decodeValue(top.value, journal.Backups);
    if (top.name == "config") json::decodeValue(top.value, journal.Config);
    if (top.name != "moves") continue;
    for (const json::Member& entry : top.value.members()) {
      productMove m;
      // The struct's default is true, so an entry with no "copied" member would otherwise pass for
      // one that says false. With only "from" and "to" it stays untold and is written back as
      // null.
      m.CopyTold = false;  // until the entry says
      // An entry that fails to decode is left out whole, never kept half filled.
      if (!json::decodeValue(entry.value, m)) journal.Moves[entry.name] = m;
    }
  }
  return journal;
}

Error writeMoveJournal(const std::string& dir, const moveJournal& journal) {
  // The first entry can come before the launcher has its data folder.
  Error err = files::mkdirAll(paths::join({dir, "data"}));
  if (!err) err = files::replaceFile(journalPath(dir), json::encode(journal));
  return err ? errorf("%w: %v", kinds::filesystem, err) : Error{};
}

}  // namespace veko
