/*
 * Checks the hash, hex, random and signature functions against known answers. SHA-256 is compared
 * with fixed digests and with itself when fed in pieces. Ed25519 verification runs over two sets
 * of published vectors read from the conformance folder, and then over wrong lengths and over
 * messages around the size limit. The test helper in signing makes the signatures for the last two
 * groups, so it is itself held to the published vectors here.
 */
#include "crypto.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "files.h"
#include "json.h"
#include "support/signing.h"

namespace veko {
namespace {

std::string unhex(std::string_view h) {
  std::string out;
  // Each pair of digits becomes one byte, so "0f" gives 15. The condition i + 1 < size leaves out
  // a last digit without a partner, and empty text gives no bytes.
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

std::string digestHex(std::string_view data) {
  auto d = crypto::sha256(data);
  EXPECT_FALSE(d.err);
  return crypto::hexLower(d.value);
}

TEST(Crypto, Sha256KnownAnswers) {
  // The 56-byte text matters because SHA-256 adds a marker byte and an 8-byte length: 56 + 1 + 8 =
  // 65, which no longer fits one 64-byte block and forces a second. The million letters cover a
  // long input given in one call.
  struct Case {
    std::string input;
    const char* want;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(digestHex(c.input), c.want) << c.input.size();
}

TEST(Crypto, Sha256InPiecesEqualsWhole) {
  std::string data;
  for (int i = 0; i < 100000; ++i) data += static_cast<char>(i * 7);
  // 63, 64 and 65 lie around the 64-byte block, so pieces end just before, on and just after its
  // edge. With 99999 the second piece is a single byte, since substr stops at the end of the data.
  for (size_t piece : {1u, 63u, 64u, 65u, 4096u, 99999u}) {
    crypto::Sha256 h;
    for (size_t i = 0; i < data.size(); i += piece) h.update(std::string_view(data).substr(i, piece));
    auto d = h.finish();
    ASSERT_FALSE(d.err);
    EXPECT_EQ(crypto::hexLower(d.value), digestHex(data)) << piece;
    EXPECT_TRUE(h.finish().err) << "a spent digest is not handed out twice";
  }
}

TEST(Crypto, HexIsLowerCaseHighNibbleFirst) {
  // The length is given because the text starts with a zero byte; without it the string would end
  // there and be empty.
  EXPECT_EQ(crypto::hexLower(std::string("\x00\x0f\xf0\xab\xff", 5)), "000ff0abff");
  EXPECT_EQ(crypto::hexLower(""), "");
}

TEST(Crypto, RandomBytesHaveTheAskedLengthAndDiffer) {
  auto a = crypto::randomBytes(32), b = crypto::randomBytes(32);
  ASSERT_FALSE(a.err);
  ASSERT_FALSE(b.err);
  EXPECT_EQ(a.value.size(), 32u);
  // Two honest 32-byte results coincide with a chance of 1 in 2^256, so equality means that the
  // generator repeats itself.
  EXPECT_NE(a.value, b.value);
  EXPECT_EQ(crypto::randomBytes(0).value, "");
}

// The members of a JSON object as checked values, by name.
json::Value member(const json::Value& obj, std::string_view name) {
  // The first member of that name is returned. A missing one is recorded as a failure and yields
  // an empty value, so the caller goes on and the report names what was absent.
  for (const auto& m : obj.members())
    if (m.name == name) return m.value;
  ADD_FAILURE() << "missing member " << name;
  return {};
}

Result<std::string> readConformance(const std::string& name) {
  return files::readFile(std::string(VEKO_CONFORMANCE_DIR) + "/ed25519/" + name);
}

TEST(CryptoConformance, WycheproofEd25519Verdicts) {
  auto text = readConformance("ed25519_test.json");
  ASSERT_FALSE(text.err) << text.err.message();
  auto doc = json::parse(text.value);
  ASSERT_FALSE(doc.err) << doc.err.message();

  int total = 0, agreeing = 0;
  std::set<std::string> tcIds;
  for (const json::Value& group : member(doc.value, "testGroups").elements()) {
    std::string pub = unhex(member(member(group, "publicKey"), "pk").str());
    for (const json::Value& t : member(group, "tests").elements()) {
      std::string id = std::string(member(t, "tcId").raw());
      // Whatever is not marked "valid" has to be refused; there is no third outcome.
      bool valid = member(t, "result").str() == "valid";
      bool got = crypto::verifyEd25519(pub, unhex(member(t, "msg").str()), unhex(member(t, "sig").str()));
      ++total;
      tcIds.insert(id);
      if (got == valid) {
        ++agreeing;
      } else {
        ADD_FAILURE() << "tcId " << id << " (" << member(t, "comment").str() << "): expected "
                      << (valid ? "valid" : "invalid");
      }
    }
  }
  std::printf("Wycheproof Ed25519: %d of %d verdicts agree\n", agreeing, total);
  // The file states its own number of tests. Comparing it with the count, and requiring distinct
  // ids, shows that no group was skipped and none was read twice.
  EXPECT_EQ(total, std::stoi(std::string(member(doc.value, "numberOfTests").raw())));
  EXPECT_EQ(tcIds.size(), static_cast<size_t>(total));
}

TEST(CryptoConformance, Rfc8032Ed25519Vectors) {
  auto text = readConformance("rfc8032-ed25519.json");
  ASSERT_FALSE(text.err) << text.err.message();
  auto doc = json::parse(text.value);
  ASSERT_FALSE(doc.err) << doc.err.message();

  int total = 0, agreeing = 0;
  for (const json::Value& v : doc.value.elements()) {
    std::string name = member(v, "name").str();
    SCOPED_TRACE(name);
    std::string seed = unhex(member(v, "secret").str());
    std::string pub = unhex(member(v, "public").str());
    std::string msg = unhex(member(v, "message").str());
    std::string sig = unhex(member(v, "signature").str());
    ++total;
    bool ok = crypto::verifyEd25519(pub, msg, sig);
    EXPECT_TRUE(ok);
    // Any single flipped bit of the key, the message or the signature must be refused.
    std::vector<std::pair<const char*, std::string*>> parts = {{"key", &pub}, {"sig", &sig}};
    // An empty message has no bit to flip, and s->size() * 8 - 1 would wrap round to a huge index.
    if (!msg.empty()) parts.emplace_back("msg", &msg);
    for (auto& [what, s] : parts) {
      // Takes the first bit, one in the middle and the last. For the 32-byte key these are 0, 131
      // and 255; bit 131 is bit 3 of byte 16.
      for (size_t bit : {size_t{0}, s->size() * 4 + 3, s->size() * 8 - 1}) {
        (*s)[bit / 8] ^= static_cast<char>(1 << (bit % 8));
        // The same XOR before and after this call restores the byte, so one flip does not carry
        // over into the next check or into the signing below.
        bool flipped = crypto::verifyEd25519(pub, msg, sig);
        (*s)[bit / 8] ^= static_cast<char>(1 << (bit % 8));
        EXPECT_FALSE(flipped) << what << " bit " << bit;
        ok = ok && !flipped;
      }
    }
    if (ok) ++agreeing;
    // The signing helper of the tests and the update server reproduces the vector exactly.
    EXPECT_EQ(signing::publicKey(seed).value, pub);
    // Ed25519 signatures depend on nothing but the seed and the message, so the helper's output
    // can be compared byte for byte.
    EXPECT_EQ(signing::sign(seed, msg).value, sig);
  }
  std::printf("RFC 8032 Ed25519: %d of %d vectors agree\n", agreeing, total);
  // Without a fixed count, a file holding an empty list would pass with no vector checked.
  EXPECT_EQ(total, 5);
}

TEST(Crypto, Ed25519RefusesWrongLengths) {
  std::string seed(32, '\x07');
  std::string pub = signing::publicKey(seed).value;
  std::string sig = signing::sign(seed, "message").value;
  // The untouched signature has to pass first; otherwise the four refusals below could have
  // another cause than the length.
  ASSERT_TRUE(crypto::verifyEd25519(pub, "message", sig));
  EXPECT_FALSE(crypto::verifyEd25519(pub, "message", sig.substr(0, 63)));
  EXPECT_FALSE(crypto::verifyEd25519(pub, "message", sig + '\0'));
  EXPECT_FALSE(crypto::verifyEd25519(pub.substr(0, 31), "message", sig));
  EXPECT_FALSE(crypto::verifyEd25519(pub + '\0', "message", sig));
}

// Regression: libgcrypt corrupted memory for messages of 65,535 bytes and more, and refused
// valid signatures of somewhat shorter ones.
TEST(Crypto, Ed25519MessagesBeyondTheLimitAreRefusedSafely) {
  std::string seed(32, '\x09');
  std::string pub = signing::publicKey(seed).value;
  std::string atLimit(crypto::maxSignedMessage, 'm');
  auto sig = signing::sign(seed, atLimit);
  ASSERT_FALSE(sig.err) << sig.err.message();
  EXPECT_TRUE(crypto::verifyEd25519(pub, atLimit, sig.value));
  // The bound includes maxSignedMessage itself, and signing stops at the same length as verifying.
  EXPECT_TRUE(signing::sign(seed, atLimit + 'm').err);
  for (size_t n : {crypto::maxSignedMessage + 1, size_t{65535}, size_t{65536}, size_t{1048576}}) {
    // The signature is the one made for the message at the limit, because signing refuses even one
    // byte more.
    EXPECT_FALSE(crypto::verifyEd25519(pub, std::string(n, 'm'), sig.value)) << n;
  }
}

}  // namespace
}  // namespace veko
