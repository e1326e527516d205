#include "moves.h"

#include <optional>
#include <vector>

#include "files.h"
#include "paths.h"

namespace veko {

Error moveDir(const std::string& src, const std::string& dst, const RemoveFunc& clearPart, const RemoveFunc& remove) {
  if (Error err = files::mkdirAll(paths::parent(dst))) return err;
  // Only a rename to another volume is done by copying. On one volume any other failure (a
  // file in the folder held open, which Windows refuses to rename the folder over, after
  // files::rename's retries) is returned: a copy there would need the space twice and could
  // not take the source away either.
  Error renamed = files::rename(src, dst);
  if (!renamed) return {};
  if (!files::isCrossVolume(renamed)) return renamed;
  // The copy is made under a name of its own and takes dst's name only once complete and
  // once the source was handed to `remove`: a copy cut short (a failure, or the process
  // killed) never stands at dst, where a later run would take it for a product folder
  // already there. Until the copy is complete src is the whole product, afterwards the copy
  // is; `remove` is the caller's moment to note that before src starts to go.
  std::string part = dst + kPartSuffix;
  // What an earlier, interrupted copy left; the caller knows whether it is only that.
  if (auto at = files::lstat(part); !at.err || !at.err.isNotExist())
    if (Error err = clearPart(part)) return err;
  if (Error err = copyTree(src, part, nullptr)) {
    files::removeAll(part);
    return err;
  }
  Error removed = remove(src);
  if (Error err = files::rename(part, dst)) return err;
  return removed;
}

Error copyTree(const std::string& src, const std::string& dst, const SkipFunc& skip) {
  Error failure;
  files::walk(src, [&](const std::string& path, const files::Info& info, const Error& err) {
    if (err) {
      failure = err;
      return files::WalkAction::stop;
    }
    std::optional<std::string> rel = paths::rel(src, path);
    if (!rel) {
      failure = Error::make("copy " + path + ": not below " + src);
      return files::WalkAction::stop;
    }
    if (skip && *rel != "." && skip(*rel)) return files::WalkAction::next;
    if (info.isLink) {
      // What a link leads to lies outside the tree being copied (or loops back into it);
      // the copy stops, and a move keeps its source.
      failure = Error::make("copy " + path + ": a symbolic link or junction is not copied");
      return files::WalkAction::stop;
    }
    std::string target = paths::join({dst, *rel});
    failure = info.isDir ? files::mkdirAll(target) : copyFile(path, target);
    return failure ? files::WalkAction::stop : files::WalkAction::next;
  });
  return failure;
}

Error copyFile(const std::string& src, const std::string& dst) {
  auto in = files::File::open(src, files::File::Mode::read);
  if (in.err) return in.err;
  // Opening the destination for writing would empty the source when both are one file,
  // under two names (a link, a junction, another drive letter or a mount on the way).
  auto from = files::fileId(src);
  auto to = files::fileId(dst);
  if (from.err) return from.err;
  if (!to.err && to.value == from.value) return Error::make("copy " + src + " " + dst + ": the same file under two names");
  auto out = files::createNew(dst);
  if (out.err) return out.err;
  std::vector<char> buf(1 << 16);
  for (;;) {
    auto n = in.value.read(buf.data(), buf.size());
    if (n.err) return n.err;
    if (n.value == 0) break;
    if (Error err = out.value.write(buf.data(), n.value)) return err;
  }
  // The source is closed by its destructor; only the destination's close can lose bytes.
  return out.value.close();
}

}  // namespace veko
