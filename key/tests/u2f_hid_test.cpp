// U2FHID framing over a scripted device with its own clock: channel
// initialisation, request framing, answer gathering, budgets and result codes.
#include <gtest/gtest.h>

#include <cstring>

#include "key/hid_device.h"
#include "key/tests/scripted_port.h"
#include "key/tests/u2fhid_packets.h"
#include "key/u2f_hid.h"

namespace {

constexpr uint32_t kChannel = ScriptedKey::kKeyChannel;

// Each test gets a new scripted device and a HIDDevice opened on it. `device` is declared before
// `hid` because members are initialised in declaration order, and `hid`'s port is built from
// `device`.
struct Transport : ::testing::Test {
  std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
  HIDDevice hid{MakeScriptedPort(device)};
  void SetUp() override {
    hid.SetPath(u"scripted");
    ASSERT_EQ(hid.Open(), 1);
  }
  // The nonce the last INIT request carried.
  Bytes SentNonce() const {
    // Reads the last 65-byte report written. Byte 0 is the report ID, bytes 1-4 the channel, 5 the
    // command and 6-7 the length, so bytes 8 to 15 are the 8-byte nonce. At least one write must
    // have happened.
    const Bytes& last = device->writes.back();
    return Bytes(last.begin() + 8, last.begin() + 16);
  }
  // Builds an INIT reply whose payload is the 8 nonce bytes, the new channel and five fixed bytes,
  // 17 in all. Length, channel and command can be overridden so that a test can make a reply that
  // has to be ignored.
  Bytes InitAnswer(const Bytes& nonce, uint32_t newChannel, uint16_t length = 17,
                   uint32_t channel = 0xFFFFFFFF, uint8_t command = 0x86) {
    Bytes payload = nonce;
    // Shifts of 24, 16, 8 and 0 put the channel most significant byte first, so 0xCAFE0001 becomes
    // CA FE 00 01.
    for (int shift = 24; shift >= 0; shift -= 8) payload.push_back(uint8_t(newChannel >> shift));
    payload.insert(payload.end(), {2, 1, 0, 0, 0});
    return InitPacket(channel, command, length, payload);
  }
  int Receive(uint8_t* command, U2fMessageBuffer& buffer) {
    // Setting the channel here skips INIT, so ReceiveFrames takes packets addressed to kChannel.
    hid.channelId = kChannel;
    return ReceiveFrames(hid, command, buffer);
  }
};

TEST_F(Transport, InitSkipsNonMatchingAnswersAndTakesTheChannel) {
  // onWrite runs when INIT writes its request. Four replies that must be skipped are queued ahead
  // of the one good reply, so the channel can only come from the fifth.
  device->onWrite = [this](ScriptedDevice& d, const Bytes&) {
    Bytes nonce = SentNonce();
    Bytes wrongNonce = nonce;
    wrongNonce[0] ^= 0xFF;
    d.Send(InitAnswer(nonce, 0xBADBAD01, 16));                        // length 16
    d.Send(InitAnswer(wrongNonce, 0xBADBAD02));                       // someone else's INIT
    d.Send(InitAnswer(nonce, 0xBADBAD03, 17, 0x01020304));            // other channel
    d.Send(InitAnswer(nonce, 0xBADBAD04, 17, 0xFFFFFFFF, 0x83));      // not INIT
    d.Send(InitAnswer(nonce, 0xCAFE0001));
  };
  ASSERT_TRUE(InitChannel(hid));
  EXPECT_EQ(hid.channelId, 0xCAFE0001u);
  // The request is one 65-byte report: report ID 0, the broadcast channel, command 0x86 and a
  // length of 0x0008, which covers the nonce.
  const Bytes& request = device->writes.at(0);
  ASSERT_EQ(request.size(), 65u);
  EXPECT_EQ(request[0], 0);
  EXPECT_EQ(Bytes(request.begin() + 1, request.begin() + 8),
            (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x86, 0x00, 0x08}));
}

TEST_F(Transport, InitNoncesAreFreshEachTime) {
  ScriptedKey key;
  // The scripted key answers each INIT correctly, so both calls succeed and only the nonces are
  // compared.
  key.Attach(device);
  ASSERT_TRUE(InitChannel(hid));
  const Bytes first = SentNonce();
  // Reopening and running INIT again must produce a new nonce that is not all zero.
  ASSERT_EQ(hid.Open(), 1);
  ASSERT_TRUE(InitChannel(hid));
  EXPECT_NE(first, SentNonce());
  EXPECT_NE(first, Bytes(8, 0));
}

TEST_F(Transport, InitFailsAtFirstSilentRead) {
  // No reply is scripted. InitChannel must give up after exactly one read timeout on the device
  // clock and leave the broadcast channel in place.
  const uint64_t start = device->now;
  EXPECT_FALSE(InitChannel(hid));
  EXPECT_EQ(device->now - start, kInitReadTimeoutMs);
  EXPECT_EQ(hid.channelId, kBroadcastChannel);
}

TEST_F(Transport, InitFloodOfStrayPacketsEndsWithinItsBudget) {
  // A packet on another channel every 1 ms means no read ever times out. The test passes only if
  // InitChannel counts its budget across all reads instead of restarting it for each packet.
  device->floodPacket = InitPacket(0x01020304, 0x83, 3, {1, 2, 3});
  device->floodIntervalMs = 1;
  const uint64_t start = device->now;
  EXPECT_FALSE(InitChannel(hid));
  EXPECT_LE(device->now - start, uint64_t{kInitBudgetMs});
}

TEST_F(Transport, InitFailsWhenRequestCannotBeWritten) {
  device->writeFails = true;
  EXPECT_FALSE(InitChannel(hid));
}

// The APDU is 7 header bytes, 64 data bytes and 2 Le bytes, 73 in all. The first packet holds 57
// of them and the continuation holds the other 16.
TEST_F(Transport, RegisterRequestTakesTwoPacketsWithFill) {
  hid.channelId = kChannel;
  Bytes data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  U2fMessageBuffer buffer;
  size_t answerLength = 0;
  Exchange(hid, 0x01, 0x03, data.data(), data.size(), buffer, &answerLength);
  ASSERT_EQ(device->writes.size(), 2u);
  const Bytes& first = device->writes[0];
  // After the report ID and channel come 0x83, the length 73, then the APDU header: CLA 0, INS 1,
  // P1 3, P2 0, and the extended Lc 00 00 40.
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 15),
            (Bytes{0, 0x11, 0x22, 0x33, 0x44, 0x83, 0x00, 73, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 64}));
  EXPECT_EQ(first[15], 0);   // data byte 0
  EXPECT_EQ(first[64], 49);  // 57 - 7 header bytes: data[49] ends packet 0
  const Bytes& second = device->writes[1];
  // Sequence 0 is at index 5. Its data starts at index 6, so data[50] to data[63] occupy indices 6
  // to 19.
  EXPECT_EQ(Bytes(second.begin(), second.begin() + 6), (Bytes{0, 0x11, 0x22, 0x33, 0x44, 0x00}));
  EXPECT_EQ(second[6], 50);
  EXPECT_EQ(second[19], 63);                     // last data byte
  EXPECT_EQ(Bytes(second.begin() + 20, second.begin() + 22), (Bytes{0, 0}));  // Le
  // The 43 bytes after Le must be 0xEE, not zero.
  for (size_t i = 22; i < 65; ++i) EXPECT_EQ(second[i], 0xEE) << i;
}

TEST_F(Transport, AnswerResults) {
  struct Case {
    const char* name;
    std::vector<Bytes> packets;
    int expected;
  };
  // ReceiveFrames returns the payload length on success, the negated ERROR code, -4 for a broken
  // sequence, or a length capped at 4096.
  Bytes exactly57(57, 0x5A);
  Bytes long120(120, 0x11);
  // Inbound packets carry no report ID. 120 bytes become an init packet with 57 bytes,
  // continuation 0 with 59 and continuation 1 with 4, and the sequence byte is at index 4.
  std::vector<Bytes> framed120 = FrameMessage(kChannel, 0x83, long120);
  std::vector<Bytes> badSequence = framed120;
  badSequence[1][4] = 1;  // 1 where 0 is expected
  std::vector<Bytes> highBitContinuation = framed120;
  // Setting the high bit makes the continuation look like a new init packet on the same channel,
  // in the middle of an answer.
  highBitContinuation[1][4] = 0x80;
  // A continuation with no init packet before it, and an init packet on another channel, both come
  // before the real answer.
  std::vector<Bytes> strayFirst = {ContPacket(kChannel, 0, {9, 9}),
                                   InitPacket(0x01020304, 0x83, 2, {0x90, 0x00})};
  strayFirst.insert(strayFirst.end(), framed120.begin(), framed120.end());
  std::vector<Bytes> interleaved = framed120;
  interleaved.insert(interleaved.begin() + 1, ContPacket(0x01020304, 0, {1}));
  std::vector<Bytes> keepalivesFirst = {InitPacket(kChannel, 0xBB, 1, {0x01}),
                                        InitPacket(kChannel, 0xBB, 1, {0x02})};
  keepalivesFirst.insert(keepalivesFirst.end(), framed120.begin(), framed120.end());
  // The declared length is 0xFFFF, and 57 + 70 × 59 = 4187 bytes follow. Only 4096 are taken.
  std::vector<Bytes> oversized = {InitPacket(kChannel, 0x83, 0xFFFF, Bytes(57, 1))};
  for (uint8_t seq = 0; seq < 70; ++seq) oversized.push_back(ContPacket(kChannel, seq, Bytes(59, 2)));

  const Case cases[] = {
      {"answer of exactly 57 bytes needs no continuation",
       FrameMessage(kChannel, 0x83, exactly57), 57},
      {"answer over several packets", framed120, 120},
      {"stray packets before the answer are skipped", strayFirst, 120},
      {"other channel between continuations is skipped", interleaved, 120},
      {"KEEPALIVE packets before the answer are skipped", keepalivesFirst, 120},
      {"ERROR 6 gives -6", {InitPacket(kChannel, 0xBF, 1, {0x06})}, -6},
      {"ERROR 0x7F gives -127", {InitPacket(kChannel, 0xBF, 1, {0x7F})}, -127},
      {"wrong sequence gives -4", badSequence, -4},
      {"continuation with high bit gives -4", highBitContinuation, -4},
      {"declared length above 4096 is capped", oversized, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The device is shared by all cases, so each case starts with an empty queue. The command is
    // checked only when a length is expected.
    device->inbound.clear();
    for (const Bytes& p : c.packets) device->Send(p);
    uint8_t command = 0;
    U2fMessageBuffer buffer;
    const int result = Receive(&command, buffer);
    EXPECT_EQ(result, c.expected);
    if (c.expected > 0) {
      EXPECT_EQ(command, 0x83);
    }
  }
}

TEST_F(Transport, AnswerBytesAreReassembledInOrder) {
  Bytes payload(300);
  // i × 7 taken modulo 256 gives distinct bytes within each stretch, so fragments joined out of
  // order would not compare equal. 300 bytes need six packets.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7);
  for (const Bytes& p : FrameMessage(kChannel, 0x83, payload)) device->Send(p);
  uint8_t command = 0;
  U2fMessageBuffer buffer;
  ASSERT_EQ(Receive(&command, buffer), 300);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 300), payload);
}

TEST_F(Transport, BudgetCountsSkippedPacketsAndEndsMidAnswer) {
  // Stray packets every 100 ms for 4.9 s, then the first packet of an answer
  // whose continuation never comes.
  for (int i = 0; i < 49; ++i) device->Send(InitPacket(0x01020304, 0x83, 2, {0x90, 0x00}), 100);
  // The last stray arrives at 4900 ms and the answer's first packet 50 ms later, declaring 100
  // bytes, but no continuation follows.
  device->Send(InitPacket(kChannel, 0x83, 100, Bytes(57, 3)), 50);
  const uint64_t start = device->now;
  uint8_t command = 0;
  U2fMessageBuffer buffer;
  EXPECT_EQ(Receive(&command, buffer), kErrMessageTimeout);
  // Elapsed time equals the answer budget exactly. The time spent skipping strays therefore counts
  // against it, and the half-finished answer does not extend it.
  EXPECT_EQ(device->now - start, uint64_t{kAnswerBudgetMs});
}

TEST_F(Transport, FloodOnOtherChannelEndsWithinBudget) {
  device->floodPacket = InitPacket(0x01020304, 0x83, 2, {0x90, 0x00});
  const uint64_t start = device->now;
  uint8_t command = 0;
  U2fMessageBuffer buffer;
  // A flood on another channel yields 0, not an error code, and time still stays inside the
  // budget.
  EXPECT_EQ(Receive(&command, buffer), 0);
  EXPECT_LE(device->now - start, uint64_t{kAnswerBudgetMs});
}

// A key that only ever says it is still working is given up on when the
// answer's budget runs out.
TEST_F(Transport, KeepalivesAloneEndWithinBudget) {
  // Sixty keepalives 100 ms apart span 6000 ms. Elapsed time is expected to equal the answer
  // budget exactly, so keepalives do not restart it.
  for (int i = 0; i < 60; ++i) device->Send(InitPacket(kChannel, 0xBB, 1, {0x01}), 100);
  const uint64_t start = device->now;
  uint8_t command = 0;
  U2fMessageBuffer buffer;
  EXPECT_EQ(Receive(&command, buffer), 0);
  EXPECT_EQ(device->now - start, uint64_t{kAnswerBudgetMs});
}

TEST_F(Transport, ExchangeResultCodes) {
  struct Case {
    const char* name;
    std::vector<Bytes> packets;
    int expected;
    size_t answerLength;
  };
  // Exchange returns the trailing status word, or a negative code. answerLength counts the bytes
  // before that status word.
  const Case cases[] = {
      {"status word only", FrameMessage(kChannel, 0x83, {0x69, 0x85}), 0x6985, 0},
      {"data and status word", FrameMessage(kChannel, 0x83, {1, 2, 3, 0x90, 0x00}), 0x9000, 3},
      {"one-byte answer gives -127", FrameMessage(kChannel, 0x83, {0x90}), -127, 0},
      {"answer that is not MSG gives -127", FrameMessage(kChannel, 0x81, {0x90, 0x00}), -127, 0},
      {"nothing before the budget gives -127", std::vector<Bytes>{}, -127, 0},
      {"ERROR passes through", {InitPacket(kChannel, 0xBF, 1, {0x06})}, -6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    device->inbound.clear();
    device->writes.clear();
    hid.channelId = kChannel;
    // The request is 12 bytes and fits in one packet, so the answer is queued on the first write.
    // `c` is captured by reference and the lambda is replaced for each case.
    device->onWrite = [&c](ScriptedDevice& d, const Bytes&) {
      if (d.writes.size() == 1)
        for (const Bytes& p : c.packets) d.Send(p);
    };
    U2fMessageBuffer buffer;
    // The value 99 shows that Exchange writes answerLength even when it fails.
    size_t answerLength = 99;
    const uint8_t data[3] = {7, 8, 9};
    EXPECT_EQ(Exchange(hid, 0x02, 0x03, data, sizeof(data), buffer, &answerLength), c.expected);
    EXPECT_EQ(answerLength, c.answerLength);
  }
}

TEST_F(Transport, ExchangeRefusesOversizedRequestAndWriteFailure) {
  hid.channelId = kChannel;
  U2fMessageBuffer buffer;
  size_t answerLength = 0;
  // 4088 data bytes plus 7 header bytes and 2 Le bytes make 4097, one over the limit. The request
  // is refused before anything is written.
  Bytes data(4088, 1);
  EXPECT_EQ(Exchange(hid, 0x01, 0x03, data.data(), data.size(), buffer, &answerLength), kErrNoAnswer);
  EXPECT_TRUE(device->writes.empty());
  device->writeFails = true;
  EXPECT_EQ(Exchange(hid, 0x01, 0x03, data.data(), 10, buffer, &answerLength), kErrNoAnswer);
}

TEST_F(Transport, SendFramesLargestPayloadKeepsSequenceInRange) {
  hid.channelId = kChannel;
  Bytes payload(4096, 0x42);
  // 4096 bytes are 57 in the init packet plus 4039 in continuations: 68 full ones and one with 27
  // bytes. That gives 69 continuations, and the last sequence number is 68, at report index 5.
  EXPECT_EQ(SendFrames(hid, 0x83, payload.data(), payload.size()), 0);
  ASSERT_EQ(device->writes.size(), 1u + 69u);
  EXPECT_EQ(device->writes.back()[5], 68);
  EXPECT_EQ(SendFrames(hid, 0x83, payload.data(), 4097), kErrNoAnswer);
}

}  // namespace
