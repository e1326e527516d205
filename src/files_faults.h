// The seam of the file and shell layer where a test makes calls about a named path answer as
// Windows does under real conditions, which Wine and the host build never show: a scanner
// holding a fresh file, a folder that will not rename while a file in it is open, a card
// reader without its card, a removal left pending, a volume without a recycle bin. It plays
// the part of a fault-injection environment under a storage engine, but as one table that
// the layer consults instead of a second implementation of every call: the flows keep
// calling the files unit and the recycle bin as they do in production, and the faults meet
// them where the operating system would.
//
// The program never adds a fault: its table stays empty and each call of the layer pays one
// look at an atomic flag. The pause between retries of a busy file lives here as well, so
// that a test counts the waits instead of sleeping them. Safe to use from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

#include "error.h"

namespace veko::files::faults {

// The calls a fault meets, as a bit set.
enum Op : unsigned {
  status = 1,    // stat, lstat, realPath, fileId
  list = 2,      // listDir (and so the walk)
  mkdir = 4,     // mkdirAll
  open = 8,      // File::open, whatever the mode
  rename = 16,   // rename, and replaceFile's last step
  remove = 32,   // remove and removeAll
  recycle = 64,  // the recycle bin: its check and the shell's delete
  anyOp = 127,
};

enum class Kind {
  sharing,        // ERROR_SHARING_VIOLATION (EBUSY on the host): another program holds the file
  accessDenied,   // ERROR_ACCESS_DENIED (EACCES)
  notReady,       // ERROR_NOT_READY (ENOMEDIUM): the drive has no medium, or went away
  crossVolume,    // ERROR_NOT_SAME_DEVICE (EXDEV): the rename's two paths lie on two volumes
  deletePending,  // the removal answers success, but the name stays and refuses every call
                  // (access denied) until `times` calls later its last holder lets go
  sourceStays,    // the rename answers success, but its source stays where it was
  noRecycleBin,   // the volume has no working recycle bin (a share, a stick, a bin turned off)
};

// One fault: it meets the calls in `ops` on `path` or anything below it, and a rename,
// removal or recycling of a folder that holds `path` (Windows refuses to move or delete a
// folder while a file in it is held: the folder's rename then answers access denied).
struct Fault {
  Kind kind = Kind::sharing;
  unsigned ops = anyOp;
  std::string path;
  int skip = 0;    // calls it lets through before it answers
  int times = -1;  // calls it answers after those (or, for deletePending, refuses after the
                   // removal); -1 for ever
};

// Adds a fault to the table.
void add(Fault f);
// Empties the table, forgets pending removals, and puts back the real pause and no trace.
void reset();
// Called with each call's operation and path (the source, for a rename) before the table is
// consulted; an empty function stops the tracing.
void setTrace(std::function<void(Op op, const std::string& path)> fn);
// Replaces the pause between two tries of a busy file; an empty function puts back the real
// pause, which sleeps.
void setPause(std::function<void(std::chrono::milliseconds)> fn);

}  // namespace veko::files::faults

namespace veko::files::detail {

// The fault that meets this call of `op` on `path` (and, for a rename, its destination
// `other`), counted as met, with the kind it answers with; nothing when none does. A pending
// removal of the path answers accessDenied, a folder that holds the fault's path answers
// accessDenied for a sharing violation.
std::optional<faults::Fault> met(faults::Op op, const std::string& path, const std::string& other = {});
// The error the platform gives for the fault f met by OPNAME on `what` ("OPNAME WHAT: system
// text", a path error with the system's code); no error for deletePending, sourceStays and
// noRecycleBin, which the caller acts out.
Error faultError(const char* opName, const std::string& what, const faults::Fault& f);
// What `met` finds, as the error the platform gives for it ("OPNAME PATH: system text", a path
// error with the system's code); no error when nothing meets the call. deletePending,
// sourceStays and noRecycleBin give no error here: the caller acts them out.
Error injected(const char* opName, faults::Op op, const std::string& path, const std::string& other = {});
// The system's code that a fault of this kind answers with (each platform half of the files
// unit has its own).
std::error_code faultCode(faults::Kind kind);
// Starts a pending removal of `path` for the deletePending fault `met` found: the name stays
// for as many calls as the fault's `times` (for ever when -1), then goes.
void startPending(const std::string& path, const faults::Fault& f);
// Acts out sourceStays after a rename that succeeded: puts a copy of what is now at `to`
// back at `from`.
void keepSource(const std::string& from, const std::string& to);
// Waits before the try `attempt` (1 for the second) of a busy file; the wait it took.
std::chrono::milliseconds pauseBeforeRetry(int attempt);

}  // namespace veko::files::detail
