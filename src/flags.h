// The command line's flags: one or two dashes, "=value" or the next argument, the -reset
// switch, parsing stops at the first argument that is not a flag or after "--".
#pragma once

#include <string>
#include <vector>

#include "error.h"

namespace veko {

struct commandOptions {
  std::string status, log, dir, apps, root, old, keep;
  bool reset = false;
};

struct flagParse {
  commandOptions options;
  // The parser's message ("flag provided but not defined: -x", "flag: help requested", ...).
  Error err;
  // What the parser writes to standard error on failure: its message (not for a help
  // request) and the usage listing of all flags.
  std::string diagnostics;
};

// Parses the arguments that follow the command word; `name` is the command word.
flagParse parseFlags(const std::string& name, const std::vector<std::string>& args);

}  // namespace veko
