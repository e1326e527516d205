// Base64url decoding: every accepted text is the one spelling of its bytes.
#include "base64.h"
#include "fuzz_support.h"
#include "support/signing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veko;
  std::string_view text = fuzz::bytes(data, size);
  auto decoded = decodeBase64URL(text);
  if (!decoded.err) {
    std::string bytes(decoded.value.begin(), decoded.value.end());
    FUZZ_CHECK(signing::base64url(bytes) == text, std::string(text));
  }
  // And the other way round: the spelling of any bytes decodes to them.
  std::string spelled = signing::base64url(text);
  auto back = decodeBase64URL(spelled);
  FUZZ_CHECK(!back.err && std::string(back.value.begin(), back.value.end()) == text, spelled);
  return 0;
}
