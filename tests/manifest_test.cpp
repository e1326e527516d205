/*
 * Checks how a signed update reply is verified, and how it is read from and written to JSON. Most
 * tests are tables for runCases, which changes a valid manifest, signs it, changes it again and
 * compares the error kind that VerifyManifest returns. The tables also fix which fault is reported
 * first: no update, then the signature, then the nonce, then the time. A fault in the shape of a
 * field can only show once the signature holds, so those changes are made before signing.
 */
#include "manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "errcodes.h"
#include "support/signing.h"

namespace veko {
namespace {

// A private seed for these tests only.
const std::string kSeed(32, '\x42');
// Signs replies that are then checked against the public key of kSeed.
const std::string kOtherSeed(32, '\x43');
constexpr int64_t kNow = 1700000000;
const std::string kNonce = "0123456789abcdef";

std::string publicKeyOf(const std::string& seed) {
  auto pub = signing::publicKey(seed);
  // A failure is reported but does not stop the caller, which goes on with whatever value came
  // back.
  EXPECT_FALSE(pub.err) << pub.err.message();
  return pub.value;
}

// Passes every check once it is signed. Sig is not set here, so each test has to sign the manifest
// after its own changes.
Manifest goodManifest() {
  Manifest m;
  m.HasUpdate = true;
  m.Version = "1.4.2";
  // Gives 64 lower-case hex digits, with letters and figures both present.
  m.SHA256 = std::string(32, 'a') + std::string(32, '9');
  m.Force = false;
  m.Note = "";
  m.URL = "/update/download?v=1.4.2";
  m.Size = 123456;
  // Equal to the clock of the tests, so the reply has age zero unless a row changes one of the
  // two.
  m.TS = kNow;
  m.Nonce = kNonce;
  return m;
}

// Adds L to the S half of a signature: the same point equation holds, so a verifier that
// reduces S would accept it.
std::string addGroupOrderToS(std::string sig) {
  // The bytes stand least significant first, as S does in the signature, so the addition can run
  // upwards from index 0.
  static const uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0, 0, 0, 0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // S starts at byte 32. The cast is needed because char may be signed, and a negative byte
    // would spoil the sum. Example: 0xff + 0xed is 0x1ec, which stores 0xec and carries 1. S is
    // below L in a proper signature, so the sum fits 32 bytes and no carry is left at the end.
    unsigned v = static_cast<uint8_t>(sig[32 + i]) + L[i] + carry;
    sig[32 + i] = static_cast<char>(v & 0xff);
    carry = v >> 8;
  }
  return sig;
}

using Change = std::function<void(Manifest&)>;

// The members with defaults come last, so a row may stop early, but to set one of them it must
// also spell out those before it: a row with another product names the clock, nonce and seed too.
struct Case {
  const char* name;
  Change beforeSigning;  // changes that the signature covers
  Change afterSigning;   // changes made to the signed reply
  const Error* want;     // nullptr: accepted
  int64_t now = kNow;
  std::string nonce = kNonce;
  std::string signSeed = kSeed;
  // Goes to VerifyManifest only; signing uses the fixed name, so any other value here makes the
  // signed text differ.
  std::string product = "VEKO-Launcher";
};

Change none = [](Manifest&) {};
// The text is captured by value, so the function stays usable after the parameter is gone. The
// same holds for the helpers below.
Change version(std::string v) { return [v](Manifest& m) { m.Version = v; }; }
Change digest(std::string d) { return [d](Manifest& m) { m.SHA256 = d; }; }
Change url(std::string u) { return [u](Manifest& m) { m.URL = u; }; }
Change ts(int64_t t) { return [t](Manifest& m) { m.TS = t; }; }

void runCases(const std::vector<Case>& cases) {
  const std::string pub = publicKeyOf(kSeed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m = goodManifest();
    c.beforeSigning(m);
    // Signing stands between the two changes, which is what separates a properly signed but
    // unacceptable reply from one altered afterwards. A failure here leaves runCases and drops the
    // remaining rows.
    ASSERT_FALSE(signing::signManifest(c.signSeed, "VEKO-Launcher", m));
    c.afterSigning(m);
    Error err = VerifyManifest(pub, c.product, c.nonce, c.now, m);
    if (!c.want) {
      EXPECT_FALSE(err) << err.message();
    } else {
      EXPECT_TRUE(err.is(*c.want)) << "got: " << err.message();
      // Equal messages show that the kind is returned as it is, without details added.
      EXPECT_EQ(err.message(), c.want->message()) << "a bare kind";
    }
  }
}

// Size and Sig do not appear in the joined text. Force becomes 0 or 1, the numbers are plain
// decimal with a sign if negative, and a closing bar follows the nonce.
TEST(Manifest, SignedTextJoinsTheSignedFieldsWithBars) {
  Manifest m = goodManifest();
  m.SHA256 = "D";
  m.URL = "P";
  m.TS = 17;
  m.Nonce = "N";
  m.Size = 99;
  m.Sig = "ignored";
  EXPECT_EQ(manifestSignedText("VEKO-Launcher", m), "update|VEKO-Launcher|1.4.2|D|0||P|17|N|");
  m.Force = true;
  // A bar in the note is not escaped, so the text then has one bar more.
  m.Note = "a|b";
  m.TS = -5;
  EXPECT_EQ(manifestSignedText("X", m), "update|X|1.4.2|D|1|a|b|P|-5|N|");
}

// Once HasUpdate is false nothing else matters: a missing signature, a bad version, a foreign
// nonce and a clock 10,000,000 seconds off all give the same answer.
TEST(Manifest, NoUpdateIsReportedBeforeAnythingElse) {
  runCases({
      {"no update, no signature", none,
       [](Manifest& m) {
         m.HasUpdate = false;
         m.Sig = "";
       },
       &kinds::norelease},
      {"no update, everything wrong", [](Manifest& m) { m.HasUpdate = false; },
       [](Manifest& m) {
         m.Version = "x";
         m.Nonce = "other";
       },
       &kinds::norelease, kNow + 10000000},
  });
}

// A signature of 64 bytes takes 86 base64url characters without padding. Padding may follow, but
// the + and / of the standard alphabet are refused, as is a blank. Cutting to 84 characters leaves
// 63 bytes.
TEST(Manifest, SignatureEncodingAndValidity) {
  runCases({
      {"good", none, none, nullptr},
      {"padding", none, [](Manifest& m) { m.Sig += "=="; }, nullptr},
      {"standard alphabet", none, [](Manifest& m) { m.Sig[5] = '+'; }, &kinds::badsig},
      {"slash", none, [](Manifest& m) { m.Sig[5] = '/'; }, &kinds::badsig},
      {"empty", none, [](Manifest& m) { m.Sig = ""; }, &kinds::badsig},
      {"63 bytes", none, [](Manifest& m) { m.Sig.resize(84); }, &kinds::badsig},
      {"65 bytes", none, [](Manifest& m) { m.Sig += "AA"; }, &kinds::badsig},
      {"blank inside", none, [](Manifest& m) { m.Sig.insert(10, " "); }, &kinds::badsig},
      {"S plus L",
       none,
       [](Manifest& m) {
         // Signs the same text again to get the raw bytes, so that the range of S is all that is
         // wrong with the new signature.
         auto sig = signing::sign(kSeed, manifestSignedText("VEKO-Launcher", m));
         m.Sig = signing::base64url(addGroupOrderToS(sig.value));
       },
       &kinds::badsig},
      {"another key", none, none, &kinds::badsig, kNow, kNonce, kOtherSeed},
      {"signed text too long to verify", none,
       [](Manifest& m) { m.Note = std::string(70000, 'n'); }, &kinds::badsig},
      {"another product", none, none, &kinds::badsig, kNow, kNonce, kSeed, "VEKO-Other"},
  });
}

// Several rows would also fail a later check: time stamp 0 is stale, the changed nonce is a replay
// and "v1" has a bad shape. They must still be reported as a bad signature.
TEST(Manifest, ChangingASignedFieldBreaksTheSignatureFirst) {
  runCases({
      {"version", none, version("1.4.3"), &kinds::badsig},
      {"digest", none, digest(std::string(64, 'b')), &kinds::badsig},
      {"force", none, [](Manifest& m) { m.Force = true; }, &kinds::badsig},
      {"note", none, [](Manifest& m) { m.Note = "x"; }, &kinds::badsig},
      {"url", none, url("/update/download?v=9.9.9"), &kinds::badsig},
      {"time stamp, also stale", none, ts(0), &kinds::badsig},
      {"nonce", none, [](Manifest& m) { m.Nonce = "ffffffffffffffff"; }, &kinds::badsig},
      {"bad version after signing", none, version("v1"), &kinds::badsig},
      // Not signed: these may change freely.
      {"size", none, [](Manifest& m) { m.Size = 1; }, nullptr},
      {"bar in note", [](Manifest& m) { m.Note = "a|b||"; }, none, nullptr},
  });
}

TEST(Manifest, NonceAndTime) {
  // Seven days of 86,400 seconds. The bound is inclusive both ways, so a reply may be exactly a
  // week old or a week ahead.
  constexpr int64_t week = 604800;
  // With this time stamp and clock 0 the distance is 2^63, which int64 cannot hold as a positive
  // number; it must still count as stale and not turn into a small or negative age.
  constexpr int64_t lo = std::numeric_limits<int64_t>::min();
  constexpr int64_t hi = std::numeric_limits<int64_t>::max();
  runCases({
      {"other nonce", none, none, &kinds::replay, kNow, "fedcba9876543210"},
      {"other nonce and stale", none, none, &kinds::replay, kNow + week + 1, "x"},
      {"empty nonce asked", none, none, &kinds::replay, kNow, ""},
      {"a week old", none, none, nullptr, kNow + week},
      {"a week ahead", none, none, nullptr, kNow - week},
      {"a week and a second old", none, none, &kinds::stale, kNow + week + 1},
      {"a week and a second ahead", none, none, &kinds::stale, kNow - week - 1},
      {"oldest time stamp", ts(lo), none, &kinds::stale, 0},
      {"oldest clock", ts(0), none, &kinds::stale, lo},
      {"extremes a week apart", ts(hi), none, nullptr, hi - week},
      // The difference is taken modulo 2^64, so the two ends of the range are one second apart.
      {"ends of the range", ts(lo), none, nullptr, hi},
      {"negative time stamp", ts(-100), none, nullptr, 0},
  });
}

// Accepted are three groups of one to three ASCII digits, a digest of 64 lower-case hex digits, a
// path that begins with "/update/download?" and a size above zero. The match covers the whole
// version, so a line break after "1.2.3" is refused.
TEST(Manifest, ShapesOfVersionDigestAndPath) {
  std::vector<Case> cases;
  struct Shape {
    const char* name;
    Change change;
    bool ok;
  } shapes[] = {
      {"0.0.0", version("0.0.0"), true},
      {"999.999.999", version("999.999.999"), true},
      {"four groups", version("1.2.3.4"), false},
      {"two groups", version("1.2"), false},
      {"leading v", version("v1.2.3"), false},
      {"four digits", version("1000.0.0"), false},
      {"line break after", version("1.2.3\n"), false},
      {"blank before", version(" 1.2.3"), false},
      {"empty group", version("1..3"), false},
      {"trailing dot", version("1.2.3."), false},
      {"full-width digit", version("1.2.\xef\xbc\x93"), false},
      {"empty version", version(""), false},
      {"upper-case digest", digest(std::string(64, 'A')), false},
      {"63 digits", digest(std::string(63, 'a')), false},
      {"65 digits", digest(std::string(65, 'a')), false},
      {"not hex", digest(std::string(63, 'a') + "g"), false},
      {"path without ?", url("/update/download"), false},
      {"path with / before ?", url("/update/download/?v=1"), false},
      {"absolute address", url("http://127.0.0.1/update/download?v=1"), false},
      {"upper-case path", url("/Update/download?v=1"), false},
      {"bare prefix", url("/update/download?"), true},
      {"size 1", [](Manifest& m) { m.Size = 1; }, true},
      {"size 0 (no size member)", [](Manifest& m) { m.Size = 0; }, false},
      {"negative size", [](Manifest& m) { m.Size = -1; }, false},
      {"most negative size", [](Manifest& m) { m.Size = std::numeric_limits<int64_t>::min(); }, false},
  };
  // The change goes into the slot before signing, so the signature fits the odd value and the
  // shape check is what decides.
  for (const Shape& s : shapes) cases.push_back({s.name, s.change, none, s.ok ? nullptr : &kinds::badshape});
  runCases(cases);
}

TEST(Manifest, WrongSizeOfPublicKeyNeverVerifies) {
  Manifest m = goodManifest();
  ASSERT_FALSE(signing::signManifest(kSeed, "VEKO-Launcher", m));
  std::string pub = publicKeyOf(kSeed);
  // Keys of 31, 33 and 0 bytes against a manifest that is otherwise good; the answer is an
  // ordinary bad signature, not an error of its own.
  for (std::string key : {pub.substr(0, 31), pub + "x", std::string()}) {
    EXPECT_TRUE(VerifyManifest(key, "VEKO-Launcher", kNonce, kNow, m).is(kinds::badsig)) << key.size();
  }
}

TEST(ManifestJson, TypeRulesOfTheReply) {
  struct Case {
    const char* text;
    bool ok;
    // This and the next column count only when ok is true. A member given as null keeps its
    // default, and of a repeated member the later value stays.
    int64_t size;
    bool hasUpdate;
  } cases[] = {
      {R"({"hasUpdate":true,"size":5,"ts":1})", true, 5, true},
      {R"({"HasUpdate":true,"SIZE":7})", true, 7, true},
      {R"({"hasUpdate":null,"size":null,"version":null})", true, 0, false},
      {R"({"size":1,"size":2,"extra":[1,{"x":2}]})", true, 2, false},
      {R"({"size":-9223372036854775808})", true, std::numeric_limits<int64_t>::min(), false},
      {R"({"ts":"5"})", false, 0, false},
      {R"({"size":1.0})", false, 0, false},
      {R"({"size":1e3})", false, 0, false},
      {R"({"size":9223372036854775808})", false, 0, false},
      {R"({"hasUpdate":"true"})", false, 0, false},
      {R"({"force":1})", false, 0, false},
      {R"({"version":1})", false, 0, false},
      {R"({"nonce":false})", false, 0, false},
      {R"([1,2])", false, 0, false},
      {R"("text")", false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Manifest m;
    Error err = json::decode(c.text, m);
    EXPECT_EQ(!err, c.ok) << err.message();
    // After an error some members may already be filled, so the record is not compared.
    if (c.ok) {
      EXPECT_EQ(m.Size, c.size);
      EXPECT_EQ(m.HasUpdate, c.hasUpdate);
    }
  }
}

TEST(ManifestJson, WrittenReplyReadsBackTheSame) {
  Manifest m = goodManifest();
  // The note is part of the signed text, so its quotes, angle brackets and Chinese characters must
  // come back byte for byte after being escaped, or the signature would no longer fit.
  m.Note = "<b>\"说明\"</b>";
  m.Force = true;
  ASSERT_FALSE(signing::signManifest(kSeed, "VEKO-Launcher", m));
  std::string text;
  json::writeValue(text, m);
  Manifest back;
  ASSERT_FALSE(json::decode(text, back));
  EXPECT_EQ(manifestSignedText("VEKO-Launcher", back), manifestSignedText("VEKO-Launcher", m));
  // Sig and Size are not in the signed text, so the comparison above would not notice a change in
  // them.
  EXPECT_EQ(back.Sig, m.Sig);
  EXPECT_EQ(back.Size, m.Size);
  // Also shows that HasUpdate came back as true, since false would give the no-release error.
  EXPECT_FALSE(VerifyManifest(publicKeyOf(kSeed), "VEKO-Launcher", kNonce, kNow, back));
}

}  // namespace
}  // namespace veko
