// The two requests of the update protocol, on a cpp-httplib server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace httplib {
class Server;
}

namespace veko::updateserver {

struct Settings {
  std::string seed;         // the 32-byte Ed25519 private seed that signs replies
  std::string packagesDir;  // where VEKO-Launcher-X.Y.Z.zip files lie
  uint64_t bytesPerSecond = 0;  // how fast a package is sent; 0 for as fast as it goes
};

// The first byte and last byte (inclusive) that a Range header asks for in a file of `size`
// bytes: nullopt for a header this server does not honour (it then sends the whole file);
// a first byte at or after the end means the range cannot be satisfied.
struct ByteRange {
  uint64_t first;
  uint64_t last;
};
std::optional<ByteRange> parseRange(std::string_view header, uint64_t size);

// POST /update/check answers the newest package with a signed reply; GET /update/download?v=
// serves a package with Range support, streamed from disk.
void addRoutes(httplib::Server& server, const Settings& settings);

}  // namespace veko::updateserver
