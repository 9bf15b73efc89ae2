// CTAP2 requests as bytes and the checks of the key's answers: what a
// logon's requests carry and never carry, and each refusal of an answer
// with its own result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "crypto/sha256.h"
#include "key/cbor_codec.h"
#include "key/ctap2_commands.h"

namespace {

using Bytes = std::vector<uint8_t>;

CborValue Parameters(const Bytes& request, uint8_t command) {
  EXPECT_FALSE(request.empty());
  EXPECT_EQ(request[0], command);
  CborValue map;
  EXPECT_EQ(DecodeCbor(request.data() + 1, request.size() - 1, &map), CborStatus::kOk);
  // What we send is canonical: encoding the decoded value gives it back.
  Bytes again{command};
  EXPECT_TRUE(EncodeCbor(map, &again));
  EXPECT_EQ(again, request);
  return map;
}

std::array<uint8_t, 32> RpIdHash(const char* rpId) {
  std::array<uint8_t, 32> digest{};
  Sha256Hash(rpId, static_cast<int32_t>(std::strlen(rpId)), digest.data());
  return digest;
}

// The P-256 generator: a valid point for COSE keys.
CoseP256Key Generator() {
  CoseP256Key key;
  const Bytes x = {0x6b, 0x17, 0xd1, 0xf2, 0xe1, 0x2c, 0x42, 0x47, 0xf8, 0xbc, 0xe6,
                   0xe5, 0x63, 0xa4, 0x40, 0xf2, 0x77, 0x03, 0x7d, 0x81, 0x2d, 0xeb,
                   0x33, 0xa0, 0xf4, 0xa1, 0x39, 0x45, 0xd8, 0x98, 0xc2, 0x96};
  const Bytes y = {0x4f, 0xe3, 0x42, 0xe2, 0xfe, 0x1a, 0x7f, 0x9b, 0x8e, 0xe7, 0xeb,
                   0x4a, 0x7c, 0x0f, 0x9e, 0x16, 0x2b, 0xce, 0x33, 0x57, 0x6b, 0x31,
                   0x5e, 0xce, 0xcb, 0xb6, 0x40, 0x68, 0x37, 0xbf, 0x51, 0xf5};
  std::copy(x.begin(), x.end(), key.x.begin());
  std::copy(y.begin(), y.end(), key.y.begin());
  key.alg = kCoseAlgEs256;
  return key;
}

Bytes AuthData(const std::array<uint8_t, 32>& rpIdHash, uint8_t flags, uint32_t counter,
               const Bytes& credentialId, const CborValue* extensions) {
  Bytes out(rpIdHash.begin(), rpIdHash.end());
  out.push_back(flags);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(counter >> shift));
  if (flags & kFlagAttestedData) {
    out.insert(out.end(), 16, 0xAA);
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(credentialId.size()));
    out.insert(out.end(), credentialId.begin(), credentialId.end());
    EXPECT_TRUE(EncodeCbor(CoseKeyValue(Generator(), kCoseAlgEs256), &out));
  }
  if (extensions) {
    EXPECT_TRUE(EncodeCbor(*extensions, &out));
  }
  return out;
}

Bytes Answer(const CborValue& map) {
  Bytes out{0x00};
  EXPECT_TRUE(EncodeCbor(map, &out));
  return out;
}

TEST(Ctap2Requests, AssertionsCarryExactlyWhatALogonNeeds) {
  const std::array<uint8_t, 32> hash{1, 2, 3};
  const Bytes id = {9, 8, 7};
  // A silent probe: up false, no extension, no PIN/UV parameter.
  CborValue probe = Parameters(
      EncodeGetAssertion(kLogonRelyingPartyId, hash, id, false, nullptr), kCtap2GetAssertion);
  EXPECT_EQ(probe.Find(1)->TextValue(), "ostrel:logon");
  ASSERT_EQ(probe.Find(3)->Items().size(), 1u);
  EXPECT_EQ(probe.Find(3)->Items()[0].Find("id")->Data(), id);
  EXPECT_EQ(probe.Find(4), nullptr);
  ASSERT_NE(probe.Find(5), nullptr);
  EXPECT_FALSE(probe.Find(5)->Find("up")->IsTrue());
  EXPECT_EQ(probe.Find(5)->Find("uv"), nullptr);
  EXPECT_EQ(probe.Find(6), nullptr);
  EXPECT_EQ(probe.Find(7), nullptr);
  // Even handed an hmac-secret input, a probe leaves it out.
  HmacSecretInput input;
  input.platformKey = Generator();
  input.saltEnc = Bytes(32, 0x11);
  input.saltAuth = Bytes(16, 0x22);
  input.protocol = 1;
  probe = Parameters(EncodeGetAssertion(kLogonRelyingPartyId, hash, id, false, &input),
                     kCtap2GetAssertion);
  EXPECT_EQ(probe.Find(4), nullptr);

  // With a touch: up by default, hmac-secret {1, 2, 3} for protocol 1 and
  // {1, 2, 3, 4} for protocol 2, never uv or a PIN/UV parameter.
  for (uint8_t protocol : {1, 2}) {
    input.protocol = protocol;
    const CborValue touch = Parameters(
        EncodeGetAssertion(kLogonRelyingPartyId, hash, id, true, &input), kCtap2GetAssertion);
    const CborValue* hmac = touch.Find(4)->Find("hmac-secret");
    ASSERT_NE(hmac, nullptr);
    EXPECT_EQ(hmac->MapSize(), protocol == 1 ? 3u : 4u);
    int64_t alg = 0;
    ASSERT_TRUE(hmac->Find(1)->Find(3)->AsInt(&alg));
    EXPECT_EQ(alg, kCoseAlgEcdhEsHkdf256);
    EXPECT_EQ(hmac->Find(2)->Data(), input.saltEnc);
    EXPECT_EQ(hmac->Find(3)->Data(), input.saltAuth);
    EXPECT_EQ(touch.Find(5), nullptr);
    EXPECT_EQ(touch.Find(6), nullptr);
    EXPECT_EQ(touch.Find(7), nullptr);
  }
}

TEST(Ctap2Requests, CredentialsAreNonDiscoverableEs256WithHmacSecret) {
  const std::array<uint8_t, 32> hash{};
  CborValue made = Parameters(
      EncodeMakeCredential(hash, kLogonRelyingPartyId, {1}, "alice", nullptr), kCtap2MakeCredential);
  EXPECT_EQ(made.Find(2)->Find("id")->TextValue(), "ostrel:logon");
  ASSERT_EQ(made.Find(4)->Items().size(), 1u);
  int64_t alg = 0;
  ASSERT_TRUE(made.Find(4)->Items()[0].Find("alg")->AsInt(&alg));
  EXPECT_EQ(alg, kCoseAlgEs256);
  EXPECT_TRUE(made.Find(6)->Find("hmac-secret")->IsTrue());
  EXPECT_FALSE(made.Find(7)->Find("rk")->IsTrue());
  EXPECT_EQ(made.Find(8), nullptr);

  PinUvAuth auth{Bytes(32, 0x5A), 2};
  made = Parameters(EncodeMakeCredential(hash, kLogonRelyingPartyId, {1}, "", &auth),
                    kCtap2MakeCredential);
  EXPECT_EQ(made.Find(8)->Data(), auth.param);
  EXPECT_EQ(made.Find(9)->Number(), 2u);

  const CborValue token = Parameters(
      EncodeClientPinGetToken(2, Generator(), Bytes(32, 1), kPermissionMakeCredential,
                              kLogonRelyingPartyId),
      kCtap2ClientPin);
  EXPECT_EQ(token.Find(2)->Number(), kPinGetPinUvAuthTokenUsingPinWithPermissions);
  EXPECT_EQ(token.Find(9)->Number(), kPermissionMakeCredential);
  EXPECT_EQ(token.Find(10)->TextValue(), "ostrel:logon");
  const CborValue legacy =
      Parameters(EncodeClientPinGetToken(1, Generator(), Bytes(16, 1), 0, ""), kCtap2ClientPin);
  EXPECT_EQ(legacy.Find(2)->Number(), kPinGetPinToken);
  EXPECT_EQ(legacy.Find(9), nullptr);
}

TEST(Ctap2Answers, KeyStatusesMapToTheirResults) {
  struct Case {
    uint8_t status;
    Ctap2Result result;
  } cases[] = {
      {0x2E, Ctap2Result::kNoCredentials},  {0x36, Ctap2Result::kPinRequired},
      {0x2F, Ctap2Result::kUserActionTimeout}, {0x2D, Ctap2Result::kCancelled},
      {0x31, Ctap2Result::kPinInvalid},     {0x32, Ctap2Result::kPinBlocked},
      {0x01, Ctap2Result::kNotCtap2},       {0x7F, Ctap2Result::kKeyError},
  };
  for (const Case& c : cases) {
    const Bytes answer{c.status};
    Assertion assertion;
    EXPECT_EQ(ParseGetAssertion(answer.data(), answer.size(), &assertion), c.result);
    Ctap2Info info;
    EXPECT_EQ(ParseGetInfo(answer.data(), answer.size(), &info), c.result);
  }
  // A successful status with a broken body is malformed, not a success.
  const Bytes broken{0x00, 0xA1, 0x01};
  Ctap2Info info;
  EXPECT_EQ(ParseGetInfo(broken.data(), broken.size(), &info), Ctap2Result::kMalformedAnswer);
  const Bytes none{0x00};
  EXPECT_EQ(ParseGetInfo(none.data(), none.size(), &info), Ctap2Result::kMalformedAnswer);
}

TEST(Ctap2Answers, CredentialsALogonCannotSealWithAreRefused) {
  const auto ours = RpIdHash("ostrel:logon");
  struct Case {
    std::array<uint8_t, 32> rpIdHash;
    uint8_t flags;
    bool hmac;
    uint64_t credProtect;
    Ctap2Result result;
  } cases[] = {
      {ours, 0x41, true, 0, Ctap2Result::kOk},
      {ours, 0x41, true, 2, Ctap2Result::kOk},
      {ours, 0x41, true, 3, Ctap2Result::kCredProtectTooHigh},
      {ours, 0x41, false, 0, Ctap2Result::kNoHmacSecret},
      {ours, 0x40, true, 0, Ctap2Result::kNoUserPresence},
      {RpIdHash("ostrel:other"), 0x41, true, 0, Ctap2Result::kWrongRelyingParty},
  };
  for (const Case& c : cases) {
    CborValue extensions = CborValue::Map();
    if (c.hmac) extensions.Put("hmac-secret", CborValue::Bool(true));
    if (c.credProtect) extensions.Put("credProtect", CborValue::Unsigned(c.credProtect));
    const bool any = extensions.MapSize() > 0;
    const Bytes authData = AuthData(c.rpIdHash, static_cast<uint8_t>(c.flags | (any ? 0x80 : 0)),
                                    1, {1, 2, 3, 4}, any ? &extensions : nullptr);
    CborValue map = CborValue::Map();
    map.Put(1, CborValue::Text("none"));
    map.Put(2, CborValue::Bytes(authData));
    map.Put(3, CborValue::Map());
    const Bytes answer = Answer(map);
    MadeCredential made;
    EXPECT_EQ(ParseMakeCredential(answer.data(), answer.size(), kLogonRelyingPartyId, &made),
              c.result);
    if (c.result == Ctap2Result::kOk) {
      EXPECT_EQ(made.authData.credentialId, (Bytes{1, 2, 3, 4}));
      EXPECT_EQ(made.authData.publicKey.x, Generator().x);
    }
  }
}

TEST(Ctap2Answers, AssertionChecksComeBeforeTheSignature) {
  const auto ours = RpIdHash("ostrel:logon");
  const Bytes id = {1, 2, 3, 4};
  struct Case {
    std::array<uint8_t, 32> rpIdHash;
    uint8_t flags;
    Bytes answeredId;
    bool presence;
    Ctap2Result result;
  } cases[] = {
      {ours, 0x05, id, true, Ctap2Result::kUserVerified},
      {ours, 0x00, id, true, Ctap2Result::kNoUserPresence},
      {ours, 0x00, id, false, Ctap2Result::kBadSignature},  // a probe: UP clear is fine
      {ours, 0x01, {4, 3, 2, 1}, true, Ctap2Result::kWrongCredential},
      {RpIdHash("example.com"), 0x01, id, true, Ctap2Result::kWrongRelyingParty},
      {ours, 0x01, {}, true, Ctap2Result::kBadSignature},  // id left out: fine
  };
  for (const Case& c : cases) {
    Assertion assertion;
    assertion.credentialId = c.answeredId;
    assertion.authDataBytes = AuthData(c.rpIdHash, c.flags, 7, {}, nullptr);
    ASSERT_TRUE(ParseAuthenticatorData(assertion.authDataBytes.data(),
                                       assertion.authDataBytes.size(), &assertion.authData));
    assertion.signature = {0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x01};
    EXPECT_EQ(VerifyAssertion(assertion, id, Generator(), kLogonRelyingPartyId, {}, c.presence),
              c.result);
  }
}

TEST(Ctap2Answers, AuthenticatorDataOfTheWrongShapeIsRefused) {
  const auto ours = RpIdHash("ostrel:logon");
  CborValue extensions = CborValue::Map();
  extensions.Put("hmac-secret", CborValue::Bytes(Bytes(48, 0x33)));
  Bytes good = AuthData(ours, 0x81, 9, {}, &extensions);
  AuthenticatorData parsed;
  ASSERT_TRUE(ParseAuthenticatorData(good.data(), good.size(), &parsed));
  EXPECT_EQ(parsed.signCount, 9u);
  EXPECT_EQ(parsed.hmacSecretOutput, Bytes(48, 0x33));

  Bytes trailing = good;
  trailing.push_back(0);
  EXPECT_FALSE(ParseAuthenticatorData(trailing.data(), trailing.size(), &parsed));
  Bytes noExtensions(good.begin(), good.begin() + 37);
  EXPECT_FALSE(ParseAuthenticatorData(noExtensions.data(), noExtensions.size(), &parsed));
  EXPECT_FALSE(ParseAuthenticatorData(good.data(), 36, &parsed));
  Bytes attested = AuthData(ours, 0x41, 1, {1, 2}, nullptr);
  attested.resize(attested.size() - 1);  // COSE key cut short
  EXPECT_FALSE(ParseAuthenticatorData(attested.data(), attested.size(), &parsed));
}

}  // namespace
