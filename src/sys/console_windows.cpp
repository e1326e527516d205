/*
 * Takes the arguments from the process's wide command line, ignoring the argv passed in, and puts
 * both standard output and standard error in binary mode.
 */
#include "sys/console.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>
#include <shellapi.h>

#include "text.h"

namespace veko::sys {

std::vector<std::string> processArgs(int, char**) {
  std::vector<std::string> out;
  int n = 0;
  LPWSTR* w = CommandLineToArgvW(GetCommandLineW(), &n);
  // A failed split gives an empty list, without even the program name.
  if (!w) return out;
  for (int i = 0; i < n; ++i) {
    std::u16string s(reinterpret_cast<const char16_t*>(w[i]));
    out.push_back(fromUtf16(s));
  }
  LocalFree(w);
  return out;
}

void setBinaryStdout() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace veko::sys
