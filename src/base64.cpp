#include "base64.h"

#include "text.h"

namespace veko {
namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

Error illegalAt(size_t i) { return errorf("illegal base64 data at input byte %d", i); }

}  // namespace

Result<std::vector<uint8_t>> decodeBase64URL(std::string_view s) {
  std::vector<uint8_t> out;
  out.reserve(s.size() * 3 / 4);
  uint32_t bits = 0;
  int held = 0;  // number of bits in `bits` not yet written out
  for (size_t i = 0; i < s.size(); ++i) {
    int v = sextet(s[i]);
    if (v < 0) return {{}, illegalAt(i)};
    bits = (bits << 6) | static_cast<uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<uint8_t>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  // One character alone carries only 6 bits, not a whole byte; leftover bits must be zero
  // or two spellings would decode to the same bytes.
  if (s.size() % 4 == 1) return {{}, illegalAt(s.size() - 1)};
  if (bits != 0) return {{}, illegalAt(s.size() - 1)};
  return {std::move(out), {}};
}

}  // namespace veko
