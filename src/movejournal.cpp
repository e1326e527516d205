#include "movejournal.h"

#include "errcodes.h"
#include "files.h"
#include "paths.h"
#include "text.h"

namespace veko {
namespace {

std::string journalPath(const std::string& dir) { return paths::join({dir, "data", "setup-migrate.json"}); }

// Whether the entry says, as true or false, whether its copy was finished. An entry that says
// nothing of it (journals were once written without it) cannot tell a copy cut short from the
// only whole copy of a product, and so vouches for nothing.
bool tellsCopied(const json::Value& entry) {
  bool told = false;
  for (const json::Member& m : entry.members()) {
    if (json::findField({"copied"}, m.name) != 0) continue;
    if (m.value.kind() != json::Kind::boolean) return false;
    told = true;
  }
  return told;
}

}  // namespace

const json::Fields<productMove>& productMove::jsonFields() {
  static const json::Fields<productMove> f{
      "productMove", {json::field("from", &productMove::From), json::field("to", &productMove::To),
                      json::field("copied", &productMove::Copied)}};
  return f;
}

const json::Fields<moveJournal>& moveJournal::jsonFields() {
  static const json::Fields<moveJournal> f{"moveJournal", {json::field("moves", &moveJournal::Moves)}};
  return f;
}

moveJournal readMoveJournal(const std::string& dir) {
  moveJournal journal;
  auto data = files::readFile(journalPath(dir));
  if (data.err) return journal;
  auto doc = json::parse(json::dropBom(data.value));
  if (doc.err) return journal;
  // Entry by entry, so that one spoilt entry does not make the others' moves unknown.
  for (const json::Member& top : doc.value.members()) {
    if (top.name != "moves") continue;
    for (const json::Member& entry : top.value.members()) {
      productMove m;
      if (tellsCopied(entry.value) && !json::decodeValue(entry.value, m)) journal.Moves[entry.name] = m;
    }
  }
  return journal;
}

Error writeMoveJournal(const std::string& dir, const moveJournal& journal) {
  if (Error err = files::replaceFile(journalPath(dir), json::encode(journal)))
    return errorf("%w: %v", kinds::filesystem, err);
  return {};
}

}  // namespace veko
