// The signed update check: one form POST to the update server and the verified reply.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "error.h"
#include "http.h"
#include "manifest.h"

namespace veko {

// The current time in whole seconds since 1970-01-01 00:00 UTC.
using unixClock = std::function<int64_t()>;
int64_t systemUnixTime();

// Posts a fresh nonce to base + "/update/check" and returns the reply once VerifyManifest
// accepts it. Failures: the random source's own error, network (no response or a status
// other than 200), badshape (a body that is not a Manifest within 1 MiB), or VerifyManifest's
// kind; the Manifest is then all zero. The clock is read after the reply is decoded.
Result<Manifest> fetchManifest(const std::string& base, std::string_view pubKey,
                               http::Client& client);
Result<Manifest> fetchManifest(const std::string& base, std::string_view pubKey,
                               http::Client& client, const unixClock& now);

}  // namespace veko
