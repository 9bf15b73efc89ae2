// The software key against an independent reading of U2F HID and the raw
// U2F messages: channels, framing errors, registration, authentication
// with each control byte, presence, the counter, and what it signs.
#include <algorithm>
#include <chrono>

#include "tools/softu2f/tests/softkey_fixture.h"

namespace softu2f_test {
namespace {

const Bytes kVersionAnswer{'U', '2', 'F', '_', 'V', '2', 0x90, 0x00};

TEST_F(SoftKeyTest, InitEchoesNonceAndGivesEachCallerItsOwnChannel) {
  const uint32_t second = link_->Init();
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, kBroadcast);
  EXPECT_NE(second, channel_);

  // INIT on an allocated channel resynchronises it and keeps its number.
  const Bytes nonce{1, 2, 3, 4, 5, 6, 7, 8};
  link_->SendMessage(channel_, kInit, nonce);
  Message answer;
  ASSERT_TRUE(link_->ReceiveMessage(&answer));
  EXPECT_EQ(answer.channel, channel_);
  EXPECT_EQ(answer.command, kInit);
  ASSERT_EQ(answer.payload.size(), 17u);
  EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), answer.payload.begin()));
  const uint32_t kept = (static_cast<uint32_t>(answer.payload[8]) << 24) |
                        (static_cast<uint32_t>(answer.payload[9]) << 16) |
                        (static_cast<uint32_t>(answer.payload[10]) << 8) | answer.payload[11];
  EXPECT_EQ(kept, channel_);
  EXPECT_EQ(answer.payload[12], 2);  // protocol version
}

TEST_F(SoftKeyTest, VersionAnswersInEveryApduForm) {
  const Bytes forms[] = {
      ShortApdu(0x03, 0, {}),                     // header only
      {0x00, 0x03, 0x00, 0x00, 0x00},             // short Le
      {0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00}, // extended Le
  };
  for (const Bytes& apdu : forms) {
    EXPECT_EQ(link_->Transact(channel_, apdu), kVersionAnswer);
  }
}

TEST_F(SoftKeyTest, MalformedRequestsGetTheirStatusWords) {
  struct Case {
    const char* what;
    Bytes apdu;
    uint16_t status;
  } cases[] = {
      {"register with 63 bytes", ExtendedApdu(0x01, 0x03, Bytes(63, 0x11)), 0x6700},
      {"register with 65 bytes", ExtendedApdu(0x01, 0x03, Bytes(65, 0x11)), 0x6700},
      {"Lc larger than the data", {0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x40, 0x01, 0x02}, 0x6700},
      {"three bytes", {0x00, 0x01, 0x03}, 0x6700},
      {"class byte not 0", {0x80, 0x03, 0x00, 0x00}, 0x6E00},
      {"unknown instruction", {0x00, 0x42, 0x00, 0x00}, 0x6D00},
      {"authenticate, handle length past the data",
       ExtendedApdu(0x02, 0x03, Concat({Bytes(64, 0), Bytes{64}, Bytes(10, 0)})), 0x6700},
      {"authenticate, unknown control byte",
       ExtendedApdu(0x02, 0x05, Concat({Bytes(64, 0), Bytes{64}, Bytes(64, 0)})), 0x6A80},
  };
  for (const Case& c : cases) {
    const Bytes answer = link_->Transact(channel_, c.apdu);
    EXPECT_EQ(answer.size(), 2u) << c.what;
    EXPECT_EQ(StatusOf(answer), c.status) << c.what;
  }
}

TEST_F(SoftKeyTest, RegisterWaitsForTouchThenSignsWithItsCertificate) {
  const Bytes challenge = RandomParam(), application = RandomParam();
  const Bytes request = ExtendedApdu(0x01, 0x03, Concat({challenge, application}));
  EXPECT_EQ(link_->Transact(channel_, request), (Bytes{0x69, 0x85}));

  ASSERT_TRUE(control_->Touch());
  const Bytes answer = link_->Transact(channel_, request);
  ASSERT_EQ(StatusOf(answer), 0x9000);
  Registration r;
  ASSERT_TRUE(ParseRegistration(DataOf(answer), &r));
  EXPECT_EQ(r.keyHandle.size(), 64u);

  const Bytes signedData = Concat({Bytes{0x00}, application, challenge, r.keyHandle, r.userKey});
  bool selfSigned = false;
  EXPECT_TRUE(VerifyWithCertificate(r.certificate, signedData, r.signature, &selfSigned));
  EXPECT_TRUE(selfSigned);
  Bytes altered = signedData;
  altered[40] ^= 1;
  EXPECT_FALSE(VerifyWithCertificate(r.certificate, altered, r.signature, &selfSigned));

  // The touch was used up; the short form of the request is accepted too.
  EXPECT_EQ(link_->Transact(channel_, ShortApdu(0x01, 0x03, Concat({challenge, application}))),
            (Bytes{0x69, 0x85}));
  ASSERT_TRUE(control_->Touch());
  EXPECT_EQ(StatusOf(link_->Transact(channel_, ShortApdu(0x01, 0x03, Concat({challenge, application})))),
            0x9000);
}

TEST_F(SoftKeyTest, AuthenticateControlBytesAndForeignHandles) {
  const Bytes application = RandomParam();
  const Registration mine = RegisterNew(application);
  Bytes foreign = mine.keyHandle;
  foreign[5] ^= 0x40;
  const Bytes otherApplication = RandomParam();
  Bytes longer = mine.keyHandle;
  longer.push_back(0);

  struct Case {
    const char* what;
    uint8_t control;
    const Bytes* handle;
    const Bytes* application;
    bool touched;
    uint16_t status;
  } cases[] = {
      {"check-only, own handle", 0x07, &mine.keyHandle, &application, false, 0x6985},
      {"check-only, own handle, touched", 0x07, &mine.keyHandle, &application, true, 0x6985},
      {"check-only, altered handle", 0x07, &foreign, &application, false, 0x6A80},
      {"check-only, other application", 0x07, &mine.keyHandle, &otherApplication, false, 0x6A80},
      {"check-only, handle one byte longer", 0x07, &longer, &application, false, 0x6A80},
      {"enforce, untouched", 0x03, &mine.keyHandle, &application, false, 0x6985},
      {"enforce, altered handle, touched", 0x03, &foreign, &application, true, 0x6A80},
      {"enforce, other application, touched", 0x03, &mine.keyHandle, &otherApplication, true, 0x6A80},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(control_->Clear());
    if (c.touched) {
      ASSERT_TRUE(control_->Touch());
    }
    const Bytes answer = Authenticate(c.control, RandomParam(), *c.application, *c.handle);
    EXPECT_EQ(answer.size(), 2u) << c.what;
    EXPECT_EQ(StatusOf(answer), c.status) << c.what;
  }
  // None of them signed anything.
  EXPECT_EQ(control_->Counter(), 0);
}

TEST_F(SoftKeyTest, EnforcedAuthenticationUsesTheTouchAndCountsUp) {
  const Bytes application = RandomParam();
  const Registration r = RegisterNew(application);

  Bytes lastData;
  for (uint32_t expected = 1; expected <= 2; ++expected) {
    const Bytes challenge = RandomParam();
    ASSERT_TRUE(control_->Touch());
    const Bytes answer = Authenticate(0x03, challenge, application, r.keyHandle);
    ASSERT_EQ(StatusOf(answer), 0x9000);
    const Bytes data = DataOf(answer);
    lastData = data;
    ASSERT_GT(data.size(), 5u + 8u);
    EXPECT_EQ(data[0], 0x01);  // user present
    const Bytes counter(data.begin() + 1, data.begin() + 5);
    EXPECT_EQ(counter, (Bytes{0, 0, 0, static_cast<uint8_t>(expected)}));
    const Bytes signature(data.begin() + 5, data.end());
    const Bytes signedData = Concat({application, Bytes{0x01}, counter, challenge});
    EXPECT_TRUE(VerifyWithPoint(r.userKey, signedData, signature));
    Bytes otherChallenge = signedData;
    otherChallenge.back() ^= 1;
    EXPECT_FALSE(VerifyWithPoint(r.userKey, otherChallenge, signature));
    EXPECT_EQ(control_->Counter(), expected);

    // Presence was used up by the answer.
    EXPECT_EQ(Authenticate(0x03, challenge, application, r.keyHandle), (Bytes{0x69, 0x85}));
  }

  // The dump of the last answers matches what was received.
  std::string answerHex, challengeHex, applicationHex;
  ASSERT_TRUE(control_->LastAnswer("authenticate", &answerHex, &challengeHex, &applicationHex));
  std::string expectedHex;
  for (uint8_t b : lastData) {
    static const char kDigits[] = "0123456789abcdef";
    expectedHex += kDigits[b >> 4];
    expectedHex += kDigits[b & 15];
  }
  EXPECT_EQ(answerHex, expectedHex);
  EXPECT_EQ(applicationHex.size(), 64u);
  ASSERT_TRUE(control_->LastAnswer("register", &answerHex, &challengeHex, &applicationHex));
  EXPECT_EQ(answerHex.substr(0, 4), "0504");
  EXPECT_EQ(challengeHex.size(), 64u);
}

TEST_F(SoftKeyTest, KeyStateOutlivesTheConnectionAndTcpCarriesTheSameReports) {
  const Bytes application = RandomParam();
  const Registration r = RegisterNew(application);
  ASSERT_TRUE(control_->Touch());
  ASSERT_EQ(StatusOf(Authenticate(0x03, RandomParam(), application, r.keyHandle)), 0x9000);

  // A new host connection (here over TCP) replaces the old one.
  std::unique_ptr<ReportLink> tcp = ReportLink::Tcp(key_.tcpPort());
  ASSERT_TRUE(tcp);
  Report dropped;
  EXPECT_FALSE(link_->Receive(&dropped, 2000));  // the old one was closed

  // Channels survive too.
  const Bytes version = tcp->Transact(channel_, ShortApdu(0x03, 0, {}));
  EXPECT_EQ(version, kVersionAnswer);
  const uint32_t channel = tcp->Init();
  ASSERT_NE(channel, 0u);
  ASSERT_TRUE(control_->Touch());
  const Bytes answer = tcp->Transact(
      channel, ExtendedApdu(0x02, 0x03, Concat({RandomParam(), application, Bytes{64}, r.keyHandle})));
  ASSERT_EQ(StatusOf(answer), 0x9000);
  EXPECT_EQ(answer[4], 2);  // counter went on from 1
}

TEST_F(SoftKeyTest, FramingErrorsAnswerWithErrorCodes) {
  struct Case {
    const char* what;
    std::vector<Report> sent;
    uint32_t errorChannel;
    uint8_t code;
  } cases[] = {
      {"MSG on an unallocated channel", {InitPacket(0x01020304, kMsg, 4, {0, 3, 0, 0})}, 0x01020304, 0x0B},
      {"MSG on channel 0", {InitPacket(0, kMsg, 4, {0, 3, 0, 0})}, 0, 0x0B},
      {"MSG on the broadcast channel", {InitPacket(kBroadcast, kMsg, 4, {0, 3, 0, 0})}, kBroadcast, 0x0B},
      {"INIT with 7 bytes", {InitPacket(kBroadcast, kInit, 7, Bytes(7, 1))}, kBroadcast, 0x03},
      {"length above the largest message", {InitPacket(channel_, kMsg, 7610, Bytes(57, 0))}, channel_, 0x03},
      {"continuation 1 where 0 is due",
       {InitPacket(channel_, kMsg, 73, Bytes(57, 0)), ContPacket(channel_, 1, Bytes(16, 0))},
       channel_, 0x04},
      {"new request before the last is complete",
       {InitPacket(channel_, kMsg, 73, Bytes(57, 0)), InitPacket(channel_, kMsg, 4, {0, 3, 0, 0})},
       channel_, 0x04},
      {"unknown command", {InitPacket(channel_, 0x99, 0, {})}, channel_, 0x01},
  };
  for (const Case& c : cases) {
    for (const Report& r : c.sent) ASSERT_TRUE(link_->Send(r));
    Message answer;
    ASSERT_TRUE(link_->ReceiveMessage(&answer)) << c.what;
    EXPECT_EQ(answer.channel, c.errorChannel) << c.what;
    EXPECT_EQ(answer.command, kError) << c.what;
    EXPECT_EQ(answer.payload, Bytes{c.code}) << c.what;
    EXPECT_TRUE(link_->ReceiveUntilQuiet(100).empty()) << c.what;
  }
}

TEST_F(SoftKeyTest, AnotherChannelIsBusyWhileARequestIsIncomplete) {
  const uint32_t other = link_->Init();
  ASSERT_NE(other, 0u);
  const Bytes request = ExtendedApdu(0x01, 0x03, Concat({RandomParam(), RandomParam()}));
  ASSERT_EQ(request.size(), 73u);  // two packets
  ASSERT_TRUE(link_->Send(InitPacket(channel_, kMsg, 73, request)));
  ASSERT_TRUE(link_->Send(InitPacket(other, kMsg, 4, {0, 3, 0, 0})));
  Message busy;
  ASSERT_TRUE(link_->ReceiveMessage(&busy));
  EXPECT_EQ(busy.channel, other);
  EXPECT_EQ(busy.command, kError);
  EXPECT_EQ(busy.payload, Bytes{0x06});
  // Stray continuations of the other channel are ignored.
  ASSERT_TRUE(link_->Send(ContPacket(other, 0, Bytes(59, 0))));
  ASSERT_TRUE(link_->Send(ContPacket(channel_, 0, Bytes(request.begin() + 57, request.end()))));
  Message answer;
  ASSERT_TRUE(link_->ReceiveMessage(&answer));
  EXPECT_EQ(answer.channel, channel_);
  EXPECT_EQ(answer.payload, (Bytes{0x69, 0x85}));
  // Afterwards the other channel is served again.
  EXPECT_EQ(link_->Transact(other, ShortApdu(0x03, 0, {})), kVersionAnswer);
}

TEST_F(SoftKeyTest, PingEchoesALongPayload) {
  Bytes payload(300);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7);
  link_->SendMessage(channel_, kPing, payload);
  Message answer;
  ASSERT_TRUE(link_->ReceiveMessage(&answer));
  EXPECT_EQ(answer.command, kPing);
  EXPECT_EQ(answer.payload, payload);
}

TEST_F(SoftKeyTest, AnAbandonedRequestTimesOut) {
  ASSERT_TRUE(link_->Send(InitPacket(channel_, kMsg, 73, Bytes(57, 0))));
  const auto start = std::chrono::steady_clock::now();
  Message answer;
  ASSERT_TRUE(link_->ReceiveMessage(&answer, 10000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(answer.command, kError);
  EXPECT_EQ(answer.payload, Bytes{0x05});
}

}  // namespace
}  // namespace softu2f_test
