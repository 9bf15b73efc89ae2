// The HIDDevice channel over an in-memory port: report identifiers, one
// outstanding read, timeouts, open and close.
#include <gtest/gtest.h>

#include <cstring>

#include "key/hid_device.h"
#include "key/tests/scripted_port.h"

namespace {

struct Fixture {
  std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
  HIDDevice hid{MakeScriptedPort(device)};
  Fixture() { hid.SetPath(u"scripted"); }
};

std::vector<uint8_t> Pattern(size_t n, uint8_t first) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

TEST(HidDevice, ReportIdentifierRule) {
  struct Case {
    const char* name;
    bool carriesId;
    std::vector<uint8_t> report;
    size_t expectedCount;
    uint8_t expectedFirst;
  };
  std::vector<uint8_t> withId = Pattern(65, 0);            // 00 01 02 ...
  std::vector<uint8_t> nonZeroFirst = Pattern(65, 0x40);   // 40 41 ...
  std::vector<uint8_t> barePacket = Pattern(64, 0);        // 00 01 ... a channel starting 0
  const Case cases[] = {
      {"identifier 0 dropped", true, withId, 64, 0x01},
      {"non-zero first byte kept, first 64 bytes", true, nonZeroFirst, 64, 0x40},
      {"bare packet passed whole", false, barePacket, 64, 0x00},
      {"short report identifier dropped", true, Pattern(10, 0), 9, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.device->readsCarryReportId = c.carriesId;
    ASSERT_EQ(f.hid.Open(), 1);
    f.device->SendRaw(c.report);
    uint8_t out[64];
    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(f.hid.Read(out, 100), c.expectedCount);
    EXPECT_EQ(out[0], c.expectedFirst);
  }
}

TEST(HidDevice, TimedOutReadIsCollectedByNextReadWithoutNewRequest) {
  Fixture f;
  ASSERT_EQ(f.hid.Open(), 1);
  uint8_t out[64];
  const uint64_t start = f.device->now;
  EXPECT_EQ(f.hid.Read(out, 2000), 0u);
  EXPECT_EQ(f.device->now - start, 2000u);
  EXPECT_TRUE(f.hid.ReadPending());
  EXPECT_EQ(f.device->readsStarted, 1);

  // A write in between leaves the outstanding read alone.
  uint8_t report[65] = {0};
  EXPECT_EQ(f.hid.Write(report), 65u);
  EXPECT_TRUE(f.device->readOutstanding);

  f.device->Send(Pattern(64, 0x30), 500);
  EXPECT_EQ(f.hid.Read(out, 2000), 64u);
  EXPECT_EQ(out[0], 0x30);
  EXPECT_EQ(f.device->readsStarted, 1);
  EXPECT_FALSE(f.hid.ReadPending());
}

TEST(HidDevice, ReopenForgetsReadOfClosedHandle) {
  Fixture f;
  ASSERT_EQ(f.hid.Open(), 1);
  uint8_t out[64];
  EXPECT_EQ(f.hid.Read(out, 10), 0u);
  ASSERT_TRUE(f.hid.ReadPending());
  ASSERT_EQ(f.hid.Open(), 1);
  EXPECT_FALSE(f.hid.ReadPending());
  f.device->Send(Pattern(64, 0x50));
  EXPECT_EQ(f.hid.Read(out, 10), 64u);
  EXPECT_EQ(f.device->readsStarted, 2);  // a fresh read on the new handle
  EXPECT_EQ(f.device->opens, 2);
}

TEST(HidDevice, WriteOnClosedDeviceFailsAtOnce) {
  Fixture f;
  uint8_t report[65] = {0};
  EXPECT_EQ(f.hid.Write(report), 0u);
  ASSERT_EQ(f.hid.Open(), 1);
  f.hid.Close();
  EXPECT_FALSE(f.hid.IsOpen());
  EXPECT_EQ(f.hid.Write(report), 0u);
  EXPECT_TRUE(f.device->writes.empty());
}

TEST(HidDevice, FailedOpenLeavesBroadcastChannel) {
  Fixture f;
  f.hid.channelId = 0x01020304;
  f.device->openSucceeds = false;
  EXPECT_EQ(f.hid.Open(), 0);
  EXPECT_EQ(f.hid.channelId, kBroadcastChannel);
  EXPECT_FALSE(f.hid.IsOpen());
}

// A device whose report sizes cannot be read may not be a HID device at
// all: it is closed again and never read from or written to.
TEST(HidDevice, UnknownCapsFailOpenAndNothingIsTransferred) {
  struct Case {
    const char* name;
    bool capsKnown;
    DeviceCaps caps;
  };
  const Case cases[] = {{"capabilities unreadable", false, {65, 65}},
                        {"no input report", true, {0, 65}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.device->capsKnown = c.capsKnown;
    f.device->caps = c.caps;
    EXPECT_EQ(f.hid.Open(), 0);
    EXPECT_FALSE(f.hid.IsOpen());
    uint8_t report[65] = {0};
    EXPECT_EQ(f.hid.Write(report), 0u);
    uint8_t out[64];
    EXPECT_EQ(f.hid.Read(out, 10), 0u);
    EXPECT_TRUE(f.device->writes.empty());
    EXPECT_EQ(f.device->readsStarted, 0);
  }
}

TEST(HidDevice, ReadErrorAndEmptyReportGiveZeroAndClearOutstanding) {
  Fixture f;
  ASSERT_EQ(f.hid.Open(), 1);
  uint8_t out[64];
  f.device->SendReadError();
  EXPECT_EQ(f.hid.Read(out, 10), 0u);
  EXPECT_FALSE(f.hid.ReadPending());
  f.device->SendRaw({});
  EXPECT_EQ(f.hid.Read(out, 10), 0u);
  EXPECT_FALSE(f.hid.ReadPending());
}

TEST(HidDevice, OversizedReportIsCutToTheReportLength) {
  Fixture f;
  ASSERT_EQ(f.hid.Open(), 1);
  f.device->SendRaw(Pattern(300, 0));
  uint8_t out[64];
  EXPECT_EQ(f.hid.Read(out, 10), 64u);
  EXPECT_EQ(out[63], 64);
}

}  // namespace
