// veko-update-server: the reference update server for tests and the demo.
//
//   veko-update-server keygen --out KEYFILE
//       writes a new private key (the 32-byte Ed25519 seed as base64url on one line) and
//       prints the matching server.json for a server on 127.0.0.1:18475.
//   veko-update-server serve --key KEYFILE --packages DIR --port N [--host 127.0.0.1]
//                            [--rate BYTES_PER_SECOND]
//       answers the update check with the newest VEKO-Launcher-X.Y.Z.zip in DIR and serves
//       the packages; prints "listening on PORT" once it accepts connections (--port 0 picks
//       a free port).
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base64.h"
#include "files.h"
#include "routes.h"
#include "support/signing.h"
#include "text.h"

namespace veko::updateserver {
namespace {

constexpr const char* kUsage =
    "usage: veko-update-server keygen --out KEYFILE\n"
    "       veko-update-server serve --key KEYFILE --packages DIR --port N [--host 127.0.0.1]\n"
    "                                [--rate BYTES_PER_SECOND]\n";

int fail(const std::string& message) {
  std::fprintf(stderr, "veko-update-server: %s\n", message.c_str());
  return 1;
}

// "--name value" pairs; false when an argument is not such a pair or names an unknown option.
bool parseOptions(const std::vector<std::string>& args, const std::vector<std::string>& known,
                  std::map<std::string, std::string>& out) {
  for (size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size() || args[i].rfind("--", 0) != 0) return false;
    std::string name = args[i].substr(2);
    if (std::find(known.begin(), known.end(), name) == known.end()) return false;
    out[name] = args[i + 1];
  }
  return true;
}

Result<std::string> readSeed(const std::string& path) {
  auto text = files::readFile(path);
  if (text.err) return {{}, text.err};
  std::string s = trimSpace(text.value);
  while (!s.empty() && s.back() == '=') s.pop_back();
  auto bytes = decodeBase64URL(s);
  if (bytes.err || bytes.value.size() != 32)
    return {{}, Error::make(path + ": not a private key (32 bytes as base64url)")};
  return {std::string(bytes.value.begin(), bytes.value.end()), {}};
}

int keygen(const std::map<std::string, std::string>& opts) {
  auto out = opts.find("out");
  if (out == opts.end()) return fail("keygen needs --out KEYFILE");
  if (!files::lstat(out->second).err) return fail(out->second + " exists; not replacing a key");
  auto seed = signing::newSeed();
  if (seed.err) return fail(seed.err.message());
  auto pub = signing::publicKey(seed.value);
  if (pub.err) return fail(pub.err.message());
  if (Error err = files::writeFile(out->second, signing::base64url(seed.value) + "\n"))
    return fail(err.message());
  std::printf("{\n  \"base\": \"http://127.0.0.1:18475\",\n  \"pubkey\": \"%s\"\n}\n",
              signing::base64url(pub.value).c_str());
  return 0;
}

int serve(const std::map<std::string, std::string>& opts) {
  for (const char* required : {"key", "packages", "port"})
    if (!opts.count(required)) return fail(std::string("serve needs --") + required);
  auto seed = readSeed(opts.at("key"));
  if (seed.err) return fail(seed.err.message());
  auto dir = files::stat(opts.at("packages"));
  if (dir.err || !dir.value.isDir) return fail(opts.at("packages") + ": not a folder");
  const std::string host = opts.count("host") ? opts.at("host") : "127.0.0.1";
  int port = 0;
  try {
    port = std::stoi(opts.at("port"));
  } catch (...) {
    return fail("--port needs a number");
  }

  uint64_t rate = 0;
  if (opts.count("rate")) {
    try {
      rate = std::stoull(opts.at("rate"));
    } catch (...) {
      return fail("--rate needs a number of bytes per second");
    }
  }

  httplib::Server server;
  addRoutes(server, Settings{seed.value, opts.at("packages"), rate});
  server.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    std::fprintf(stderr, "%s %s -> %d\n", req.method.c_str(), req.target.c_str(), res.status);
  });
  if (port == 0) {
    port = server.bind_to_any_port(host);
    if (port < 0) return fail("cannot listen on " + host);
  } else if (!server.bind_to_port(host, port)) {
    return fail("cannot listen on " + host + ":" + std::to_string(port));
  }
  std::printf("listening on %d\n", port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}

}  // namespace
}  // namespace veko::updateserver

int main(int argc, char** argv) {
  using namespace veko::updateserver;
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string command = args[0];
  std::map<std::string, std::string> opts;
  if (command == "keygen" && parseOptions({args.begin() + 1, args.end()}, {"out"}, opts))
    return keygen(opts);
  if (command == "serve" &&
      parseOptions({args.begin() + 1, args.end()}, {"key", "packages", "port", "host", "rate"}, opts))
    return serve(opts);
  std::fputs(kUsage, stderr);
  return 2;
}
