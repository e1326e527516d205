// veko-download-bench URL SHA256 SIZE DEST: downloads URL (SIZE bytes) to DEST with downloadVerified (the
// helper's download client, 600-second limit) and prints the outcome and the time taken.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "download.h"
#include "http.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: veko-download-bench URL SHA256 SIZE DEST\n", stderr);
    return 2;
  }
  auto client = veko::http::newClient(std::chrono::seconds(600));
  int64_t lastDone = 0;
  auto start = std::chrono::steady_clock::now();
  veko::Error err = veko::downloadVerified(*client, argv[1], argv[2], std::atoll(argv[3]), argv[4],
                                           [&](int64_t done, int64_t) { lastDone = done; });
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (err) {
    std::fprintf(stderr, "download failed: %s\n", err.message().c_str());
    return 1;
  }
  std::printf("downloaded %lld bytes in %.3f s\n", static_cast<long long>(lastDone), secs);
  return 0;
}
