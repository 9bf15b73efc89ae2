// REGISTER and AUTHENTICATE: the answer checks against recorded answers and
// crafted malformed ones, and the U2FDevice session against a scripted key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/diagnostics.h"
#include "key/registration_record.h"
#include "key/tests/answer_fixtures.h"
#include "key/tests/scripted_port.h"
#include "key/tests/u2fhid_packets.h"
#include "key/u2f_answers.h"
#include "key/u2f_device.h"

namespace {

// Decoded once and shared by every test in this file.
const Bytes kChallenge = HexBytes(kFixtureChallenge);
const Bytes kApplication = HexBytes(kFixtureApplication);
const Bytes kUserKey = HexBytes(kFixtureUserKey);
const Bytes kRegistration = HexBytes(kFixtureRegistration);
const Bytes kAuthentication = HexBytes(kFixtureAuthentication);

// Runs VerifyRegistrationAnswer with the fixture challenge and application unless others are
// passed.
bool CheckRegistration(const Bytes& answer, const Bytes& challenge = kChallenge,
                       const Bytes& application = kApplication) {
  return VerifyRegistrationAnswer(answer.data(), answer.size(), challenge.data(), application.data());
}

uint32_t CheckAuthentication(const Bytes& answer, const Bytes& challenge = kChallenge,
                             const Bytes& userKey = kUserKey) {
  // The seed 0xDEAD cannot leak into the result, because failure maps to 0. A verified counter of
  // 0 also reads as 0.
  uint32_t counter = 0xDEAD;
  const bool ok = VerifyAuthenticationAnswer(answer.data(), answer.size(), challenge.data(),
                                             kApplication.data(), userKey.data(), &counter);
  return ok ? counter : 0;
}

// Layout of a registration answer: byte 0 reserved, bytes 1-65 the user key, byte 66 the handle
// length, and the handle from byte 67. The certificate follows the handle.
size_t HandleLength() { return kRegistration[66]; }
size_t CertificateOffset() { return 67 + HandleLength(); }
size_t SignatureOffset() {
  const size_t c = CertificateOffset();
  // The certificate starts 30 82 followed by a two-byte big-endian length, so it spans 4 + length
  // bytes. For example, with a handle of 64 and a length of 0x0200, the signature starts at 131 +
  // 4 + 512 = 647.
  return c + 4 + ((size_t{kRegistration[c + 2]} << 8) | kRegistration[c + 3]);
}

TEST(HexToBytes, PairsHighNibbleFirstOthersZeroOddDropped) {
  // A non-hex character counts as a zero nibble, so "zz" gives 0x00 and "1G" gives 0x10. A
  // trailing odd character is dropped.
  EXPECT_EQ(HexToBytes("0aF1"), (Bytes{0x0A, 0xF1}));
  EXPECT_EQ(HexToBytes("zz1G"), (Bytes{0x00, 0x10}));
  EXPECT_EQ(HexToBytes("ABC"), (Bytes{0xAB}));
  EXPECT_EQ(HexToBytes(kP256SpkiPrefixHex).size(), 26u);
}

TEST(RegistrationAnswer, RecordedAnswerVerifies) {
  EXPECT_TRUE(CheckRegistration(kRegistration));
  Bytes padded = kRegistration;
  // Zero bytes after the signature up to kRegistrationDataSize are accepted. One byte more is
  // refused further down.
  padded.resize(kRegistrationDataSize, 0);
  EXPECT_TRUE(CheckRegistration(padded));
  // A fixture in which the key prefix occurs twice, the first time at the attestation key, still
  // verifies.
  EXPECT_TRUE(CheckRegistration(HexBytes(kFixtureRegistrationPrefixTwiceFirst)));
}

TEST(RegistrationAnswer, MalformedAnswersAreRejected) {
  struct Case {
    const char* name;
    Bytes answer;
  };
  std::vector<Case> cases;
  // Both helpers copy the recorded answer and change a single byte.
  auto changed = [](size_t offset, uint8_t value) {
    Bytes b = kRegistration;
    b[offset] = value;
    return b;
  };
  auto flipped = [](size_t offset) {
    Bytes b = kRegistration;
    b[offset] ^= 0x01;
    return b;
  };
  Bytes tooLong = kRegistration;
  tooLong.resize(kRegistrationDataSize + 1, 0);
  cases.push_back({"2316 bytes", tooLong});
  cases.push_back({"reserved byte not 0x05", changed(0, 0x06)});
  cases.push_back({"user key not uncompressed", changed(1, 0x02)});
  cases.push_back({"user key changed", flipped(20)});
  cases.push_back({"key handle changed", flipped(67)});
  // Every byte is kept except that the handle is 63 bytes long.
  cases.push_back({"key handle of 63 bytes", HexBytes(kFixtureRegistrationHandle63)});
  cases.push_back({"certificate not 30 82", changed(CertificateOffset() + 1, 0x81)});
  // 0x31 is a SET tag, not the SEQUENCE tag 0x30.
  cases.push_back({"signature not a SEQUENCE", changed(SignatureOffset(), 0x31)});
  cases.push_back({"signature byte changed", flipped(SignatureOffset() + 10)});
  cases.push_back({"signature length beyond the answer", changed(SignatureOffset() + 1, 0xFF)});
  cases.push_back({"prefix found first is not the attestation key",
                   HexBytes(kFixtureRegistrationPrefixTwiceSecond)});
  {
    Bytes b = kRegistration;
    b[CertificateOffset() + 2] = 0xFF;  // certificate longer than the answer
    cases.push_back({"certificate beyond the answer", b});
  }
  {
    // With no key prefix to stop at, the search must still end at the answer.
    Bytes b = kRegistration;
    b[CertificateOffset() + 2] = 0xFF;
    const Bytes prefix = HexToBytes(kP256SpkiPrefixHex);
    // The prefix is assumed to be present in the fixture. Flipping a byte in it leaves no complete
    // prefix in the answer.
    auto at = std::search(b.begin(), b.end(), prefix.begin(), prefix.end());
    at[3] ^= 0x01;
    cases.push_back({"certificate beyond the answer, no P-256 key prefix", b});
  }
  {
    Bytes b = kRegistration;
    b[CertificateOffset() + 2] = 0;
    b[CertificateOffset() + 3] = 60;  // c + 4 = 64 < 65
    cases.push_back({"certificate under 65 bytes", b});
  }
  {
    // The prefix moved to the certificate's end: fewer than 65 key bytes follow.
    Bytes b = kRegistration;
    const Bytes prefix = HexToBytes(kP256SpkiPrefixHex);
    const size_t end = SignatureOffset();
    // The prefix is found inside the certificate and zeroed. A copy is then placed so that it ends
    // 64 bytes before the signature, leaving only 64 key bytes after it.
    auto at = std::search(b.begin() + CertificateOffset(), b.begin() + end, prefix.begin(), prefix.end());
    std::fill(at, at + prefix.size(), 0);
    std::copy(prefix.begin(), prefix.end(), b.begin() + end - prefix.size() - 64);
    cases.push_back({"certificate ends less than 65 bytes after the prefix", b});
  }
  {
    Bytes b = kRegistration;
    const Bytes prefix = HexToBytes(kP256SpkiPrefixHex);
    auto at = std::search(b.begin(), b.end(), prefix.begin(), prefix.end());
    at[3] ^= 0x01;
    cases.push_back({"no P-256 key in the certificate", b});
  }
  cases.push_back({"cut before the signature", Bytes(kRegistration.begin(), kRegistration.begin() + SignatureOffset())});
  cases.push_back({"cut inside the signature", Bytes(kRegistration.begin(), kRegistration.end() - 1)});
  // The handle starts at 67, so only 13 of its bytes remain.
  cases.push_back({"cut inside the key handle", Bytes(kRegistration.begin(), kRegistration.begin() + 80)});
  cases.push_back({"one byte", Bytes{0x05}});
  cases.push_back({"empty", Bytes{}});

  for (const Case& c : cases) EXPECT_FALSE(CheckRegistration(c.answer)) << c.name;

  Bytes otherChallenge = kChallenge;
  // Changing one bit of the challenge, or later of the application, must break the signature
  // check.
  otherChallenge[31] ^= 0x80;
  EXPECT_FALSE(CheckRegistration(kRegistration, otherChallenge));
  Bytes otherApplication = kApplication;
  otherApplication[0] ^= 0x01;
  EXPECT_FALSE(CheckRegistration(kRegistration, kChallenge, otherApplication));
}

TEST(AuthenticationAnswer, RecordedAnswerGivesItsCounter) {
  EXPECT_EQ(CheckAuthentication(kAuthentication), 7u);
}

TEST(AuthenticationAnswer, MalformedAnswersAreRejected) {
  struct Case {
    const char* name;
    Bytes answer;
  };
  // Unlike a registration answer, an authentication answer padded with zeros is refused.
  Bytes longer = kAuthentication;
  longer.resize(78, 0);
  Bytes presence0 = kAuthentication;
  presence0[0] = 0;
  Bytes counterChanged = kAuthentication;
  counterChanged[4] ^= 0x01;
  Bytes signatureChanged = kAuthentication;
  signatureChanged[20] ^= 0x01;
  const Case cases[] = {
      {"user presence 0x05, signed", HexBytes(kFixtureAuthenticationPresence5)},
      {"user presence changed to 0", presence0},
      {"counter changed", counterChanged},
      {"signature changed", signatureChanged},
      {"78 bytes", longer},
      {"12 bytes", Bytes(kAuthentication.begin(), kAuthentication.begin() + 12)},
      {"cut by one", Bytes(kAuthentication.begin(), kAuthentication.end() - 1)},
      {"presence only", Bytes{0x01}},
      {"empty", Bytes{}},
      {"verified counter 0 reads as failure", HexBytes(kFixtureAuthenticationCounter0)},
  };
  for (const Case& c : cases) EXPECT_EQ(CheckAuthentication(c.answer), 0u) << c.name;

  Bytes otherChallenge = kChallenge;
  otherChallenge[0] ^= 0x01;
  EXPECT_EQ(CheckAuthentication(kAuthentication, otherChallenge), 0u);
  // Flipping the key's last byte puts the point off the curve.
  Bytes offCurve = kUserKey;
  offCurve[64] ^= 0x01;
  EXPECT_EQ(CheckAuthentication(kAuthentication, kChallenge, offCurve), 0u);
}

// A session with a scripted key that answers every request with `answer`.
struct Session : ::testing::Test {
  // `answer` is read each time the key answers, so a test can change it between requests. It
  // defaults to a bare 0x6985.
  std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
  ScriptedKey key;
  U2FDevice u2f{MakeScriptedPort(device)};
  Bytes answer{0x69, 0x85};

  void SetUp() override {
    key.answerApdu = [this](const Bytes&) { return answer; };
    key.Attach(device);
  }
  // The enrolled record of the fixtures.
  std::array<uint8_t, kRegistrationRecordSize> FixtureRecord() const {
    // The record holds the application in bytes 0-31, the registration answer from byte 32, and
    // zeros after that.
    std::array<uint8_t, kRegistrationRecordSize> record{};
    std::copy(kApplication.begin(), kApplication.end(), record.begin());
    std::copy(kRegistration.begin(), kRegistration.end(), record.begin() + 32);
    return record;
  }
};

TEST_F(Session, OpenChannelTakesApplicationParameterFromRecord) {
  // The argument is 0xAA bytes, but the application parameter is expected to come from the
  // record's first 32 bytes.
  const Bytes argument(32, 0xAA);
  const auto record = FixtureRecord();
  ASSERT_TRUE(u2f.OpenChannel(u"scripted", argument.data(), record.data()));
  EXPECT_EQ(Bytes(u2f.applicationParameter.begin(), u2f.applicationParameter.end()), kApplication);
  EXPECT_EQ(u2f.channel.channelId, ScriptedKey::kKeyChannel);
  EXPECT_EQ(u2f.Record(), record);
}

TEST_F(Session, OpenChannelFailsOnMissingDevice) {
  // The open fails, so the key never receives an INIT request.
  device->openSucceeds = false;
  const Bytes app(32, 1);
  EXPECT_FALSE(u2f.OpenChannel(u"scripted", app.data()));
  EXPECT_EQ(key.initRequests, 0);
}

TEST_F(Session, RegisterProbeAndStatusMismatch) {
  const Bytes app(32, 1);
  ASSERT_TRUE(u2f.OpenChannel(u"scripted", app.data()));
  answer = {0x69, 0x85};
  // The probe expects a bare 0x6985 and gets one, so it succeeds.
  EXPECT_TRUE(u2f.Register(kSwConditionsNotSatisfied));
  ASSERT_EQ(key.requests.size(), 1u);
  const Bytes& apdu = key.requests[0];
  ASSERT_EQ(apdu.size(), 73u);
  // Extended APDU: CLA 0, INS 1, P1 3, P2 0, Lc 00 00 40, then 32 challenge bytes, 32 application
  // bytes and 2 Le bytes, 73 in all.
  EXPECT_EQ(Bytes(apdu.begin(), apdu.begin() + 7), (Bytes{0, 0x01, 0x03, 0, 0, 0, 64}));
  EXPECT_EQ(Bytes(apdu.begin() + 7, apdu.begin() + 39),
            Bytes(u2f.challenge.begin(), u2f.challenge.end()));
  EXPECT_EQ(Bytes(apdu.begin() + 39, apdu.begin() + 71), app);

  EXPECT_FALSE(u2f.Register(kSwNoError));  // still 0x6985: not touched
  answer = kRegistration;
  answer.insert(answer.end(), {0x90, 0x00});
  // 0x9000 with data is refused when the probe status was expected.
  EXPECT_FALSE(u2f.Register(kSwConditionsNotSatisfied));  // 0x9000 with data
  answer = {0x01, 0x69, 0x85};
  // The right status word is still refused when any data comes before it.
  EXPECT_FALSE(u2f.Register(kSwConditionsNotSatisfied));  // data with the probe status
}

TEST_F(Session, ChallengesAreFreshPerRequest) {
  const Bytes app(32, 1);
  ASSERT_TRUE(u2f.OpenChannel(u"scripted", app.data()));
  EXPECT_TRUE(u2f.Register(kSwConditionsNotSatisfied));
  const auto first = u2f.challenge;
  EXPECT_TRUE(u2f.Register(kSwConditionsNotSatisfied));
  EXPECT_NE(first, u2f.challenge);
}

// The recorded answer was signed over a different challenge, so it fails. registrationData stays
// all zero.
TEST_F(Session, RecordedRegistrationIsRejectedForAFreshChallenge) {
  ASSERT_TRUE(u2f.OpenChannel(u"scripted", kApplication.data()));
  answer = kRegistration;
  answer.insert(answer.end(), {0x90, 0x00});
  EXPECT_FALSE(u2f.Register(kSwNoError));
  EXPECT_EQ(u2f.registrationData, (std::array<uint8_t, kRegistrationDataSize>{}));
}

// Failures say where and why through the diagnostics channel, and never
// carry the challenge, the key handle or the record.
TEST_F(Session, FailuresAreReportedWithoutSecrets) {
  std::vector<std::string> lines;
  // Each diagnostics line is appended to `lines`. The sink is cleared before `lines` goes out of
  // scope.
  ostrel::SetDiagnosticsSink(
      [](const char* line, void* context) {
        static_cast<std::vector<std::string>*>(context)->push_back(line);
      },
      &lines);
  const Bytes zero(32, 0);
  const auto record = FixtureRecord();
  ASSERT_TRUE(u2f.OpenChannel(u"scripted", zero.data(), record.data()));
  answer = kRegistration;
  answer.insert(answer.end(), {0x90, 0x00});
  EXPECT_FALSE(u2f.Register(kSwNoError));  // fresh challenge: the signature fails
  answer = kAuthentication;
  answer.insert(answer.end(), {0x90, 0x00});
  EXPECT_EQ(u2f.Authenticate(kSwNoError), 0u);
  answer = {0x6A, 0x80};
  EXPECT_EQ(u2f.Authenticate(kSwConditionsNotSatisfied), 0u);
  ostrel::SetDiagnosticsSink(nullptr, nullptr);

  auto reported = [&](const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(reported("Register: VerifyRegistrationAnswer failed"));
  EXPECT_TRUE(reported("Authenticate: VerifyAuthenticationAnswer failed"));
  EXPECT_TRUE(reported("Authenticate: unexpected status word 0x6A80"));
  // Four bytes of each secret, as hex either way round, appear nowhere.
  auto hex = [](const uint8_t* bytes, bool upper) {
    std::string text;
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int i = 0; i < 4; ++i) {
      text.push_back(digits[bytes[i] >> 4]);
      text.push_back(digits[bytes[i] & 15]);
    }
    return text;
  };
  // The handle starts at record offset 32 + 67: the registration offset plus the handle offset.
  const uint8_t* secrets[] = {u2f.challenge.data(), record.data() + 32 + 67};
  for (const uint8_t* secret : secrets) {
    for (bool upper : {false, true}) EXPECT_FALSE(reported(hex(secret, upper)));
  }
}

TEST_F(Session, AuthenticateRequestAndProbe) {
  const Bytes zero(32, 0);
  const auto record = FixtureRecord();
  ASSERT_TRUE(u2f.OpenChannel(u"scripted", zero.data(), record.data()));
  answer = {0x69, 0x85};
  // A bare 0x6985 from the probe returns 1.
  EXPECT_EQ(u2f.Authenticate(kSwConditionsNotSatisfied), 1u);
  ASSERT_EQ(key.requests.size(), 1u);
  const Bytes& apdu = key.requests[0];
  const size_t handleLength = kRegistration[66];
  // 7 header bytes and 2 Le bytes make 9. The challenge, application and handle-length byte make
  // 65. The handle adds the rest.
  ASSERT_EQ(apdu.size(), 9 + 65 + handleLength);
  EXPECT_EQ(apdu[1], 0x02);
  EXPECT_EQ(apdu[2], 0x03);
  // The application comes from the record even though the argument was all zero.
  EXPECT_EQ(Bytes(apdu.begin() + 39, apdu.begin() + 71), kApplication);
  EXPECT_EQ(apdu[71], handleLength);
  EXPECT_EQ(Bytes(apdu.begin() + 72, apdu.begin() + 72 + handleLength),
            Bytes(kRegistration.begin() + 67, kRegistration.begin() + 67 + handleLength));

  answer = {0x6A, 0x80};  // a key that does not know the handle
  EXPECT_EQ(u2f.Authenticate(kSwConditionsNotSatisfied), 0u);
  answer = {0x01, 0x69, 0x85};  // data with the probe status
  EXPECT_EQ(u2f.Authenticate(kSwConditionsNotSatisfied), 0u);
  answer = {0x69, 0x85};
  EXPECT_EQ(u2f.Authenticate(kSwNoError), 0u);
}

// A device that replays an authentication answer recorded earlier (valid for
// the challenge it was made for) must not authenticate.
TEST_F(Session, ReplayedAuthenticationAnswerIsRejected) {
  const Bytes zero(32, 0);
  const auto record = FixtureRecord();
  // The recorded answer is valid for its own challenge. In a session each attempt uses a new
  // challenge, so all three attempts fail.
  ASSERT_EQ(CheckAuthentication(kAuthentication), 7u);  // valid for its own challenge
  ASSERT_TRUE(u2f.OpenChannel(u"scripted", zero.data(), record.data()));
  answer = kAuthentication;
  answer.insert(answer.end(), {0x90, 0x00});
  for (int attempt = 0; attempt < 3; ++attempt) EXPECT_EQ(u2f.Authenticate(kSwNoError), 0u);
}

TEST_F(Session, OversizedAuthenticationAnswerIsRejected) {
  const Bytes zero(32, 0);
  const auto record = FixtureRecord();
  ASSERT_TRUE(u2f.OpenChannel(u"scripted", zero.data(), record.data()));
  // A 4000-byte authentication answer and a 3000-byte registration answer, each with 0x9000, are
  // both refused.
  answer = Bytes(4000, 0x01);
  answer.insert(answer.end(), {0x90, 0x00});
  EXPECT_EQ(u2f.Authenticate(kSwNoError), 0u);
  answer = Bytes(3000, 0x05);
  answer.insert(answer.end(), {0x90, 0x00});
  EXPECT_FALSE(u2f.Register(kSwNoError));
}

}  // namespace

namespace {

// The check-only request: control byte 0x07, the enrolled handle, and the
// key's two answers told apart from everything else.
TEST_F(Session, CheckHandleAsksWithoutTouch) {
  const Bytes zero(32, 0);
  const auto record = FixtureRecord();
  ASSERT_TRUE(u2f.OpenChannel(u"scripted", zero.data(), record.data()));
  struct Case {
    const char* name;
    Bytes answer;
    HandleCheck expected;
  };
  // Only a bare 0x6985 is kMine and only a bare 0x6A80 is kNotMine. Anything else, including those
  // words with data before them, is kFailed.
  const Case cases[] = {
      {"0x6985: mine", {0x69, 0x85}, HandleCheck::kMine},
      {"0x6A80: not mine", {0x6A, 0x80}, HandleCheck::kNotMine},
      {"0x6985 with data", {0x01, 0x69, 0x85}, HandleCheck::kFailed},
      {"0x6A80 with data", {0x01, 0x6A, 0x80}, HandleCheck::kFailed},
      {"0x9000", {0x90, 0x00}, HandleCheck::kFailed},
      {"0x6D00", {0x6D, 0x00}, HandleCheck::kFailed},
      {"one byte", {0x69}, HandleCheck::kFailed},
  };
  for (const Case& c : cases) {
    answer = c.answer;
    key.requests.clear();
    EXPECT_EQ(u2f.CheckHandle(), c.expected) << c.name;
    ASSERT_EQ(key.requests.size(), 1u) << c.name;
    EXPECT_EQ(key.requests[0][1], 0x02) << c.name;
    // Control byte 0x07 asks about the handle without requiring a touch.
    EXPECT_EQ(key.requests[0][2], 0x07) << c.name;
    EXPECT_EQ(Bytes(key.requests[0].begin() + 39, key.requests[0].begin() + 71), kApplication) << c.name;
  }
  // After Close, with the device refusing to open, CheckHandle must report kFailed.
  device->openSucceeds = false;
  u2f.Close();
  EXPECT_EQ(u2f.CheckHandle(), HandleCheck::kFailed);
}

TEST_F(Session, CountedAuthenticationRefusesWhatAuthenticateRefuses) {
  const Bytes zero(32, 0);
  const auto record = FixtureRecord();
  ASSERT_TRUE(u2f.OpenChannel(u"scripted", zero.data(), record.data()));
  // The value 99 shows that the counter is overwritten with 0 on a probe-status answer.
  uint32_t counter = 99;
  answer = {0x69, 0x85};
  EXPECT_FALSE(u2f.AuthenticateCounted(&counter));
  EXPECT_EQ(counter, 0u);
  // A replayed answer, recorded for another challenge, must be refused here too.
  answer = kAuthentication;  // recorded for another challenge
  answer.insert(answer.end(), {0x90, 0x00});
  EXPECT_FALSE(u2f.AuthenticateCounted(&counter));
}

}  // namespace
