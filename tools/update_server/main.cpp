// veko-update-server: the reference update server. `veko-update-server help` prints what each
// command does; the publisher's guide (docs/publishers.md) shows how to run it for real.
#include <httplib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base64.h"
#include "files.h"
#include "publish.h"
#include "routes.h"
#include "server.h"
#include "service.h"
#include "support/signing.h"
#include "text.h"

namespace veko::updateserver {
namespace {

// Goes to standard error with exit status 2 when the command line cannot be understood; a command
// that was understood but failed goes through fail() and gives 1.
constexpr const char* kUsage =
    "usage: veko-update-server keygen --out KEYFILE [--base URL]\n"
    "       veko-update-server server-json --key KEYFILE --base URL\n"
    "       veko-update-server serve --key KEYFILE --packages DIR --port N [--host ADDR]\n"
    "                                [--rate BYTES_PER_SECOND]\n"
    "       veko-update-server publish PACKAGE --version X.Y.Z --dir DIR [--allow-downgrade]\n"
    "       veko-update-server withdraw X.Y.Z --dir DIR\n"
    "       veko-update-server help\n";

constexpr const char* kHelp =
    "veko-update-server: answers the VEKO setup helper's update check with a signed reply and\n"
    "serves the launcher packages.\n"
    "\n"
    "keygen --out KEYFILE [--base URL]\n"
    "    Makes a new Ed25519 key pair. The private key goes to KEYFILE (32 bytes as base64url on\n"
    "    one line, readable by its owner only); an existing file is never replaced. Prints the\n"
    "    server.json to build into the helper (cmake -DVEKO_SERVER_JSON=FILE): the public key and\n"
    "    URL, the address the helper calls (http:// or https://, host and port, no path;\n"
    "    default http://127.0.0.1:18475). Keep KEYFILE out of the source tree and off the\n"
    "    machines that build the helper: only this server needs it.\n"
    "\n"
    "server-json --key KEYFILE --base URL\n"
    "    Prints the server.json for an existing key, for a new address or a new build.\n"
    "\n"
    "serve --key KEYFILE --packages DIR --port N [--host ADDR] [--rate BYTES_PER_SECOND]\n"
    "    Listens on ADDR:N (default address 127.0.0.1; --port 0 picks a free port) and prints\n"
    "    \"listening on PORT\" once it accepts connections; one line per request goes to\n"
    "    standard error. --rate slows each package download to that many bytes per second\n"
    "    (for tests of slow links).\n"
    "    POST /update/check: the newest package of DIR, signed with KEYFILE. DIR holds files\n"
    "      named VEKO-Launcher-X.Y.Z.zip (one to three digits per number); the highest version\n"
    "      by number is offered (1.10.0 is newer than 1.9.9) and other names are ignored. The\n"
    "      folder is read on every check, so a package is published, withdrawn or replaced by\n"
    "      a newer one without a restart (use publish and withdraw). Symbolic links in DIR are\n"
    "      neither offered nor served.\n"
    "    GET /update/download?v=X.Y.Z: the package file of that version, with Range support.\n"
    "    KEYFILE must be readable by its owner only. A request body over 4 KiB is refused\n"
    "    unread, each read waits at most 5 s, and each connection has a thread of its own (up\n"
    "    to 512), so slow clients do not hold up others. Log lines: UTC time, client address,\n"
    "    method, path, status, version offered (\"-\" for none), milliseconds.\n"
    "    It speaks plain HTTP: put a TLS server in front of it for the public address.\n"
    "\n"
    "publish PACKAGE --version X.Y.Z --dir DIR [--allow-downgrade]\n"
    "    Checks PACKAGE as the helper would install it (a zip it reads to the end, every name\n"
    "    one it accepts, VEKO-Launcher.exe at the top) and that X.Y.Z is not lower than the\n"
    "    newest in DIR (unless --allow-downgrade), then copies it into DIR under a name the\n"
    "    server ignores and renames it to VEKO-Launcher-X.Y.Z.zip, so no check offers a file\n"
    "    still being copied. A published version is never replaced. Prints what the next\n"
    "    check offers: version, size and SHA-256. The check unpacks the package under $TMPDIR\n"
    "    (default /tmp), which needs room for it. Keep older packages in DIR for a day:\n"
    "    a helper offered one may take that long to finish its download (it resumes cut\n"
    "    downloads for up to a day of retries by the setup program).\n"
    "\n"
    "withdraw X.Y.Z --dir DIR\n"
    "    Takes a published version back (renamed to VEKO-Launcher-X.Y.Z.zip.withdrawn) and\n"
    "    prints what the next check offers instead.\n"
    "\n"
    "help, --help, -h\n"
    "    Prints this text.\n";

int fail(const std::string& message) {
  std::fprintf(stderr, "veko-update-server: %s\n", message.c_str());
  return 1;
}

// "--name value" pairs; false when an argument is not such a pair or names an unknown option.
bool parseOptions(const std::vector<std::string>& args, const std::vector<std::string>& known,
                  std::map<std::string, std::string>& out) {
  // Names sit at even positions and whatever follows is taken as the value, so "--key --base"
  // gives key the value "--base". An odd count fails at the last name, which has no partner. An
  // empty list passes, which is why each command checks for its own required options.
  for (size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size() || args[i].rfind("--", 0) != 0) return false;
    std::string name = args[i].substr(2);
    if (std::find(known.begin(), known.end(), name) == known.end()) return false;
    // An option given twice keeps its last value.
    out[name] = args[i + 1];
  }
  return true;
}

// The private seed of a key file that only its owner can read: a key others can read is a key
// that may have been copied, and a server should not start quietly with it.
Result<std::string> readSeed(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {{}, Error::make(path + ": " + std::strerror(errno))};
  // 077 covers the read, write and execute bits of group and others: mode 0644 leaves 044 and is
  // refused, 0600 and 0400 leave 0 and pass.
  if (st.st_mode & 077) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return {{}, Error::make(path + ": the private key is readable by group or others (mode " + mode +
                                "); make it its owner's only: chmod 600 " + path)};
  }
  auto text = files::readFile(path);
  if (text.err) return {{}, text.err};
  // keygen ends the line with a newline, and a key saved by another tool may carry '=' padding;
  // both are taken off before decoding.
  std::string s = trimSpace(text.value);
  while (!s.empty() && s.back() == '=') s.pop_back();
  auto bytes = decodeBase64URL(s);
  if (bytes.err || bytes.value.size() != 32)
    return {{}, Error::make(path + ": not a private key (32 bytes as base64url)")};
  return {std::string(bytes.value.begin(), bytes.value.end()), {}};
}

// The server.json text for a base address and a public key, in the form the helper builds in;
// fails unless the helper would load it with exactly that address.
Result<std::string> serverJSON(const std::string& base, std::string_view pub) {
  // The address is pasted in without escaping, so this text counts as JSON only after the checks
  // below have passed.
  std::string text = "{\n  \"base\": \"" + base + "\",\n  \"pubkey\": \"" + signing::base64url(pub) + "\"\n}\n";
  // Reading the text back with the loader tests the address by the loader's own rules. The loaded
  // Base must equal the given one, so an address that the loader would alter is refused as well; a
  // quote or backslash is refused outright because it could end or change the JSON string.
  auto cfg = loadServerCfg(text);
  if (cfg.err || cfg.value.Base != base || base.find_first_of("\"\\") != std::string::npos)
    return {{}, Error::make("--base must be an http:// or https:// address without a trailing slash: " + base)};
  return {text, {}};
}

// Writes a new private key file that only its owner may read; never replaces a file.
Error writeKeyFile(const std::string& path, const std::string& text) {
  // The mode is given at creation, so there is no moment when others can read the file; the umask
  // can only take bits away. O_EXCL makes an existing name an error, even when it is a symbolic
  // link.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Error::make(path + ": " + std::strerror(errno) + (errno == EEXIST ? "; not replacing a key" : ""));
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // close() stands first so that it runs even after a failed write; with the operands swapped, &&
  // would skip it and leave the descriptor open.
  ok = ::close(fd) == 0 && ok;
  // The partial file must go, or O_EXCL would refuse the same path on the next try.
  if (!ok) {
    ::unlink(path.c_str());
    return Error::make(path + ": cannot write the key");
  }
  return {};
}

// Makes the seed, derives the public key and builds the server.json text before touching the disk,
// so a bad --base leaves no key file behind. The private key goes only to the file, the public one
// to standard output.
int keygen(const std::map<std::string, std::string>& opts) {
  auto out = opts.find("out");
  if (out == opts.end()) return fail("keygen needs --out KEYFILE");
  auto seed = signing::newSeed();
  if (seed.err) return fail(seed.err.message());
  auto pub = signing::publicKey(seed.value);
  if (pub.err) return fail(pub.err.message());
  auto text = serverJSON(opts.count("base") ? opts.at("base") : "http://127.0.0.1:18475", pub.value);
  if (text.err) return fail(text.err.message());
  if (Error err = writeKeyFile(out->second, signing::base64url(seed.value) + "\n")) return fail(err.message());
  std::fputs(text.value.c_str(), stdout);
  return 0;
}

int printServerJSON(const std::map<std::string, std::string>& opts) {
  for (const char* required : {"key", "base"})
    if (!opts.count(required)) return fail(std::string("server-json needs --") + required);
  auto seed = readSeed(opts.at("key"));
  if (seed.err) return fail(seed.err.message());
  auto pub = signing::publicKey(seed.value);
  if (pub.err) return fail(pub.err.message());
  auto text = serverJSON(opts.at("base"), pub.value);
  if (text.err) return fail(text.err.message());
  std::fputs(text.value.c_str(), stdout);
  return 0;
}

// The whole text as a decimal number no greater than max: "-1", "5x", "1e3" or " 80" are no
// numbers here (std::stoull would take the first three as huge, 5 and 1).
std::optional<uint64_t> decimal(const std::string& text, uint64_t max) {
  uint64_t n = 0;
  // from_chars takes no leading space or plus sign, and no minus for an unsigned type. It stops at
  // the first character that does not fit: "5x" gives 5 with end on the x, so the end test below
  // refuses it. A number too big for 64 bits comes back as an error in ec.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n > max) return std::nullopt;
  return n;
}

// Checks the options, the key and the folder before it opens a socket, so a mistake there ends the
// command without having listened. Then it blocks in listen_after_bind until the server stops.
int serve(const std::map<std::string, std::string>& opts) {
  for (const char* required : {"key", "packages", "port"})
    if (!opts.count(required)) return fail(std::string("serve needs --") + required);
  auto seed = readSeed(opts.at("key"));
  if (seed.err) return fail(seed.err.message());
  auto dir = files::stat(opts.at("packages"));
  if (dir.err || !dir.value.isDir) return fail(opts.at("packages") + ": not a folder");
  const std::string host = opts.count("host") ? opts.at("host") : "127.0.0.1";
  auto port = decimal(opts.at("port"), 65535);
  if (!port) return fail("--port needs a number from 0 to 65535");
  // Stays 0 without --rate, so "--rate 0" means the same as leaving it out. The assignment inside
  // the condition keeps the parsed number and tests it; past this point rate holds a value.
  std::optional<uint64_t> rate = 0;
  if (opts.count("rate") && !(rate = decimal(opts.at("rate"), UINT64_MAX)))
    return fail("--rate needs a whole number of bytes per second");

  httplib::Server server;
  configureService(server);
  addRoutes(server, Settings{seed.value, opts.at("packages"), *rate});
  int listening = static_cast<int>(*port);
  // With --port 0 the system picks the port and bind_to_any_port returns it, or a negative number
  // on failure; the messages below then show the real port.
  if (listening == 0) {
    listening = server.bind_to_any_port(host);
    if (listening < 0) return fail("cannot listen on " + host);
  } else if (!server.bind_to_port(host, listening)) {
    return fail("cannot listen on " + host + ":" + std::to_string(listening));
  }
  if (!widenListenQueue(server)) return fail("cannot listen on " + host + ":" + std::to_string(listening));
  // Flushed because standard output to a pipe or file is buffered and the next call blocks: a
  // script waiting for the port would otherwise see nothing.
  std::printf("listening on %d\n", listening);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}

// Where the package check unpacks: $TMPDIR, or /tmp.
std::string tmpDir() {
  // An empty TMPDIR counts as unset; otherwise the check's folder would be made directly under
  // "/".
  const char* t = std::getenv("TMPDIR");
  return t && *t ? t : "/tmp";
}

// Reads the folder afresh, so after a downgrade it shows the version really on offer: publishing
// 1.5.0 beside 1.6.0 prints 1.6.0. When this step fails the exit status is 1 although the publish
// or withdraw before it has taken effect.
int printOffer(const std::string& dir) {
  auto offer = describeOffer(dir);
  if (offer.err) return fail(offer.err.message());
  std::printf("the next check offers: %s\n", offer.value.c_str());
  return 0;
}

// publish PACKAGE --version X.Y.Z --dir DIR [--allow-downgrade], in any order after PACKAGE.
int publishCommand(std::vector<std::string> args) {
  if (args.empty() || args[0].rfind("--", 0) == 0) return fail("publish needs the package file first");
  PublishRequest req{args[0], "", "", tmpDir(), false};
  args.erase(args.begin());
  // This flag has no value, so it must be taken out before parseOptions pairs up the rest:
  // "--version 1.2.3 --allow-downgrade --dir D" has five arguments, four without it.
  if (auto it = std::find(args.begin(), args.end(), "--allow-downgrade"); it != args.end()) {
    req.allowDowngrade = true;
    args.erase(it);
  }
  std::map<std::string, std::string> opts;
  if (!parseOptions(args, {"version", "dir"}, opts)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  for (const char* required : {"version", "dir"})
    if (!opts.count(required)) return fail(std::string("publish needs --") + required);
  req.version = opts.at("version");
  req.dir = opts.at("dir");
  if (Error err = publish(req)) return fail(err.message());
  std::printf("published %s as %s\n", req.package.c_str(), req.version.c_str());
  return printOffer(req.dir);
}

int withdrawCommand(std::vector<std::string> args) {
  std::map<std::string, std::string> opts;
  // Emptiness is tested first because begin() + 1 and args[0] below need at least one argument.
  if (args.empty() || !parseOptions({args.begin() + 1, args.end()}, {"dir"}, opts) || !opts.count("dir")) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (Error err = withdraw(opts.at("dir"), args[0])) return fail(err.message());
  std::printf("withdrew %s\n", args[0].c_str());
  return printOffer(opts.at("dir"));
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
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(kHelp, stdout);
    return 0;
  }
  std::map<std::string, std::string> opts;
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // A known command with bad options fails the && and falls through to the usage text at the end.
  // publish and withdraw parse their own arguments because theirs start with a value that has no
  // option name.
  if (command == "keygen" && parseOptions(rest, {"out", "base"}, opts)) return keygen(opts);
  if (command == "server-json" && parseOptions(rest, {"key", "base"}, opts)) return printServerJSON(opts);
  if (command == "publish") return publishCommand(rest);
  if (command == "withdraw") return withdrawCommand(rest);
  if (command == "serve" && parseOptions(rest, {"key", "packages", "port", "host", "rate"}, opts)) return serve(opts);
  std::fputs(kUsage, stderr);
  return 2;
}
