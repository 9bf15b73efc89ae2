// CTAP2 requests over HID against a scripted key with its own clock: the
// capability flags of INIT, an answer held back by KEEPALIVE packets, the
// bound on that wait, cancelling, and the key's refusals.
#include <gtest/gtest.h>

#include <atomic>

#include "key/ctap_hid.h"
#include "key/hid_device.h"
#include "key/tests/scripted_port.h"
#include "key/tests/u2fhid_packets.h"
#include "key/u2f_hid.h"

namespace {

constexpr uint32_t kChannel = ScriptedKey::kKeyChannel;

struct CtapHid : ::testing::Test {
  std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
  HIDDevice hid{MakeScriptedPort(device)};
  ScriptedKey key;
  void SetUp() override {
    key.capabilities = kCapabilityCbor | kCapabilityWink;
    key.Attach(device);
    hid.SetPath(u"scripted");
    ASSERT_EQ(hid.Open(), 1);
    ASSERT_TRUE(InitChannel(hid));
  }
  static Bytes Keepalive(uint8_t status) { return InitPacket(kChannel, 0xBB, 1, {status}); }
};

TEST_F(CtapHid, InitKeepsTheCapabilitiesAndALongAnswerIsGathered) {
  EXPECT_EQ(hid.capabilities, kCapabilityCbor | kCapabilityWink);
  Bytes answer(300);
  for (size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<uint8_t>(i);
  answer[0] = 0x00;
  key.answerCbor = [&](ScriptedDevice& d, const Bytes&) {
    for (const Bytes& p : FrameMessage(0x01020304, 0x90, {0x2E})) d.Send(p);  // another channel
    for (const Bytes& p : FrameMessage(kChannel, 0x90, answer)) d.Send(p, 5);
  };
  Bytes request(100, 0xA5);
  request[0] = 0x04;
  CtapHidAnswer got;
  ASSERT_EQ(CtapHidRequest(hid, request, &got), CtapHidResult::kOk);
  EXPECT_EQ(got.payload, answer);
  ASSERT_EQ(key.cborRequests.size(), 1u);
  EXPECT_EQ(key.cborRequests[0], request);
}

// The key waits for a touch for 12 s, well past the silence limit, sending
// KEEPALIVE every second: each one extends the wait.
TEST_F(CtapHid, KeepalivesExtendTheWaitUntilTheTouch) {
  key.answerCbor = [](ScriptedDevice& d, const Bytes&) {
    d.Send(Keepalive(kKeepaliveProcessing), 100);
    for (int i = 0; i < 12; ++i) d.Send(Keepalive(kKeepaliveUserPresenceNeeded), 1000);
    d.Send(InitPacket(kChannel, 0x90, 2, {0x00, 0xA0}), 500);
  };
  int prompts = 0;
  CtapHidWait wait;
  wait.context = &prompts;
  wait.onKeepalive = [](uint8_t status, void* context) {
    if (status == kKeepaliveUserPresenceNeeded) ++*static_cast<int*>(context);
  };
  CtapHidAnswer got;
  ASSERT_EQ(CtapHidRequest(hid, {0x02}, &got, wait), CtapHidResult::kOk);
  EXPECT_EQ(got.payload, (Bytes{0x00, 0xA0}));
  EXPECT_EQ(prompts, 12);
  EXPECT_EQ(got.lastKeepalive, kKeepaliveUserPresenceNeeded);
  EXPECT_EQ(key.cancels, 0);
}

TEST_F(CtapHid, KeepalivesForEverEndAtTheBoundWithCancel) {
  device->floodPacket = Keepalive(kKeepaliveUserPresenceNeeded);
  device->floodIntervalMs = 100;
  key.answerCbor = [](ScriptedDevice&, const Bytes&) {};
  const uint64_t start = device->now;
  CtapHidAnswer got;
  EXPECT_EQ(CtapHidRequest(hid, {0x02}, &got), CtapHidResult::kTimedOut);
  EXPECT_GE(device->now - start, kCtapTouchBoundMs);
  EXPECT_LE(device->now - start, kCtapTouchBoundMs + 200);
  EXPECT_EQ(key.cancels, 1);
}

// The caller raises the flag while the key waits for the touch: CANCEL goes
// out, the key's KEEPALIVE_CANCEL answer is taken, and the request ends
// well within 100 ms of the key's clock.
TEST_F(CtapHid, CancelSendsCancelAndEndsPromptly) {
  std::atomic<bool> cancel{false};
  key.answerCbor = [](ScriptedDevice& d, const Bytes&) {
    for (int i = 0; i < 50; ++i) d.Send(Keepalive(kKeepaliveUserPresenceNeeded), 100);
  };
  key.onCancel = [](ScriptedDevice& d) {
    d.inbound.clear();
    d.Send(InitPacket(kChannel, 0x90, 1, {0x2D}), 5);
  };
  struct Context {
    std::atomic<bool>* cancel;
    ScriptedDevice* device;
    int seen = 0;
    uint64_t raisedAt = 0;
  } context{&cancel, device.get()};
  CtapHidWait wait;
  wait.cancel = &cancel;
  wait.context = &context;
  wait.onKeepalive = [](uint8_t, void* c) {
    auto* ctx = static_cast<Context*>(c);
    if (++ctx->seen == 3) {
      ctx->raisedAt = ctx->device->now;
      ctx->cancel->store(true);
    }
  };
  CtapHidAnswer got;
  EXPECT_EQ(CtapHidRequest(hid, {0x02}, &got, wait), CtapHidResult::kCancelled);
  EXPECT_EQ(key.cancels, 1);
  EXPECT_LE(device->now - context.raisedAt, 100u);
  EXPECT_TRUE(device->inbound.empty());  // the KEEPALIVE_CANCEL answer was taken
}

// A key that ignores CANCEL and keeps asking for the touch does not hold
// the caller: the request still ends within 100 ms of the flag.
TEST_F(CtapHid, CancelEndsPromptlyEvenWhenTheKeyIgnoresIt) {
  std::atomic<bool> cancel{true};
  device->floodPacket = Keepalive(kKeepaliveUserPresenceNeeded);
  device->floodIntervalMs = 5;
  key.answerCbor = [](ScriptedDevice&, const Bytes&) {};
  CtapHidWait wait;
  wait.cancel = &cancel;
  const uint64_t start = device->now;
  CtapHidAnswer got;
  EXPECT_EQ(CtapHidRequest(hid, {0x02}, &got, wait), CtapHidResult::kCancelled);
  EXPECT_EQ(key.cancels, 1);
  EXPECT_LE(device->now - start, 100u);
}

TEST_F(CtapHid, RefusalsAndBrokenAnswersEachHaveTheirResult) {
  CtapHidAnswer got;
  // No CBOR handler: ERROR INVALID_CMD, as a U2F-only key answers.
  EXPECT_EQ(CtapHidRequest(hid, {0x04}, &got), CtapHidResult::kInvalidCommand);
  EXPECT_EQ(got.hidError, 0x01);

  key.answerCbor = [](ScriptedDevice& d, const Bytes&) {
    d.Send(InitPacket(kChannel, 0xBF, 1, {0x06}));
  };
  EXPECT_EQ(CtapHidRequest(hid, {0x04}, &got), CtapHidResult::kHidError);
  EXPECT_EQ(got.hidError, 0x06);

  key.answerCbor = [](ScriptedDevice& d, const Bytes&) {
    d.Send(InitPacket(kChannel, 0x90, 100, Bytes(57, 0)));
    d.Send(ContPacket(kChannel, 1, Bytes(59, 0)));
  };
  EXPECT_EQ(CtapHidRequest(hid, {0x04}, &got), CtapHidResult::kBrokenAnswer);

  key.answerCbor = [](ScriptedDevice& d, const Bytes&) {
    d.Send(InitPacket(kChannel, 0x90, 100, Bytes(57, 0)));
  };
  EXPECT_EQ(CtapHidRequest(hid, {0x04}, &got), CtapHidResult::kBrokenAnswer);

  key.answerCbor = [](ScriptedDevice& d, const Bytes&) {
    d.Send(InitPacket(kChannel, 0x90, 0, {}));
  };
  EXPECT_EQ(CtapHidRequest(hid, {0x04}, &got), CtapHidResult::kBrokenAnswer);

  key.answerCbor = [](ScriptedDevice&, const Bytes&) {};
  const uint64_t start = device->now;
  EXPECT_EQ(CtapHidRequest(hid, {0x04}, &got), CtapHidResult::kNoAnswer);
  EXPECT_EQ(device->now - start, kCtapSilenceMs);

  device->writeFails = true;
  EXPECT_EQ(CtapHidRequest(hid, {0x04}, &got), CtapHidResult::kNotSent);
}

TEST_F(CtapHid, AFailedDeviceEndsTheWaitAtOnce) {
  key.answerCbor = [](ScriptedDevice& d, const Bytes&) {
    d.Send(Keepalive(kKeepaliveUserPresenceNeeded), 100);
    d.SendReadError(100);
  };
  const uint64_t start = device->now;
  CtapHidAnswer got;
  EXPECT_EQ(CtapHidRequest(hid, {0x02}, &got), CtapHidResult::kNoAnswer);
  EXPECT_LE(device->now - start, 300u);
  EXPECT_EQ(key.cancels, 0);
}

}  // namespace
