// The process's arguments as UTF-8 and its standard output in binary mode.
#pragma once

#include <string>
#include <vector>

namespace veko::sys {

// The arguments, program name first, as UTF-8 (from the wide command line on Windows).
std::vector<std::string> processArgs(int argc, char** argv);

// Makes standard output binary, so that an LF stays an LF on Windows.
void setBinaryStdout();

}  // namespace veko::sys
