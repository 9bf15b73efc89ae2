// End to end against the software key, through the test device port and the
// same HID channel code as a real key: discovery, REGISTER and AUTHENTICATE
// with presence, and the faults a broken or hostile key can show.
//
// Linux: the key runs as a child process and is opened as "softu2f:<socket>".
// Windows (under Wine): the key runs beside Wine (run_with_softkey.sh sets
// OSTREL_SOFTU2F_TCP and OSTREL_SOFTU2F_CONTROL) and is reached through a
// named pipe relay. Without a key the tests skip.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "tools/testing/softkey_fixture.h"
#include "key/discovery.h"
#include "key/u2f_answers.h"
#include "key/u2f_device.h"
#include "key/u2f_hid.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using testsupport::SoftKey;

void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

class SoftKeyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { key_ = new SoftKey(); }
  static void TearDownTestSuite() {
    delete key_;
    key_ = nullptr;
  }
  void SetUp() override {
    if (!key_->ready()) GTEST_SKIP() << key_->why();
    ASSERT_TRUE(key_->control().Clear());
  }

  // Enrols a new key pair for `application`; returns its record.
  std::array<uint8_t, kRegistrationRecordSize> Enrol(const std::array<uint8_t, 32>& application) {
    U2FDevice u2f;
    EXPECT_TRUE(u2f.OpenChannel(key_->path(), application.data()));
    EXPECT_TRUE(u2f.Register(kSwConditionsNotSatisfied));
    EXPECT_TRUE(key_->control().Touch());
    EXPECT_TRUE(u2f.Register(kSwNoError));
    u2f.Close();
    return u2f.Record();
  }

  static SoftKey* key_;
};

SoftKey* SoftKeyTest::key_ = nullptr;

std::array<uint8_t, 32> Application(uint8_t seed) {
  std::array<uint8_t, 32> application{};
  for (size_t i = 0; i < application.size(); ++i) application[i] = static_cast<uint8_t>(seed + i);
  return application;
}

TEST_F(SoftKeyTest, DiscoveryFindsTheKey) {
  SetEnv("OSTREL_SOFTU2F_DEVICE", key_->PathUtf8());
  std::vector<RawHidDevice> devices;
  EnumerateHidDevices(devices);
  ASSERT_FALSE(devices.empty());
  EXPECT_TRUE(devices.back().name == key_->path());
  EXPECT_EQ(devices.back().vendorId, kSecurityKeyVendorId);
  EXPECT_TRUE(SelectKeyPath(devices, [] { return std::u16string(); }) == key_->path());
}

TEST_F(SoftKeyTest, RegisterThenAuthenticateWithPresence) {
  const auto record = Enrol(Application(1));
  U2FDevice u2f;
  const std::array<uint8_t, 32> zero{};
  ASSERT_TRUE(u2f.OpenChannel(key_->path(), zero.data(), record.data()));
  EXPECT_EQ(u2f.Authenticate(kSwConditionsNotSatisfied), 1u);  // key knows its handle
  EXPECT_EQ(u2f.Authenticate(kSwNoError), 0u);                 // not touched
  ASSERT_TRUE(key_->control().Touch());
  const uint32_t counter = u2f.Authenticate(kSwNoError);
  EXPECT_GT(counter, 0u);
  EXPECT_EQ(static_cast<long long>(counter), key_->control().Counter());
  ASSERT_TRUE(key_->control().Touch());
  EXPECT_EQ(u2f.Authenticate(kSwNoError), counter + 1);
}

// A key that sends KEEPALIVE packets while it works (as keys that also speak
// CTAP2 do): registration and authentication read past them, presence and
// counter as without.
TEST_F(SoftKeyTest, RegisterAndAuthenticateThroughKeepalives) {
  ASSERT_TRUE(key_->control().Keepalive(3, 40));
  const auto record = Enrol(Application(9));
  U2FDevice u2f;
  const std::array<uint8_t, 32> zero{};
  ASSERT_TRUE(u2f.OpenChannel(key_->path(), zero.data(), record.data()));
  EXPECT_EQ(u2f.Authenticate(kSwConditionsNotSatisfied), 1u);
  ASSERT_TRUE(key_->control().Touch());
  const uint32_t counter = u2f.Authenticate(kSwNoError);
  EXPECT_GT(counter, 0u);
  EXPECT_EQ(static_cast<long long>(counter), key_->control().Counter());
  ASSERT_TRUE(key_->control().Clear());
}

// A new registration replaces the whole area: nothing of the record the
// session was opened with stays behind the new answer.
TEST_F(SoftKeyTest, RegisterOverAFilledRecordLeavesZerosAfterTheAnswer) {
  std::array<uint8_t, kRegistrationRecordSize> record;
  record.fill(0xFF);
  U2FDevice u2f;
  const std::array<uint8_t, 32> zero{};
  ASSERT_TRUE(u2f.OpenChannel(key_->path(), zero.data(), record.data()));
  ASSERT_TRUE(key_->control().Touch());
  ASSERT_TRUE(u2f.Register(kSwNoError));
  std::string answerHex, challengeHex, applicationHex;
  ASSERT_TRUE(key_->control().LastAnswer("register", &answerHex, &challengeHex, &applicationHex));
  const std::vector<uint8_t> answer = HexToBytes(answerHex);
  ASSERT_LT(answer.size(), u2f.registrationData.size());
  EXPECT_TRUE(std::equal(answer.begin(), answer.end(), u2f.registrationData.begin()));
  EXPECT_TRUE(std::all_of(u2f.registrationData.begin() + answer.size(), u2f.registrationData.end(),
                          [](uint8_t b) { return b == 0; }));
}

TEST_F(SoftKeyTest, AnotherAccountsHandleIsRefusedByTheProbe) {
  auto record = Enrol(Application(2));
  record[kRecordRegistrationDataOffset + kRegistrationHandleOffset + 5] ^= 0x01;  // foreign handle
  U2FDevice u2f;
  const std::array<uint8_t, 32> zero{};
  ASSERT_TRUE(u2f.OpenChannel(key_->path(), zero.data(), record.data()));
  EXPECT_EQ(u2f.Authenticate(kSwConditionsNotSatisfied), 0u);
}

TEST_F(SoftKeyTest, ReplayedAuthenticationIsRejected) {
  const auto record = Enrol(Application(3));
  U2FDevice u2f;
  const std::array<uint8_t, 32> zero{};
  ASSERT_TRUE(u2f.OpenChannel(key_->path(), zero.data(), record.data()));
  ASSERT_TRUE(key_->control().Touch());
  ASSERT_GT(u2f.Authenticate(kSwNoError), 0u);
  ASSERT_TRUE(key_->control().ReplayLastAuth());
  ASSERT_TRUE(key_->control().Touch());
  EXPECT_EQ(u2f.Authenticate(kSwNoError), 0u);
}

TEST_F(SoftKeyTest, KeysAnswersCheckAsPlainMessages) {
  Enrol(Application(4));
  std::string answerHex, challengeHex, applicationHex;
  ASSERT_TRUE(key_->control().LastAnswer("register", &answerHex, &challengeHex, &applicationHex));
  std::vector<uint8_t> answer = HexToBytes(answerHex);
  const std::vector<uint8_t> challenge = HexToBytes(challengeHex);
  const std::vector<uint8_t> application = HexToBytes(applicationHex);
  ASSERT_EQ(challenge.size(), 32u);
  ASSERT_EQ(application.size(), 32u);
  EXPECT_TRUE(VerifyRegistrationAnswer(answer.data(), answer.size(), challenge.data(), application.data()));
  answer[67] ^= 0x01;  // the key handle is signed
  EXPECT_FALSE(VerifyRegistrationAnswer(answer.data(), answer.size(), challenge.data(), application.data()));
}

TEST_F(SoftKeyTest, ChannelSurvivesDisturbedInit) {
  const std::array<uint8_t, 32> application = Application(5);
  for (const char* fault : {"init-wrong-nonce", "init-wrong-length", "other-channel-first"}) {
    SCOPED_TRACE(fault);
    ASSERT_TRUE(key_->control().Fault(fault));
    U2FDevice u2f;
    EXPECT_TRUE(u2f.OpenChannel(key_->path(), application.data()));
    EXPECT_TRUE(u2f.Register(kSwConditionsNotSatisfied));
    ASSERT_TRUE(key_->control().Clear());
  }
}

TEST_F(SoftKeyTest, ExchangeFaults) {
  struct Case {
    const char* fault;
    const char* arg;
    int expected;
  };
  const Case cases[] = {
      {"other-channel-first", "", 0x6985},
      {"delay", "300", 0x6985},
      {"error", "6", -6},
      {"bad-sequence", "", kErrInvalidSequence},
      {"one-byte-answer", "", kErrNoAnswer},
  };
  const std::array<uint8_t, 32> application = Application(6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    U2FDevice u2f;
    ASSERT_TRUE(u2f.OpenChannel(key_->path(), application.data()));
    ASSERT_TRUE(key_->control().FaultMsg(c.fault, c.arg));
    uint8_t request[64] = {0};
    U2fMessageBuffer buffer;
    size_t answerLength = 0;
    EXPECT_EQ(Exchange(u2f.channel, kInsRegister, kP1EnforcePresence, request, sizeof(request),
                       buffer, &answerLength),
              c.expected);
    ASSERT_TRUE(key_->control().Clear());
  }
}

TEST_F(SoftKeyTest, OversizedAnswerIsCutAndFailsRegistration) {
  U2FDevice u2f;
  const std::array<uint8_t, 32> application = Application(7);
  ASSERT_TRUE(u2f.OpenChannel(key_->path(), application.data()));
  ASSERT_TRUE(key_->control().Touch());
  ASSERT_TRUE(key_->control().FaultMsg("declared-length-too-big", "5000"));
  EXPECT_FALSE(u2f.Register(kSwNoError));
  // The channel is still usable afterwards.
  ASSERT_TRUE(key_->control().Clear());
  ASSERT_TRUE(u2f.OpenChannel(key_->path(), application.data()));
  EXPECT_TRUE(u2f.Register(kSwConditionsNotSatisfied));
}

// A stop from another thread (the key watcher's) ends an exchange that waits
// for a silent or slow key at once, in every step of a session; afterwards
// the session fails at once until the abort is reset, and then works again.
TEST_F(SoftKeyTest, AbortFromAnotherThreadEndsTheExchangeAtOnce) {
  struct Case {
    const char* name;
    bool msgOnly;  // the fault waits for the first MSG (INIT passes by)
    const char* fault;
    const char* arg;
    int step;  // 0 OpenChannel, 1 Register, 2 Authenticate
  };
  const Case cases[] = {
      {"silent INIT", false, "silence", "", 0},
      {"silent REGISTER", true, "silence", "", 1},
      {"slow REGISTER", true, "delay", "4000", 1},
      {"silent AUTHENTICATE", true, "silence", "", 2},
  };
  const auto record = Enrol(Application(10));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(key_->control().Clear());
    U2FDevice u2f;
    const std::array<uint8_t, 32> zero{};
    if (c.step > 0) {
      ASSERT_TRUE(u2f.OpenChannel(key_->path(), zero.data(), record.data()));
    }
    ASSERT_TRUE(c.msgOnly ? key_->control().FaultMsg(c.fault, c.arg)
                          : key_->control().Fault(c.fault, c.arg));

    std::atomic<uint64_t> abortedAt{0};
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      abortedAt = MonotonicMilliseconds();
      u2f.channel.Abort();
    });
    const uint64_t start = MonotonicMilliseconds();
    bool succeeded = true;
    if (c.step == 0) succeeded = u2f.OpenChannel(key_->path(), zero.data(), record.data());
    if (c.step == 1) succeeded = u2f.Register(kSwConditionsNotSatisfied);
    if (c.step == 2) succeeded = u2f.Authenticate(kSwConditionsNotSatisfied) != 0;
    const uint64_t end = MonotonicMilliseconds();
    stopper.join();
    EXPECT_FALSE(succeeded);
    const uint64_t late = end - abortedAt;
    std::printf("%s: ended %llu ms after the stop\n", c.name, static_cast<unsigned long long>(late));
    EXPECT_LT(late, 1000u);
    EXPECT_LT(end - start, 1500u);

    // Aborted: nothing is tried until the reset.
    const uint64_t again = MonotonicMilliseconds();
    EXPECT_FALSE(u2f.Register(kSwConditionsNotSatisfied));
    EXPECT_FALSE(u2f.OpenChannel(key_->path(), zero.data(), record.data()));
    EXPECT_LT(MonotonicMilliseconds() - again, 1000u);

    ASSERT_TRUE(key_->control().Clear());
    u2f.channel.ResetAbort();
    ASSERT_TRUE(u2f.OpenChannel(key_->path(), zero.data(), record.data()));
    EXPECT_EQ(u2f.Authenticate(kSwConditionsNotSatisfied), 1u);
  }
}

// The two tests that wait out a budget in real time.
TEST_F(SoftKeyTest, KeyStoppingMidAnswerEndsWithinTheBudget) {
  U2FDevice u2f;
  const std::array<uint8_t, 32> application = Application(8);
  ASSERT_TRUE(u2f.OpenChannel(key_->path(), application.data()));
  ASSERT_TRUE(key_->control().Touch());
  ASSERT_TRUE(key_->control().FaultMsg("stop-mid-answer"));
  uint8_t request[64] = {0};
  U2fMessageBuffer buffer;
  size_t answerLength = 0;
  const uint64_t start = MonotonicMilliseconds();
  EXPECT_EQ(Exchange(u2f.channel, kInsRegister, kP1EnforcePresence, request, sizeof(request), buffer,
                     &answerLength),
            kErrMessageTimeout);
  const uint64_t waited = MonotonicMilliseconds() - start;
  EXPECT_GE(waited, 4500u);
  EXPECT_LE(waited, 7000u);
}

TEST_F(SoftKeyTest, SilentKeyFailsInitAfterOneRead) {
  ASSERT_TRUE(key_->control().Fault("silence"));
  U2FDevice u2f;
  const std::array<uint8_t, 32> application = Application(9);
  const uint64_t start = MonotonicMilliseconds();
  EXPECT_FALSE(u2f.OpenChannel(key_->path(), application.data()));
  const uint64_t waited = MonotonicMilliseconds() - start;
  EXPECT_GE(waited, 1800u);
  EXPECT_LE(waited, 4000u);
  EXPECT_TRUE(u2f.channel.IsOpen());  // the device opened; only the channel failed
}

}  // namespace
