// Our CTAP2 client against the software key, natively, over the same HID
// channel code as a real key: the CTAP2 probe and its U2F fallbacks, a
// logon credential, assertions with and without a touch, the key's refusals
// and cancelling a request that waits for the touch.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "tools/testing/softkey_fixture.h"
#include "key/ctap2_device.h"
#include "key/ctap2_session.h"
#include "key/random.h"
#include "key/u2f_hid.h"

namespace {

using testsupport::SoftKey;

class Ctap2SoftKeyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = new SoftKey(); }
  static void TearDownTestSuite() {
    delete key_;
    key_ = nullptr;
  }
  void SetUp() override {
    if (!key_->ready()) GTEST_SKIP() << key_->why();
    ASSERT_TRUE(key_->control().Clear());
    ASSERT_TRUE(key_->control().Ctap2("mode both"));
    ASSERT_TRUE(key_->control().Ctap2("hmac-secret on"));
    ASSERT_TRUE(key_->control().Ctap2("cred-protect 0"));
    Reopen();
  }
  void Reopen() {
    device_.SetPath(key_->path());
    ASSERT_EQ(device_.Open(), 1);
    ASSERT_TRUE(InitChannel(device_));
  }

  // Touches the key when it asks for presence.
  static CtapHidWait TouchWhenAsked() {
    CtapHidWait wait;
    wait.onKeepalive = [](uint8_t status, void*) {
      if (status == kKeepaliveUserPresenceNeeded) key_->control().Touch();
    };
    return wait;
  }

  static std::array<uint8_t, 32> FreshHash() {
    std::array<uint8_t, 32> hash{};
    EXPECT_TRUE(FillRandom(hash.data(), hash.size()));
    return hash;
  }

  Ctap2Result MakeCredential(MadeCredential* made) {
    std::vector<uint8_t> answer;
    const Ctap2Result sent = Ctap2Transact(
        device_, EncodeMakeCredential(FreshHash(), kLogonRelyingPartyId, {1, 2, 3}, "alice", nullptr),
        &answer, TouchWhenAsked());
    if (sent != Ctap2Result::kOk) return sent;
    return ParseMakeCredential(answer.data(), answer.size(), kLogonRelyingPartyId, made);
  }

  // A probe (no touch) or an assertion with a touch, verified.
  Ctap2Result Assert(const MadeCredential& made, bool presence, Assertion* assertion) {
    const auto hash = FreshHash();
    std::vector<uint8_t> answer;
    const Ctap2Result sent = Ctap2Transact(
        device_,
        EncodeGetAssertion(kLogonRelyingPartyId, hash, made.authData.credentialId, presence, nullptr),
        &answer, TouchWhenAsked());
    if (sent != Ctap2Result::kOk) return sent;
    const Ctap2Result parsed = ParseGetAssertion(answer.data(), answer.size(), assertion);
    if (parsed != Ctap2Result::kOk) return parsed;
    return VerifyAssertion(*assertion, made.authData.credentialId, made.authData.publicKey,
                           kLogonRelyingPartyId, hash, presence);
  }

  static SoftKey* key_;
  HIDDevice device_;
};

SoftKey* Ctap2SoftKeyTest::key_ = nullptr;

TEST_F(Ctap2SoftKeyTest, ProbeTellsCtap2KeysFromU2fKeys) {
  Ctap2Info info;
  ASSERT_EQ(ProbeCtap2(device_, &info), Ctap2Result::kOk);
  EXPECT_TRUE(info.HasVersion("FIDO_2_0"));
  EXPECT_TRUE(info.HasVersion("U2F_V2"));
  EXPECT_TRUE(info.HasExtension("hmac-secret"));
  EXPECT_TRUE(info.OptionOr("up", false));
  EXPECT_EQ(info.PreferredPinProtocol(), 2);
  EXPECT_EQ(device_.capabilities & kCapabilityNoMsg, 0);

  ASSERT_TRUE(key_->control().Ctap2("mode ctap2"));
  Reopen();
  ASSERT_EQ(ProbeCtap2(device_, &info), Ctap2Result::kOk);
  EXPECT_FALSE(info.HasVersion("U2F_V2"));
  EXPECT_NE(device_.capabilities & kCapabilityNoMsg, 0);

  ASSERT_TRUE(key_->control().Ctap2("mode u2f"));
  Reopen();
  EXPECT_EQ(ProbeCtap2(device_, &info), Ctap2Result::kNotCtap2);  // no CBOR flag
  // A key that answers CBOR with ERROR INVALID_CMD is a U2F key too.
  device_.capabilities |= kCapabilityCbor;
  EXPECT_EQ(ProbeCtap2(device_, &info), Ctap2Result::kNotCtap2);
}

TEST_F(Ctap2SoftKeyTest, CredentialThenAssertionsWithAndWithoutTouch) {
  MadeCredential made;
  ASSERT_EQ(MakeCredential(&made), Ctap2Result::kOk);
  EXPECT_TRUE(made.authData.hmacSecretFlag);
  EXPECT_EQ(made.authData.credProtect, 0u);

  Assertion probe;
  ASSERT_EQ(Assert(made, false, &probe), Ctap2Result::kOk);
  EXPECT_EQ(probe.authData.flags & kFlagUserPresent, 0);

  Assertion first, second;
  ASSERT_EQ(Assert(made, true, &first), Ctap2Result::kOk);
  ASSERT_EQ(Assert(made, true, &second), Ctap2Result::kOk);
  EXPECT_GT(second.authData.signCount, first.authData.signCount);

  // A copy of the key would show the counter again.
  ASSERT_TRUE(key_->control().Ctap2("counter-replay"));
  Assertion replayed;
  ASSERT_EQ(Assert(made, true, &replayed), Ctap2Result::kOk);
  EXPECT_EQ(replayed.authData.signCount, second.authData.signCount);

  // Verification holds the answer to the stored key and our relying party.
  MadeCredential other;
  ASSERT_EQ(MakeCredential(&other), Ctap2Result::kOk);
  const auto hash = FreshHash();
  EXPECT_EQ(VerifyAssertion(second, made.authData.credentialId, other.authData.publicKey,
                            kLogonRelyingPartyId, hash, true),
            Ctap2Result::kBadSignature);
  EXPECT_EQ(VerifyAssertion(second, made.authData.credentialId, made.authData.publicKey,
                            "ostrel:other", hash, true),
            Ctap2Result::kWrongRelyingParty);
  EXPECT_EQ(VerifyAssertion(second, other.authData.credentialId, made.authData.publicKey,
                            kLogonRelyingPartyId, hash, true),
            Ctap2Result::kWrongCredential);
}

TEST_F(Ctap2SoftKeyTest, CredentialsALogonCannotUseAreRefused) {
  MadeCredential made;
  ASSERT_TRUE(key_->control().Ctap2("cred-protect 3"));
  EXPECT_EQ(MakeCredential(&made), Ctap2Result::kCredProtectTooHigh);
  ASSERT_TRUE(key_->control().Ctap2("cred-protect 0"));
  ASSERT_TRUE(key_->control().Ctap2("hmac-secret off"));
  EXPECT_EQ(MakeCredential(&made), Ctap2Result::kNoHmacSecret);
  ASSERT_TRUE(key_->control().Ctap2("hmac-secret on"));

  // A PIN that is needed to make a credential: PIN_REQUIRED, its own result.
  ASSERT_TRUE(key_->control().Ctap2("pin 4711"));
  ASSERT_TRUE(key_->control().Ctap2("make-cred-uv-not-rqd off"));
  EXPECT_EQ(MakeCredential(&made), Ctap2Result::kPinRequired);
  ASSERT_TRUE(key_->control().Ctap2("make-cred-uv-not-rqd on"));
  EXPECT_EQ(MakeCredential(&made), Ctap2Result::kOk);
  ASSERT_TRUE(key_->control().Ctap2("pin none"));

  // Another key (or this one after a reset) does not hold the credential.
  made.authData.credentialId[10] ^= 0x01;
  Assertion assertion;
  EXPECT_EQ(Assert(made, false, &assertion), Ctap2Result::kNoCredentials);
}

// The secret depends on the credential and the salt only: both PIN/UV
// protocols open the same one, another salt gives another, and a key whose
// output is wrong gives a different one (the seal then fails to open).
TEST_F(Ctap2SoftKeyTest, HmacSecretOpensTheSameSecretWithBothProtocols) {
  Ctap2Info info;
  ASSERT_EQ(ProbeCtap2(device_, &info), Ctap2Result::kOk);
  MadeCredential made;
  ASSERT_EQ(MakeCredential(&made), Ctap2Result::kOk);
  uint8_t salt[32], otherSalt[32];
  ASSERT_TRUE(FillRandom(salt, sizeof salt));
  ASSERT_TRUE(FillRandom(otherSalt, sizeof otherSalt));

  auto secretWith = [&](const Ctap2Info& asInfo, const uint8_t* s, std::array<uint8_t, 32>* out) {
    Assertion assertion;
    return Ctap2HmacSecretAssertion(device_, asInfo, kLogonRelyingPartyId,
                                    made.authData.credentialId, made.authData.publicKey, s,
                                    &assertion, out->data(), TouchWhenAsked());
  };
  Ctap2Info protocolOne = info;
  protocolOne.pinUvAuthProtocols = {1};
  ASSERT_EQ(ChoosePinProtocol(info), ctap::PinUvProtocol::kTwo);
  std::array<uint8_t, 32> two{}, one{}, other{}, wrong{};
  ASSERT_EQ(secretWith(info, salt, &two), Ctap2Result::kOk);
  ASSERT_EQ(secretWith(protocolOne, salt, &one), Ctap2Result::kOk);
  ASSERT_EQ(secretWith(info, otherSalt, &other), Ctap2Result::kOk);
  EXPECT_EQ(one, two);
  EXPECT_NE(other, two);
  ASSERT_TRUE(key_->control().Ctap2("wrong-hmac on"));
  ASSERT_EQ(secretWith(info, salt, &wrong), Ctap2Result::kOk);
  ASSERT_TRUE(key_->control().Ctap2("wrong-hmac off"));
  EXPECT_NE(wrong, two);

  // A key that wants verification for every use is refused with its own
  // result: the logon never sends a PIN.
  ASSERT_TRUE(key_->control().Ctap2("always-uv on"));
  EXPECT_EQ(secretWith(info, salt, &wrong), Ctap2Result::kPinRequired);
  ASSERT_TRUE(key_->control().Ctap2("always-uv off"));

  EXPECT_EQ(Ctap2ProbeCredential(device_, kLogonRelyingPartyId, made.authData.credentialId,
                                 made.authData.publicKey),
            Ctap2Result::kOk);
}

TEST_F(Ctap2SoftKeyTest, APinTokenMakesTheCredentialWhereThePinIsNeeded) {
  ASSERT_TRUE(key_->control().Ctap2("pin 4711"));
  ASSERT_TRUE(key_->control().Ctap2("make-cred-uv-not-rqd off"));
  Reopen();
  Ctap2Info info;
  ASSERT_EQ(ProbeCtap2(device_, &info), Ctap2Result::kOk);
  EXPECT_TRUE(info.OptionOr("clientPin", false));
  EXPECT_FALSE(info.OptionOr("makeCredUvNotRqd", true));

  auto pin = [](const char* text) {
    SecretBytes bytes(std::strlen(text));
    std::memcpy(bytes.data(), text, bytes.size());
    return bytes;
  };
  for (uint8_t protocol : {1, 2}) {
    Ctap2Info asInfo = info;
    asInfo.pinUvAuthProtocols = {protocol};
    uint64_t retries = 0;
    ASSERT_EQ(Ctap2PinRetries(device_, asInfo, &retries), Ctap2Result::kOk);
    EXPECT_EQ(retries, 8u);
    PinToken token;
    EXPECT_EQ(Ctap2GetPinToken(device_, asInfo, pin("1234"), kLogonRelyingPartyId, &token),
              Ctap2Result::kPinInvalid);
    ASSERT_EQ(Ctap2PinRetries(device_, asInfo, &retries), Ctap2Result::kOk);
    EXPECT_EQ(retries, 7u);
    ASSERT_EQ(Ctap2GetPinToken(device_, asInfo, pin("4711"), kLogonRelyingPartyId, &token),
              Ctap2Result::kOk);
    EXPECT_EQ(token.protocol, protocol);
    MadeCredential made;
    ASSERT_EQ(Ctap2MakeLogonCredential(device_, kLogonRelyingPartyId, {7}, "bob", &token, &made,
                                       TouchWhenAsked()),
              Ctap2Result::kOk);
    // The logon itself needs only the touch.
    std::array<uint8_t, 32> secret{};
    uint8_t salt[32] = {1};
    Assertion assertion;
    EXPECT_EQ(Ctap2HmacSecretAssertion(device_, info, kLogonRelyingPartyId,
                                       made.authData.credentialId, made.authData.publicKey, salt,
                                       &assertion, secret.data(), TouchWhenAsked()),
              Ctap2Result::kOk);
  }
  ASSERT_TRUE(key_->control().Ctap2("pin none"));
  ASSERT_TRUE(key_->control().Ctap2("make-cred-uv-not-rqd on"));
}

TEST_F(Ctap2SoftKeyTest, CancelEndsARequestWaitingForTheTouch) {
  MadeCredential made;
  ASSERT_EQ(MakeCredential(&made), Ctap2Result::kOk);
  ASSERT_TRUE(key_->control().Clear());  // no touch left over

  struct Raised {
    std::atomic<bool> cancel{false};
    uint64_t at = 0;
  } raised;
  CtapHidWait wait;
  wait.cancel = &raised.cancel;
  wait.context = &raised;
  wait.onKeepalive = [](uint8_t status, void* c) {
    auto* r = static_cast<Raised*>(c);
    if (status != kKeepaliveUserPresenceNeeded || r->cancel.load()) return;
    r->at = MonotonicMilliseconds();
    r->cancel.store(true);
  };
  std::vector<uint8_t> answer;
  EXPECT_EQ(Ctap2Transact(device_,
                          EncodeGetAssertion(kLogonRelyingPartyId, FreshHash(),
                                             made.authData.credentialId, true, nullptr),
                          &answer, wait),
            Ctap2Result::kCancelled);
  // For the log only (timings are measured, not asserted).
  std::printf("cancel to return: %llu ms\n",
              static_cast<unsigned long long>(MonotonicMilliseconds() - raised.at));
  // The channel is clean for the next request.
  Assertion probe;
  EXPECT_EQ(Assert(made, false, &probe), Ctap2Result::kOk);
}

}  // namespace
