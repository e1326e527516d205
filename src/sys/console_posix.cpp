/*
 * Passes argv through byte for byte; standard output needs no switch.
 */
#include "sys/console.h"

namespace veko::sys {

std::vector<std::string> processArgs(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void setBinaryStdout() {}

}  // namespace veko::sys
