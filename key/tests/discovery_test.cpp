// The key selection rules over fixture device lists.
#include <gtest/gtest.h>

#include "key/discovery.h"

namespace {

struct Case {
  const char* name;
  std::vector<RawHidDevice> devices;
  std::u16string stored;
  std::u16string expected;
  bool storedRead;
};

TEST(KeySelection, Rules) {
  const RawHidDevice mouseLike{0x046D, 0xC077, u"\\\\?\\hid#vid_046d"};
  const RawHidDevice keyA{0x1050, 0x0120, u"\\\\?\\hid#key_a"};
  const RawHidDevice keyB{0x1050, 0x0407, u"\\\\?\\hid#key_b"};
  const RawHidDevice anyProduct{0x1050, 0xFFFFFFFF, u"\\\\?\\hid#key_any"};
  const Case cases[] = {
      {"no device: empty, stored path not read", {}, u"\\\\?\\stored", u"", false},
      {"stored path wins even if not attached", {mouseLike}, u"\\\\?\\stored", u"\\\\?\\stored", true},
      {"stored path wins over an attached key", {keyA}, u"\\\\?\\stored", u"\\\\?\\stored", true},
      {"first key in list order", {mouseLike, keyB, keyA}, u"", keyB.name, true},
      {"any product of the vendor", {anyProduct}, u"", anyProduct.name, true},
      {"no key of the vendor", {mouseLike}, u"", u"", true},
  };
  for (const Case& c : cases) {
    bool read = false;
    const std::u16string chosen = SelectKeyPath(c.devices, [&] {
      read = true;
      return c.stored;
    });
    EXPECT_TRUE(chosen == c.expected) << c.name;
    EXPECT_EQ(read, c.storedRead) << c.name;
  }
}

#ifdef OSTREL_TEST_DEVICE_PORT
TEST(KeyDiscovery, SoftKeyListedAsKeyVendorDevice) {
  // Only meaningful where the environment names a software key.
  std::vector<RawHidDevice> devices;
  EnumerateHidDevices(devices);
  if (std::getenv("OSTREL_SOFTU2F_DEVICE") == nullptr) GTEST_SKIP() << "no software key named";
  ASSERT_FALSE(devices.empty());
  EXPECT_EQ(devices.back().vendorId, kSecurityKeyVendorId);
}
#endif

}  // namespace
