// The service's own keys: only a path of its list is ever opened.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/hid_key_access.h"

using namespace keyservice;

namespace {

// A port that records the paths it was asked to open and opens none.
class RecordingPort : public DevicePort {
 public:
  explicit RecordingPort(std::vector<std::u16string>* opened) : opened_(opened) {}
  bool Open(const std::u16string& path, DeviceCaps*, bool*) override {
    opened_->push_back(path);
    return false;
  }
  bool IsOpen() const override { return false; }
  void Close() override {}
  bool ReadsCarryReportId() const override { return true; }
  bool StartRead(uint8_t*, size_t) override { return false; }
  ReadWait AwaitRead(uint32_t, size_t*) override { return ReadWait::kFailed; }
  size_t Write(const uint8_t*, size_t) override { return 0; }

 private:
  std::vector<std::u16string>* opened_;
};

struct Rig {
  std::vector<RawHidDevice> attached = {
      {0x046D, 0xC077, u"\\\\?\\hid#vid_046d&pid_c077#mouse", 0x0001, 0x0002},
      {0x20A0, 0x4287, u"\\\\?\\hid#vid_20a0&pid_4287#key", 0xF1D0, 0x01},
      {0x16C0, 0x05DF, u"\\\\?\\hid#vid_16c0&pid_05df#vendor", 0xFF00, 0x01},
  };
  std::vector<std::u16string> opened;
  int ports = 0;
  int listings = 0;
  uint64_t now = 5000;
  HidKeyAccess keys{[this] {
                      ++ports;
                      return std::unique_ptr<DevicePort>(new RecordingPort(&opened));
                    },
                    [this](std::vector<RawHidDevice>& list) {
                      ++listings;
                      list = attached;
                    },
                    [this] { return now; }};

  ExchangeOutcome Ask(const std::u16string& path) {
    AuthenticateRequest request;
    request.path = path;
    request.keyHandle.assign(64, 1);
    AbortSignal abort;
    return keys.Authenticate(request, abort);
  }
};

TEST(HidKeyAccess, OnlyListedKeysAreOpened) {
  struct Case {
    const char* name;
    std::u16string path;
    ServiceRefusal failure;
  };
  const Case cases[] = {
      {"the listed key", u"\\\\?\\hid#vid_20a0&pid_4287#key", ServiceRefusal::kKeyUnreachable},
      {"the listed key, other letter case", u"\\\\?\\HID#VID_20A0&PID_4287#KEY", ServiceRefusal::kKeyUnreachable},
      {"an attached device that is no key", u"\\\\?\\hid#vid_16c0&pid_05df#vendor", ServiceRefusal::kNotListed},
      {"a mouse", u"\\\\?\\hid#vid_046d&pid_c077#mouse", ServiceRefusal::kNotListed},
      {"a HID path of nothing attached", u"\\\\?\\hid#vid_1050&pid_0407#elsewhere", ServiceRefusal::kNotListed},
      {"a prefix of the key's path", u"\\\\?\\hid#vid_20a0&pid_4287#ke", ServiceRefusal::kNotListed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    const ExchangeOutcome outcome = rig.Ask(c.path);
    EXPECT_FALSE(outcome.answered);
    EXPECT_EQ(outcome.failure, c.failure);
    if (c.failure == ServiceRefusal::kNotListed) {
      EXPECT_EQ(rig.ports, 0) << "no port made";
      EXPECT_TRUE(rig.opened.empty()) << "nothing opened";
    } else {
      ASSERT_EQ(rig.opened.size(), 1u);
      EXPECT_TRUE(rig.opened[0] == c.path);
    }
  }
}

TEST(HidKeyAccess, ListIsReusedBrieflyAndAMissLooksAgain) {
  Rig rig;
  const std::u16string key = u"\\\\?\\hid#vid_20a0&pid_4287#key";
  const std::u16string plugged = u"\\\\?\\hid#vid_1050&pid_0407#new";
  ASSERT_EQ(rig.keys.List().size(), 1u);
  EXPECT_EQ(rig.listings, 1);
  rig.Ask(key);
  EXPECT_EQ(rig.listings, 1) << "a fresh list answers";
  // A key plugged in just now is found by a fresh list at once.
  rig.attached.push_back({0x1050, 0x0407, plugged});
  EXPECT_EQ(rig.Ask(plugged).failure, ServiceRefusal::kKeyUnreachable);
  EXPECT_EQ(rig.listings, 2);
  // A key pulled out stays usable only while the list is fresh.
  rig.attached.pop_back();
  rig.now += HidKeyAccess::kListReuseMs;
  EXPECT_EQ(rig.Ask(plugged).failure, ServiceRefusal::kNotListed);
  EXPECT_EQ(rig.listings, 3);
}

}  // namespace
