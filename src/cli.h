// The program's entry logic: command word and flags, result file, log, dispatch to the
// command's flow, and the end of the run with its exit status.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "flags.h"
#include "status.h"

namespace veko {

// The keys of -keep: split at "|", blanks around each piece removed, empty pieces dropped.
std::set<std::string> splitKeep(std::string_view s);

struct runResult {
  std::vector<std::string> lines;
  Error err;
};

// Loads the built-in server configuration and runs the command's flow. The lines are the
// command's result lines, also reported alongside an error where the command says so.
runResult run(const std::string& command, statusFile& status, const commandOptions& o);

// The whole run for the process arguments (program name first); returns the exit status:
// 0 success, 1 failure (result file ends with code= and error=), 2 usage error. `version` and
// `--version` print "version=X.Y.Z" and return 0 without a result file or a log.
int runProgram(const std::vector<std::string>& args);

}  // namespace veko
