#include "movejournal.h"

#include "config.h"
#include "errcodes.h"
#include "files.h"
#include "paths.h"
#include "text.h"

namespace veko {
namespace {

std::string journalPath(const std::string& dir) { return paths::join({dir, "data", "setup-migrate.json"}); }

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
  auto data = files::readFile(journalPath(dir));
  moveJournal journal;
  if (data.err || readJSON(data.value, journal)) return {};
  return journal;
}

Error writeMoveJournal(const std::string& dir, const moveJournal& journal) {
  if (Error err = files::replaceFile(journalPath(dir), json::encode(journal)))
    return errorf("%w: %v", kinds::filesystem, err);
  return {};
}

}  // namespace veko
