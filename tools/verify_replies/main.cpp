// veko-verify-replies SERVER_JSON NONCES REPLIES: checks recorded update-check replies.
//
// NONCES holds the nonces sent, one per line. REPLIES holds one reply per line: the HTTP
// status, a blank and the body with its line ends made blanks. Each reply must have status
// 200 and pass VerifyManifest under the key of SERVER_JSON, answering a nonce that was sent
// and that no other reply answered. Prints the counts; exits 1 when any reply fails.
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "check.h"
#include "errcodes.h"
#include "files.h"
#include "json.h"
#include "manifest.h"
#include "server.h"

namespace {

int usage() {
  std::fputs("usage: veko-verify-replies SERVER_JSON NONCES REPLIES\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veko;
  if (argc != 4) return usage();
  auto text = files::readFile(argv[1]);
  if (text.err) return std::fprintf(stderr, "%s\n", text.err.message().c_str()), 1;
  auto cfg = loadServerCfg(text.value);
  if (cfg.err) return std::fprintf(stderr, "%s\n", cfg.err.message().c_str()), 1;
  const std::string pubKey(cfg.value.PubKey.begin(), cfg.value.PubKey.end());

  std::set<std::string> sent;
  std::ifstream nonces(argv[2]);
  for (std::string line; std::getline(nonces, line);)
    if (!line.empty()) sent.insert(line);

  std::set<std::string> answered;
  std::map<std::string, long> failures;  // reason -> count
  long verified = 0;
  std::ifstream replies(argv[3]);
  for (std::string line; std::getline(replies, line);) {
    if (line.empty()) continue;
    size_t blank = line.find(' ');
    std::string status = line.substr(0, blank);
    if (status != "200" || blank == std::string::npos) {
      failures["HTTP " + status]++;
      continue;
    }
    Manifest m;
    if (Error err = json::decode(std::string_view(line).substr(blank + 1), m)) {
      failures["not a reply: " + err.message()]++;
      continue;
    }
    if (!sent.count(m.Nonce)) {
      failures["answers a nonce never sent"]++;
      continue;
    }
    if (!answered.insert(m.Nonce).second) {
      failures["answers a nonce twice"]++;
      continue;
    }
    if (Error err = VerifyManifest(pubKey, kProductId, m.Nonce, systemUnixTime(), m)) {
      failures[codeFor(err)]++;
      continue;
    }
    verified++;
  }
  long failed = 0;
  for (const auto& [reason, n] : failures) failed += n;
  std::printf("replies verified: %ld, failed: %ld (nonces sent: %zu)\n", verified, failed, sent.size());
  for (const auto& [reason, n] : failures) std::printf("  %ld x %s\n", n, reason.c_str());
  return failed == 0 ? 0 : 1;
}
