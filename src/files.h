// Every file-system call of the program. Paths are Windows path texts in UTF-8; this unit
// alone turns them into the native form (UTF-16 on Windows; "\" made "/" in the host build).
// Errors are platform errors marked as path errors, with messages such as
// "open C:\x\a.txt: <system text>".
// A link is a symbolic link, or on Windows also a junction. Only stat and the opening of
// files follow links; lstat and listDir report a link as one (isLink, never isDir), and
// removeAll and walk never reach what a link leads to.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error.h"

namespace veko::files {

struct Info {
  bool isDir = false;
  bool isRegular = false;
  bool isLink = false;
  uint64_t size = 0;
};

struct Entry {
  std::string name;  // the name as stored, UTF-8
  Info info;         // without following links
};

// Status following links / not following links. Fails (isNotExist() true) when nothing is there.
Result<Info> stat(const std::string& path);
Result<Info> lstat(const std::string& path);

// The entries of a folder, sorted by name in ascending byte order.
Result<std::vector<Entry>> listDir(const std::string& path);

// Creates the folder and its missing ancestors (0755 where such bits apply). Fine if it exists.
Error mkdirAll(const std::string& path);
// rename, remove and removeAll try again while the file is busy (isBusy): scanners and
// indexers hold fresh files for moments. The pauses grow from 50 ms to 2 s, 9.15 s in all
// at most; any other failure is returned at once.
// Renames, replacing an existing file at `to`. Fails across volumes (isCrossVolume).
Error rename(const std::string& from, const std::string& to);
// One try of rename, for a caller with a schedule of its own (the result file, whose progress
// is written best-effort while a reader may hold it).
Error renameWithoutRetry(const std::string& from, const std::string& to);
// Removes one file, one empty folder or one link.
Error remove(const std::string& path);
// Removes a folder tree (or a file); a link, at the path or inside the tree, is removed
// itself. Nothing at the path is no error. Stops at the first failure.
Error removeAll(const std::string& path);

// True when the failure is a sharing violation or access denied (EBUSY, ETXTBSY or EACCES
// on the host): another program holds the file, or a folder with a held file in it.
bool isBusy(const Error& err);
// True when a rename failed because its two paths lie on different volumes.
bool isCrossVolume(const Error& err);
// True when the failure says that nothing is at the path (file or path not found), as
// opposed to a path that could not be looked at: a drive not ready or gone, access denied,
// a network error.
bool isNotFound(const Error& err);

Result<std::string> readFile(const std::string& path);
// Writes the whole file, created or truncated (0644 where such bits apply).
Error writeFile(const std::string& path, std::string_view data);
// Replaces the file's content through a new file beside it (path + ".setup-new") and a
// rename, so an interrupted run (or a power cut: the new content is on the disk before the
// rename) leaves either the old or the new content, never a part.
// On failure the old content stays and the new file is removed.
Error replaceFile(const std::string& path, std::string_view data);

// The absolute form of a path by the platform's full-path rule (GetFullPathNameW on Windows).
Result<std::string> fullPath(const std::string& path);
// The path with its 8.3 short names replaced by the long names they stand for
// (GetLongPathNameW on Windows); fails when the path does not exist. The host build has no
// short names and gives the path back unchanged.
Result<std::string> longName(const std::string& path);
// The path with every link and junction on the way resolved, as the file system finds the
// place it names (GetFinalPathNameByHandleW on Windows, realpath on the host); fails when
// nothing is there.
Result<std::string> realPath(const std::string& path);
// What tells a file or folder from every other while it exists, whatever name leads to it: a
// link, a junction, a mount or a share can give one folder names that no text comparison
// matches. The volume serial and file index on Windows, st_dev and st_ino on the host.
struct FileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileId& o) const { return volume == o.volume && index == o.index; }
};
// The identity of what the path leads to, links followed; fails when nothing is there.
Result<FileId> fileId(const std::string& path);

// Where the file system finds the place a path names, also one that does not exist yet: the
// final path of its nearest existing ancestor (links, junctions, substituted and mapped
// drives resolved) with the missing elements below it as written.
struct Place {
  std::string path;             // the final path joined with `rest`
  std::string rest;             // the missing elements, "" when the path exists
  std::vector<FileId> chain;    // the ancestor's identity, then those of the folders above it
};
// The place of path, made absolute first; fails when not even a drive or root of it can be
// found (nor identified).
Result<Place> locate(const std::string& path);
// The key under which every name of one folder takes one folder lock: the identity
// (paths::identity) of locate's path, or of the absolute text when the place cannot be found.
std::string placeKey(const std::string& path);

// How the folder a stands to the folder b.
enum class Relation { apart, same, inside /* a lies in b */, holds /* b lies in a */ };
// The relation of a and b as their texts or the file system show it: the same identity
// (final path, or volume and file index) is one folder, and one whose identity is among the
// other's ancestors lies inside it. A folder that cannot be found counts as the same: every
// caller then leaves it alone.
Relation relate(const std::string& a, const std::string& b);
// The relation relate finds, or none when the texts do not decide it and one of the folders
// cannot be found: for callers to whom "the same" is the unsafe answer.
std::optional<Relation> relateFound(const std::string& a, const std::string& b);
// relate is same or inside: p is dir itself or lies in it.
bool sameOrInside(const std::string& p, const std::string& dir);
// True when the platform takes the path as it stands, without the working folder: a path
// with a drive or share and a root on Windows (paths::isAbs); on the host build, where
// "\" becomes "/", a path that begins with a separator.
bool isAbsolute(const std::string& path);

// An open file. Not shared between threads, except for readAt.
class File {
 public:
  // create: a new file, failing when anything stands at the name, a link too (CREATE_NEW;
  // O_CREAT|O_EXCL|O_NOFOLLOW), so that what is written never goes where a link leads.
  enum class Mode { read, truncate, append, create };
  File() = default;
  File(File&& o) noexcept;
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  static Result<File> open(const std::string& path, Mode mode);
  // Reads up to n bytes; 0 at the end of the file.
  Result<size_t> read(char* buf, size_t n);
  Error write(const char* data, size_t n);
  // Moves the position for the next read or write to `offset` bytes from the start.
  Error seek(uint64_t offset);
  // Reads up to n bytes from `offset` bytes after the start; 0 at the end of the file. Any
  // number of threads may call it at once on one file opened for reading; it leaves the
  // position of read and write undefined, so a file read this way is read only this way.
  Result<size_t> readAt(uint64_t offset, char* buf, size_t n);
  // The size in bytes that the file system reports; leaves the position where it was.
  Result<uint64_t> size();
  // Hands what was written so far to the file system in one write.
  Error flush();
  // flush, then waits until the file system has the bytes on the disk itself.
  Error sync();
  // Closes the file and reports whether everything written reached the file system.
  Error close();
  bool isOpen() const { return f_ != nullptr; }

 private:
  std::FILE* f_ = nullptr;
  std::string path_;
};

// Opens a new file at path for writing (File::Mode::create), first removing a plain file or a
// link that stands there (the link itself, never what it leads to). Fails, removing nothing,
// when a folder stands there.
Result<File> createNew(const std::string& path);

// What a walk callback wants next.
enum class WalkAction { next, skipDir, stop };
// Called for the root and then for every entry, in name order, depth first. `err` is set
// when the entry's status or (in a second call for a folder) its listing failed.
using WalkFn = std::function<WalkAction(const std::string& path, const Info& info, const Error& err)>;
// Walks the tree below root without following links. Returns true when fn stopped it.
bool walk(const std::string& root, const WalkFn& fn);

}  // namespace veko::files
