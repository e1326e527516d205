// veko-setup-helper: started by the setup program once per task; see cli.h.
#include "cli.h"
#include "sys/console.h"

int main(int argc, char** argv) {
  veko::sys::setBinaryStdout();
  return veko::runProgram(veko::sys::processArgs(argc, argv));
}
