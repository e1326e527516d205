// Base64url decoding without padding: the URL-safe alphabet of RFC 4648 (A-Z, a-z, 0-9, "-",
// "_"), read strictly so that each byte string has exactly one accepted spelling.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "error.h"

namespace veko {

// The bytes that s encodes. Fails on any character outside the alphabet ("+", "/", "=",
// blanks and line ends included), on a length that leaves a single character over, and on
// unused trailing bits that are not zero.
Result<std::vector<uint8_t>> decodeBase64URL(std::string_view s);

}  // namespace veko
