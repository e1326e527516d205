#include "migrate.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "casefold.h"
#include "clock.h"
#include "config.h"
#include "crypto.h"
#include "datafix.h"
#include "errcodes.h"
#include "extract.h"
#include "files.h"
#include "guard.h"
#include "movejournal.h"
#include "moves.h"
#include "paths.h"
#include "products.h"
#include "text.h"
#include "uninstall.h"

namespace veko {
namespace {

// The prefix of a manual item for an entry of the old launcher that stayed behind.
constexpr const char* kOldItem = "旧启动器 ";
// The prefix of a manual item for a backup of the new launcher's own data.
constexpr const char* kDataBackupItem = "新启动器原有数据的备份 ";

// One planned product move.
struct move {
  std::string key;
  std::string from;
  std::string to;
  bool leftover = false;  // a copy noted whole is at `to` already; only what is left of `from` goes
  // The journal vouches that what an earlier run left under to's side name is a copy cut
  // short, made while `from` was whole; anything else there may be the only whole copy.
  bool partCutShort = false;
};

// The folders the migration works with, all derived from its two inputs.
struct folders {
  std::string old;       // the old launcher folder, as given
  std::string launcher;  // root\Launcher
  std::string apps;      // root\Apps
  std::string legacy;    // the downloads folder joined with "VEKO"; empty when unknown
};

using productMap = std::map<std::string, std::string>;

// What the migration decides for each product, kept up to date while the moves are made.
struct decisions {
  productMap moved;         // key -> the folder it moves (or moved) to
  productMap staying;       // key -> its folder, which stays
  productMap movedFolders;  // folder a product left -> where it is now
  productMap pinned;        // key -> its missing folder, which its entry keeps
  productMap leftBehind;    // key -> what is left of its folder beside its copy, for the user
};

std::string manualItem(const std::string& key, const std::string& dir) { return trimUnicodeSpace(key + " " + dir); }

// check-root's verdict on the root. The host build's own absolute paths begin with "/" and
// name no drive, so there the drive rule alone does not refuse a path that the platform
// takes as absolute; under Windows files::isAbsolute is paths::isAbs and nothing changes.
Error checkRoot(const std::string& root) {
  Error err = paths::checkInstallRoot(root);
  if (err.is(kinds::notabs) && files::isAbsolute(root) && !paths::isAbs(root)) return {};
  return err;
}

// Refuses folders that would make the migration copy the data folder onto itself or send
// the new launcher to the recycle bin together with the old one. The file system judges,
// not the names: a link, a junction or a second drive letter gives one folder two.
Error checkOverlap(const folders& f, const std::string& root) {
  if (files::sameOrInside(f.old, f.launcher))
    return Error::make("旧启动器目录就是新的启动器目录或在它里面，没法搬家");
  if (files::sameOrInside(root, f.old))
    return Error::make("新的总目录在旧启动器目录里面，没法搬家");
  return {};
}

// The new launcher keeps the server configuration and the setup record that its install
// just wrote, and the journal of this migration (an old launcher that was itself migrated
// to has one of its own, which speaks of other folders).
bool newLauncherOwnsDataFile(const std::string& rel) {
  return equalFold(rel, "server.json") || equalFold(rel, "setup-install.json") ||
         equalFold(rel, "setup-migrate.json");
}

// The first product whose executable runs from its folder, as the running error.
Error runningProduct(const std::vector<productTarget>& targets, const migrateOps& ops) {
  for (const productTarget& t : targets) {
    if (t.Dir.empty()) continue;
    auto exe = productExes().find(paths::baseKey(t.Key));
    if (exe != productExes().end() && ops.isRunningIn(exe->second, t.Dir))
      return errorf("%w：%s", kinds::running, exe->second);
  }
  return {};
}

// True when something is at path or may be (a status query that fails for another reason
// than absence).
bool standsAt(const std::string& path) {
  auto st = files::lstat(path);
  return !st.err || !st.err.isNotExist();
}

// True when something stands at the destination, or another move already goes there.
bool destinationTaken(const std::string& to, const std::vector<move>& plan) {
  if (standsAt(to)) return true;
  for (const move& m : plan)
    if (paths::samePath(m.to, to)) return true;
  return false;
}

// The folders that must stay where they are while the migration moves and recycles: the new
// root with the new launcher, and the old launcher folder (until its own clean-up).
std::vector<keptFolder> migrationFolders(const folders& f, const std::string& root) {
  return {{root, "里面有新的安装目录"}, {f.old, "里面有旧启动器的文件夹"}};
}

// The folder of every product that stays, and what is left of one beside its copy for the
// user to judge, with the reason a folder around it cannot go.
void keepStaying(const decisions& d, std::vector<keptFolder>& kept) {
  for (const productMap* m : {&d.staying, &d.leftBehind})
    for (const auto& [key, dir] : *m)
      if (files::isAbsolute(dir)) kept.push_back({dir, "里面有没搬走的产品 " + key});
}

// The journal's entry for the move of the product t to `to`. An entry that names another
// destination was not written by this migration (the data folder is the user's to write) and
// vouches for nothing.
const productMove* journaled(const productTarget& t, const std::string& to, const moveJournal& earlier) {
  auto was = earlier.Moves.find(t.Key);
  if (was == earlier.Moves.end() || !paths::samePath(was->second.From, t.Dir) || !paths::samePath(was->second.To, to))
    return nullptr;
  return &was->second;
}

// Whether a run cut short moved the missing product t to `to`, by the journal: `to` itself,
// or, when it was copied across drives, the copy under its side name, complete once the
// journal says so (the source is recycled only then), renamed into place. A missing product
// the journal does not name claims nothing: a folder of the same name may be the user's, and
// a copy not known to be whole may be cut short while the source's drive is merely away.
bool finishedMove(const productTarget& t, const std::string& to, const moveJournal& earlier) {
  const productMove* was = journaled(t, to, earlier);
  if (!was) return false;
  std::string part = to + kPartSuffix;
  if (was->Copied && !paths::dirExists(to) && paths::dirExists(part)) files::rename(part, to);
  return paths::dirExists(to);
}

// Up to n bytes of f, fewer only at its end.
Result<size_t> readUpTo(files::File& f, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    auto r = f.read(buf + got, n - got);
    if (r.err) return {0, r.err};
    if (r.value == 0) break;
    got += r.value;
  }
  return {got, {}};
}

// Whether the files a and b hold the same bytes, or, with orBeginning, b holds the first bytes
// of a (a copy of a cut short).
bool sameBytes(const std::string& a, const std::string& b, bool orBeginning = false) {
  auto fa = files::File::open(a, files::File::Mode::read);
  auto fb = files::File::open(b, files::File::Mode::read);
  if (fa.err || fb.err) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  for (;;) {
    auto na = readUpTo(fa.value, ba.data(), ba.size());
    auto nb = readUpTo(fb.value, bb.data(), bb.size());
    if (na.err || nb.err || std::memcmp(ba.data(), bb.data(), std::min(na.value, nb.value)) != 0) return false;
    if (na.value != nb.value) return orBeginning && nb.value < na.value;
    if (na.value < ba.size()) return true;
  }
}

// The SHA-256 of a configuration's text in lower-case hex; empty when it cannot be taken.
std::string configDigest(std::string_view text) {
  auto d = crypto::sha256(text);
  return d.err ? std::string() : crypto::hexLower(d.value);
}

// The backup names for the files of the new launcher's data folder `to` that the old
// launcher's data in `from` would replace with other bytes (a root whose launcher is in use
// keeps its own settings and accounts): the data fix-up's names, free beside each file. With
// ownConfig, config.json is left out: a run of this migration cut short wrote it; so is one
// whose SHA-256 is ownDigest, the configuration an earlier migration wrote, unchanged since.
Result<std::vector<std::string>> planDataBackups(const std::string& from, const std::string& to, bool ownConfig,
                                                 const std::string& ownDigest) {
  Result<std::vector<std::string>> r;
  const std::string suffix = backupSuffix(localNow());
  files::walk(from, [&](const std::string& path, const files::Info& info, const Error& err) {
    std::optional<std::string> rel = paths::rel(from, path);
    if (err || !rel || *rel == "." || info.isDir || newLauncherOwnsDataFile(*rel) ||
        (ownConfig && equalFold(*rel, "config.json")))
      return files::WalkAction::next;
    std::string there = paths::join({to, *rel});
    auto st = files::lstat(there);
    // A file that holds the old launcher's bytes, or their beginning (a copy cut short), loses
    // nothing to the copy.
    if (st.err || !st.value.isRegular || sameBytes(path, there, true)) return files::WalkAction::next;
    if (!ownDigest.empty() && equalFold(*rel, "config.json") && configDigest(files::readFile(there).value) == ownDigest)
      return files::WalkAction::next;
    auto backup = freeBackupPath(there, suffix);
    if (backup.err) {
      r.err = backup.err;
      return files::WalkAction::stop;
    }
    r.value.push_back(backup.value);
    return files::WalkAction::next;
  });
  return r;
}

// Moves each file of the new launcher's data folder `to` aside to the backup name planned for
// it (the name less its backup suffix). A backup already there was made by a run cut short; a
// file gone, outside `to`, or already holding the old launcher's bytes (that run's data copy
// from `from`) needs none. Stops at the first failure, before the copy that would replace it.
Error makeDataBackups(const std::vector<std::string>& backups, const std::string& from, const std::string& to) {
  for (const std::string& backup : backups) {
    auto made = files::lstat(backup);
    if (!made.err || !made.err.isNotExist()) continue;
    std::string file = backup.substr(0, backup.rfind(".bak-setup-"));
    std::optional<std::string> rel = paths::rel(to, file);
    auto st = files::lstat(file);
    if (!rel || *rel == "." || st.err || !st.value.isRegular || sameBytes(paths::join({from, *rel}), file, true)) continue;
    if (Error err = files::rename(file, backup)) return err;
  }
  return {};
}

// Whether a and b are one file or folder under two names; unidentifiable ones count as one.
bool oneThing(const std::string& a, const std::string& b) {
  auto ia = files::fileId(a);
  auto ib = files::fileId(b);
  return ia.err || ib.err || ia.value == ib.value;
}

// Whether the folder `copy` holds every folder and file below the folder `left`, files byte
// for byte, and `left` holds a file at all. Neither may be a link, nor one folder with the
// other, and no link inside either counts: what a link leads to is not a copy, and recycling
// `left` for it could send the product's only files away. Nor may a folder or file of one be
// the other's under a second name (a mount inside either): a file is no copy of itself. A
// folder without files is held by any folder, the user's own too, so it vouches for no copy.
bool holdsAllOf(const std::string& copy, const std::string& left) {
  auto c = files::lstat(copy);
  auto l = files::lstat(left);
  if (c.err || l.err || !c.value.isDir || !l.value.isDir ||
      files::relate(copy, left) != files::Relation::apart)
    return false;
  auto leftId = files::fileId(left);
  if (leftId.err) return false;
  std::map<std::string, files::Info> copied;  // what the copy holds, by place below it
  bool readable = true;
  files::walk(copy, [&](const std::string& path, const files::Info& info, const Error& err) {
    std::optional<std::string> rel = paths::rel(copy, path);
    if (err || !rel) {
      readable = false;
    } else if (!info.isLink) {
      // `left` mounted from a folder inside the copy would be recycled out of it.
      if (info.isDir) {
        auto id = files::fileId(path);
        readable = !id.err && !(id.value == leftId.value);
      }
      copied[*rel] = info;
    }
    return readable ? files::WalkAction::next : files::WalkAction::stop;
  });
  if (!readable) return false;
  bool holds = true, anyFile = false;
  files::walk(left, [&](const std::string& path, const files::Info& info, const Error& err) {
    std::optional<std::string> rel = paths::rel(left, path);
    auto there = rel ? copied.find(*rel) : copied.end();
    if (err || info.isLink || there == copied.end() || oneThing(path, paths::join({copy, *rel}))) {
      holds = false;
    } else if (info.isDir) {
      holds = there->second.isDir;
    } else {
      anyFile = true;
      holds = info.isRegular && there->second.isRegular && there->second.size == info.size &&
              sameBytes(path, paths::join({copy, *rel}));
    }
    return holds ? files::WalkAction::next : files::WalkAction::stop;
  });
  return holds && anyFile;
}

// Whether the copy at `to` of the product t is one a run cut short noted as whole, while t's
// folder is still there: the run was killed (or its recycling failed) while the source was
// going, perhaps file by file, so the copy is the product and the folder only what is left.
// Only a copy that holds all that is left counts: the journal is the user's to write, and a
// folder of the user's at `to` must not send the product itself to the recycle bin. Nor does
// a copy that misses what the product wrote into its old folder since (it ran from there).
// The copy takes its name only once it counts.
bool wholeCopy(const productTarget& t, const std::string& to, const moveJournal& earlier) {
  const productMove* was = journaled(t, to, earlier);
  if (!was || !was->Copied) return false;
  std::string copy = paths::dirExists(to) ? to : to + kPartSuffix;
  return holdsAllOf(copy, t.Dir) && finishedMove(t, to, earlier);
}

// The whole copy of the product t, noted so in the journal, that still stands under its side
// name because it could not take its name (under Windows a file in it held open); empty when
// there is none.
std::string copyAside(const productTarget& t, const std::string& to, const moveJournal& earlier) {
  const productMove* was = journaled(t, to, earlier);
  std::string part = to + kPartSuffix;
  if (!was || !was->Copied || paths::dirExists(to) || !paths::dirExists(part)) return {};
  return part;
}

// The product stays in the whole copy under its side name: its entry and its shortcuts name
// that folder, and so does a manual item, beside one for what is left of its old folder.
void stayAside(const std::string& key, const std::string& from, const std::string& part, decisions& d,
               std::vector<std::string>& manual) {
  d.moved.erase(key);
  d.staying[key] = part;
  d.movedFolders[from] = part;
  if (paths::dirExists(from)) {
    d.leftBehind[key] = from;
    manual.push_back(manualItem(key, from));
  }
  manual.push_back(manualItem(key, part));
}

// The side name once the product t is found at `to`. A copy that took its name is gone from
// there, and the shortcuts a run before pointed into it follow the product. A folder still
// there is no copy the journal vouches for (it vouches for what stands at `to`) and may hold
// the product's only whole copy: the user judges it, and its shortcuts keep leading there.
void sideNameAfterMove(const std::string& key, const std::string& to, decisions& d, std::vector<std::string>& manual) {
  std::string part = to + kPartSuffix;
  if (standsAt(part)) manual.push_back(manualItem(key, part));
  else d.movedFolders[part] = to;
}

// Decides for each target whether it moves, stays or is left to the user. A product folder
// that holds another product's folder is decided after it, and moves (after it) only when
// that one moves too. `earlier` is the journal of runs cut short before this one.
std::vector<move> planMoves(const std::vector<productTarget>& targets, const folders& f, const std::string& root,
                            const moveJournal& earlier, decisions& d, std::vector<std::string>& manual) {
  std::vector<move> plan;
  std::vector<std::string> dirs;
  for (const productTarget& t : targets) dirs.push_back(t.Dir);
  for (size_t i : innerFirst(dirs)) {
    const productTarget& t = targets[i];
    // A folder that is not absolute would only mean something against the working folder,
    // which is not this program's to judge: the user deals with it, and its entry keeps
    // what the old configuration wrote, since no real folder is known to write instead.
    if (!t.Dir.empty() && !files::isAbsolute(t.Dir)) {
      manual.push_back(manualItem(t.Key, t.Dir));
      continue;
    }
    if (!t.Deletable) {
      if (!t.Dir.empty()) d.staying[t.Key] = t.Dir;
      manual.push_back(manualItem(t.Key, t.Dir));
      continue;
    }
    // A link in the product folder's place leads to a folder that may be the user's own:
    // renamed, it would go along into the new apps folder; recycled, with the user's files.
    if (auto own = files::lstat(t.Dir); !own.err && own.value.isLink) {
      d.staying[t.Key] = t.Dir;
      manual.push_back(keptManualItem(manualItem(t.Key, t.Dir), {"", "是链接"}));
      continue;
    }
    // Named as Windows resolves the folder: games\VEKO-AI\. goes to Apps\VEKO-AI, not onto Apps.
    std::string to = paths::join({f.apps, paths::lastElement(paths::canonicalForm(t.Dir))});
    auto st = files::stat(t.Dir);
    if (st.err || !st.value.isDir) {
      if (t.Dir.empty() || !st.err || !st.err.isNotExist()) continue;
      if (finishedMove(t, to, earlier)) {
        d.moved[t.Key] = to;
        d.movedFolders[t.Dir] = to;
        sideNameAfterMove(t.Key, to, d, manual);
      } else if (std::string part = copyAside(t, to, earlier); !part.empty()) {
        stayAside(t.Key, t.Dir, part, d, manual);
      } else {
        if (standsAt(to)) {
          // Under the new shared folder the entry would name what stands at `to`, the user's
          // own folder perhaps, which an uninstall of the product would then take along.
          d.pinned[t.Key] = t.Dir;
        }
        // A folder under the side name that no entry vouches for may be the product's only
        // copy (a run of an older build, killed before the copy took its name): the user
        // judges it.
        if (standsAt(to + kPartSuffix)) manual.push_back(manualItem(t.Key, to + kPartSuffix));
      }
      continue;
    }
    // A product folder that holds the new root would be moved or copied into itself; one
    // that holds the old launcher or a product that stays would take them along, also to
    // the recycle bin as what is left of a whole copy.
    std::vector<keptFolder> kept = migrationFolders(f, root);
    keepStaying(d, kept);
    if (const keptFolder* holds = holdsKept(t.Dir, kept)) {
      d.staying[t.Key] = t.Dir;
      manual.push_back(keptManualItem(manualItem(t.Key, t.Dir), *holds));
      continue;
    }
    if (wholeCopy(t, to, earlier)) {
      plan.push_back({t.Key, t.Dir, to, true});
      d.moved[t.Key] = to;
      sideNameAfterMove(t.Key, to, d, manual);
      continue;
    }
    if (std::string part = copyAside(t, to, earlier); !part.empty()) {
      stayAside(t.Key, t.Dir, part, d, manual);
      continue;
    }
    if (destinationTaken(to, plan)) {
      d.staying[t.Key] = t.Dir;
      manual.push_back(manualItem(t.Key, t.Dir));
      // A copy the journal notes whole that no longer holds all of the old folder has files
      // the old folder lost: the user is told of both.
      const productMove* was = journaled(t, to, earlier);
      if (was && was->Copied) manual.push_back(manualItem(t.Key, to));
      continue;
    }
    // A folder under the side name that the journal does not account for as a copy cut
    // short may be the only whole copy of the product (the journal could not be read): the
    // user judges it, and no entry of this run may later vouch for it.
    const productMove* was = journaled(t, to, earlier);
    bool cutShort = was && was->CopyTold && !was->Copied;
    if (!cutShort && standsAt(to + kPartSuffix)) {
      d.staying[t.Key] = t.Dir;
      manual.push_back(manualItem(t.Key, t.Dir));
      manual.push_back(manualItem(t.Key, to + kPartSuffix));
      continue;
    }
    plan.push_back({t.Key, t.Dir, to, false, cutShort});
    d.moved[t.Key] = to;
  }
  return plan;
}

// Writes the configuration rewritten for the new folders into the new launcher, and notes
// its digest in the journal (which the caller writes).
Error writeConfig(const std::string& bytes, const folders& f, const decisions& d, moveJournal& journal) {
  productMap kept = d.staying;
  kept.insert(d.pinned.begin(), d.pinned.end());
  auto text = migrateConfig(bytes, f.apps, d.moved, kept);
  if (text.err) return text.err;
  if (Error err = files::replaceFile(paths::join({f.launcher, "data", "config.json"}), text.value))
    return errorf("%w: %v", kinds::filesystem, err);
  journal.Config = configDigest(text.value);
  return {};
}

// The new target of a shortcut, or empty text when it keeps its target. A target inside a
// moved product folder follows the product, also when that folder lay inside the old
// launcher folder or inside another moved product: the innermost move is where it is now.
// A target elsewhere in the old folder follows only when the new launcher has it (its
// program, its data); a product or a file that stays there keeps its shortcut working.
std::string repointed(const std::string& target, const folders& f, const productMap& movedFolders) {
  std::optional<std::string> inner;  // the target's place below the innermost moved folder
  size_t innerRel = 0;
  for (const auto& [from, to] : movedFolders) {
    auto rel = paths::relUnder(target, from);
    if (rel && (!inner || rel->size() < innerRel)) {
      inner = paths::join({to, *rel});
      innerRel = rel->size();
    }
  }
  if (inner) return *inner;
  if (auto rel = paths::relUnder(target, f.old)) {
    std::string there = paths::join({f.launcher, *rel});
    if (!files::lstat(there).err) return there;
  }
  return {};
}

// Points the desktop's shortcuts into the old places at the new ones. A shortcut that cannot
// be rewritten keeps its old target, which is no reason to stop: it becomes a manual item, and
// so does a desktop whose shortcuts cannot be read at all.
void repointShortcuts(const folders& f, const productMap& movedFolders, const migrateOps& ops,
                      std::vector<std::string>& manual) {
  auto desktop = desktopShortcutsOf(ops.desktopDir, ops.shortcutReader);
  if (desktop.err) manual.push_back(desktop.err.message());
  for (const auto& [lnk, target] : desktop.value) {
    std::string to = repointed(target, f, movedFolders);
    if (to.empty()) continue;
    if (Error err = ops.writeShortcut(lnk, to))
      manual.push_back(format("快捷方式 %s 没能改指向 %s，请手动修改（%v）", lnk, to, err));
  }
}

// The folder that holds the old folder as Windows resolves it (the parent of D:\Old\ is D:\).
std::string oldParent(const folders& f) { return paths::parent(paths::canonicalForm(f.old)); }

// True when the old folder's parent may go to the recycle bin in its place: a safe folder,
// neither a drive root nor the downloads or legacy apps folder, that holds nothing else.
bool parentMayGo(const folders& f, const std::vector<std::string>& known, const migrateOps& ops) {
  std::string parent = oldParent(f);
  if (paths::unsafeLauncherDir(parent, known)) return false;
  if (paths::samePathOrEmpty(parent, f.legacy, ops.downloadsDir)) return false;
  auto entries = files::listDir(parent);
  return !entries.err && entries.value.size() == 1 &&
         paths::samePath(entries.value.front().name, paths::lastElement(paths::canonicalForm(f.old)));
}

// Sends what is left of the old launcher to the recycle bin: the folder (or its parent) as a
// whole, or else its own entries one by one. Nothing that holds the new root or a product
// that stays is recycled: such an entry is left to the user with the reason.
void removeOld(const folders& f, const std::vector<std::string>& packageNames, const std::vector<keptFolder>& kept,
               const migrateOps& ops, std::vector<std::string>& manual) {
  std::vector<std::string> known = ops.knownDirsReal ? ops.knownDirsReal() : std::vector<std::string>{};
  removalPlanResult plan = removalPlan(f.old, false, topLevelNames(packageNames), known);
  // An entry that is or holds a link stays where it is, and the user is told.
  for (const std::string& name : plan.linked)
    manual.push_back(keptManualItem(kOldItem + paths::join({f.old, name}), {"", "是链接或里面有链接"}));
  std::vector<std::string> items;
  if (plan.whole && !holdsKept(f.old, kept)) {
    std::string parent = oldParent(f);
    items.push_back(parentMayGo(f, known, ops) && !holdsKept(parent, kept) ? parent : f.old);
  } else {
    for (const std::string& name : plan.own) items.push_back(paths::join({f.old, name}));
  }
  for (const std::string& item : items) {
    if (const keptFolder* k = holdsKept(item, kept))
      manual.push_back(keptManualItem(kOldItem + item, *k));
    else if (Error err = ops.recycle(item))
      manual.push_back(failedManualItem(kOldItem + item, err));
  }
}

}  // namespace

Result<std::vector<std::string>> runMigrate(const serverCfg& server, http::Client& client,
                                            const std::string& oldDir, const progressFunc& progress,
                                            const std::string& root, const migrateOps& ops) {
  folders f;
  f.old = oldDir;
  // The new folders are written as Windows resolves the root (C:\VEKO. is C:\VEKO): they
  // end up in the configuration and in shortcuts.
  std::string newRoot = paths::canonicalForm(root);
  f.launcher = paths::join({newRoot, "Launcher"});
  f.apps = paths::join({newRoot, "Apps"});

  // An old folder that is not absolute is not looked up against the working folder.
  if (!files::isAbsolute(oldDir) || !paths::fileExists(paths::join({oldDir, kLauncherExe})))
    return {{}, kinds::notlauncher};
  // The root and the relation of the two folders are checked here as well, before anything
  // is written: a root that check-root refuses, or folders that overlap, would otherwise
  // install into an unsuitable place or recycle the new launcher with the old one.
  if (Error err = checkRoot(root)) return {{}, err};
  if (Error err = checkOverlap(f, root)) return {{}, err};
  if (ops.isRunningIn(kLauncherExe, oldDir)) return {{}, errorf("%w：%s", kinds::running, kLauncherExe)};

  std::string bytes;
  auto data = files::readFile(paths::join({oldDir, "data", "config.json"}));
  if (data.err && !data.err.isNotExist()) return {{}, data.err};
  if (!data.err) bytes = std::move(data.value);
  launcherConfig cfg;
  if (!bytes.empty()) {
    auto members = parseConfig(bytes);
    if (members.err) return {{}, errorf("%w，没法搬家；可以先选「修复」", members.err)};
    // The document is known to be an object; a member of the wrong type only leaves its
    // field unset, and whatever could be read is used.
    readJSON(bytes, cfg);
  }

  // The new launcher's own data, where it had any before this migration, is backed up before
  // the old launcher's replaces it. What an earlier run of this migration copied there is the
  // old launcher's already (journals of older builds name no old folder: theirs too); only a
  // journal of a migration not finished whose old folder is found to be this one names such a run.
  moveJournal journal = readMoveJournal(f.launcher);
  bool rerun = !journal.Finished && (journal.Old.empty() ? !journal.Moves.empty()
                                                         : files::relateFound(journal.Old, oldDir) == files::Relation::same);
  const std::string oldData = paths::join({oldDir, "data"});
  const std::string newData = paths::join({f.launcher, "data"});
  std::vector<std::string> backups = rerun ? journal.Backups : std::vector<std::string>{};

  installOptions opts;
  opts.dir = f.launcher;
  opts.apps = f.apps;
  opts.progress = progress;
  // Backups and the journal that names this run come between the placement and the data
  // fix-up: data\ is still as the user left it, and a run killed after the fix-up wrote its
  // files is followed by one that knows them for its own, not the user's.
  opts.beforeDataFix = [&]() -> Error {
    // The journal names the backups before they are made. A rerun after a run cut short
    // first makes those that run did not get to; then it backs up, as any run does, what
    // differs from the old launcher's data (the user may have used the new launcher since a
    // run that failed), all but the configuration, which that run wrote itself.
    if (rerun)
      if (Error err = makeDataBackups(journal.Backups, oldData, newData))
        return errorf("%w: %s: %v", kinds::filesystem, "备份新启动器原有的数据失败", err);
    auto planned = planDataBackups(oldData, newData, rerun, journal.Config);
    if (planned.err) return errorf("%w: %s: %v", kinds::filesystem, "备份新启动器原有的数据失败", planned.err);
    if (!rerun) journal.Backups.clear();
    journal.Old = oldDir;
    journal.Finished = false;
    journal.Backups.insert(journal.Backups.end(), planned.value.begin(), planned.value.end());
    backups = journal.Backups;
    if (Error err = writeMoveJournal(f.launcher, journal)) return err;
    if (Error err = makeDataBackups(planned.value, oldData, newData))
      return errorf("%w: %s: %v", kinds::filesystem, "备份新启动器原有的数据失败", err);
    return {};
  };
  auto names = runInstallNames(server, client, ops.isRunningIn, ops.diskFreeBytes, ops.knownDirsReal, opts);

  // The backups are reported by every run of the migration, also by one that fails after
  // making them and by a rerun after a run cut short, which finds them in the journal.
  Result<std::vector<std::string>> r;
  std::vector<std::string>& manual = r.value;
  for (const std::string& b : backups)
    if (paths::fileExists(b)) manual.push_back(kDataBackupItem + b);
  if (names.err) {
    r.err = names.err;
    return r;
  }
  if (Error err = copyTree(oldData, newData, newLauncherOwnsDataFile)) {
    r.err = errorf("%w: %s: %v", kinds::filesystem, "搬启动器的数据和设置失败", err);
    return r;
  }

  auto downloads = ops.downloadsDir();
  if (!downloads.err) f.legacy = paths::join({downloads.value, "VEKO"});
  std::vector<productTarget> targets = productTargets(cfg.InstallDir, cfg.Products, f.legacy);
  if ((r.err = runningProduct(targets, ops))) return r;

  decisions d;
  std::vector<move> plan = planMoves(targets, f, root, journal, d, manual);
  // The journal learns of each move before it starts, so that a run killed midway is
  // followed by one that knows where the product went.
  for (const move& m : plan) journal.Moves[m.key] = {m.from, m.to, m.leftover};
  if (!plan.empty()) {
    if ((r.err = writeMoveJournal(f.launcher, journal))) return r;
  }
  // The configuration names the new folders before any product moves.
  if (!bytes.empty()) {
    if ((r.err = writeConfig(bytes, f, d, journal))) return r;
  }

  bool anyFailed = false;
  for (const move& m : plan) {
    // A product folder around one whose move failed stays too, or it would take it along.
    std::vector<keptFolder> kept;
    keepStaying(d, kept);
    const keptFolder* holds = holdsKept(m.from, kept);
    // A source that had to be copied is recycled only once the journal says its copy is
    // whole, so that a later run can tell that copy from one cut short.
    auto recycleCopied = [&](const std::string& src) -> Error {
      journal.Moves[m.key].Copied = true;
      if (Error err = writeMoveJournal(f.launcher, journal)) return err;
      return ops.recycle(src);
    };
    // A copy cut short goes for good; anything else under the side name (one that came
    // after the plan) may be the only whole copy of the product, and is the user's to judge.
    auto clearPart = [&](const std::string& part) {
      return m.partCutShort ? files::removeAll(part) : errorf("%s 已经存在，没有动它", part);
    };
    Error err = holds ? Error{} : m.leftover ? ops.recycle(m.from) : moveDir(m.from, m.to, clearPart, recycleCopied);
    if (!holds && !err) {
      d.movedFolders[m.from] = m.to;
      continue;
    }
    std::string part = m.to + kPartSuffix;
    if (!holds && journal.Moves[m.key].Copied && !paths::dirExists(m.to) && paths::dirExists(part)) {
      // The whole copy could not take its name after its source was handed to the recycle bin.
      stayAside(m.key, m.from, part, d, manual);
      anyFailed = true;
      continue;
    }
    // What stays is the user's to deal with, and the migration goes on.
    manual.push_back(holds ? keptManualItem(manualItem(m.key, m.from), *holds)
                           : failedManualItem(manualItem(m.key, m.from), err));
    // A copy noted whole at its place is the product, also when its source could not go or
    // went only in part (a file in use): what is left there may miss files.
    if (journal.Moves[m.key].Copied && paths::dirExists(m.to)) {
      d.movedFolders[m.from] = m.to;
      continue;
    }
    // Otherwise the product stays where it was (perhaps with a copy under the new apps folder).
    d.moved.erase(m.key);
    d.staying[m.key] = m.from;
    anyFailed = true;
  }
  if (anyFailed && !bytes.empty()) {
    if ((r.err = writeConfig(bytes, f, d, journal))) return r;
  }

  repointShortcuts(f, d.movedFolders, ops, manual);

  std::vector<keptFolder> kept = {{root, "里面有新的安装目录"}};
  keepStaying(d, kept);
  removeOld(f, names.value, kept, ops, manual);
  // The migration is finished once a run got here, also when the old launcher stayed (it
  // could not go to the recycle bin): the user may migrate it again much later, after using
  // the new launcher, whose data is then the user's to back up. A journal left unfinished
  // would leave it without backups: a failure to mark it is the run's.
  journal.Finished = true;
  r.err = writeMoveJournal(f.launcher, journal);
  return r;
}

}  // namespace veko
