// The key selection rules over fixture device lists.
#include <gtest/gtest.h>

#include "common/testing/scratch_files.h"
#include "key/device_path.h"
#include "key/discovery.h"
#include "key/system_hid_list.h"

#include <cstdlib>
#include <new>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#endif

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
  const RawHidDevice fidoOtherVendor{0x20A0, 0x4287, u"\\\\?\\hid#fido_other", 0xF1D0, 0x01};
  const RawHidDevice fidoPageOtherUsage{0x20A0, 0x4287, u"\\\\?\\hid#fido_usage2", 0xF1D0, 0x02};
  const RawHidDevice vendorPage{0x20A0, 0x4287, u"\\\\?\\hid#vendor_page", 0xFF00, 0x01};
  const std::u16string stored = u"\\\\?\\HID#stored";
  const Case cases[] = {
      {"no device: empty, stored path not read", {}, stored, u"", false},
      {"stored path wins even if not attached", {mouseLike}, stored, stored, true},
      {"stored path wins over an attached key", {keyA}, stored, stored, true},
      {"first key in list order", {mouseLike, keyB, keyA}, u"", keyB.name, true},
      {"any product of the vendor", {anyProduct}, u"", anyProduct.name, true},
      {"no key of the vendor", {mouseLike}, u"", u"", true},
      // A stored path that is no HID device interface counts as none.
      {"stored file path ignored", {keyA}, u"C:\\Users\\a\\file.txt", keyA.name, true},
      {"stored UNC path ignored", {keyA}, u"\\\\server\\share\\x", keyA.name, true},
      {"stored pipe ignored", {mouseLike}, u"\\\\.\\pipe\\key", u"", true},
      // Any maker's key, by its FIDO usage; the key vendor still counts.
      {"FIDO usage of another vendor", {mouseLike, fidoOtherVendor}, u"", fidoOtherVendor.name, true},
      {"first security key in list order", {fidoOtherVendor, keyA}, u"", fidoOtherVendor.name, true},
      {"key vendor ahead of a FIDO device", {keyB, fidoOtherVendor}, u"", keyB.name, true},
      {"stored path ahead of a FIDO device", {fidoOtherVendor}, stored, stored, true},
      {"FIDO page with another usage is no key", {fidoPageOtherUsage}, u"", u"", true},
      {"another page and vendor is no key", {vendorPage, mouseLike}, u"", u"", true},
  };
  for (const Case& c : cases) {
    bool read = false;
    const std::u16string chosen = SelectKeyPath(
        c.devices,
        [&] {
          read = true;
          return c.stored;
        },
        &IsHidInterfacePath);
    EXPECT_TRUE(chosen == c.expected) << c.name;
    EXPECT_EQ(read, c.storedRead) << c.name;
  }
}

TEST(KeySelection, ThrowingPreferredKeyReadGivesNoPath) {
  const RawHidDevice key{0x1050, 0x0120, u"\\\\?\\hid#key"};
  EXPECT_TRUE(SelectKeyPath({key}, []() -> std::u16string { throw std::bad_alloc(); }).empty());
}

TEST(DevicePaths, OnlyHidInterfacesAndHidrawNodes) {
  struct Case {
    std::u16string path;
    bool hidInterface;
    bool hidrawNode;
  };
  const Case cases[] = {
      {u"\\\\?\\HID#VID_1050&PID_0120#7&1#{4d1e55b2-f16f-11cf-88cb-001111000030}", true, false},
      {u"\\\\?\\hid#x", true, false},
      {u"\\\\?\\hId#x", true, false},
      {u"\\\\?\\HID#", false, false},
      {std::u16string(u"\\\\?\\HID#a\0b", 11), false, false},
      {u"\\\\.\\HID#x", false, false},
      {u"\\\\?\\C:\\file", false, false},
      {u"\\\\server\\share", false, false},
      {u"HID#x", false, false},
      {u"/dev/hidraw0", false, true},
      {u"/dev/hidraw12345", false, true},
      {u"/dev/hidraw123456", false, false},
      {u"/dev/hidraw", false, false},
      {u"/dev/hidraw1/../../tmp/x", false, false},
      {u"/dev/hidrawx", false, false},
      {u"/tmp/hidraw0", false, false},
      {u"", false, false},
  };
  for (const Case& c : cases) {
    const std::string shown(c.path.begin(), c.path.end());
    EXPECT_EQ(IsHidInterfacePath(c.path), c.hidInterface) << shown;
    EXPECT_EQ(IsHidrawNodePath(c.path), c.hidrawNode) << shown;
  }
}

#ifndef _WIN32
// A fake /sys/class/hidraw: nodes in a folder, each with device/uevent.
class HidrawClassDir {
 public:
  HidrawClassDir() : root_(testsupport::ToUtf8(folder_.path())) {}
  void Add(const std::string& node, const std::string& uevent, const std::string& descriptor = std::string()) {
    const std::string dir = root_ + "/" + node + "/device";
    mkdir((root_ + "/" + node).c_str(), 0700);
    mkdir(dir.c_str(), 0700);
    if (!uevent.empty()) std::ofstream(dir + "/uevent") << uevent;
    if (!descriptor.empty()) std::ofstream(dir + "/report_descriptor", std::ios::binary) << descriptor;
  }
  const std::string& root() const { return root_; }

 private:
  testsupport::ScratchFolder folder_;
  std::string root_;
};

TEST(HidrawEnumeration, NumericOrderVendorAndProductFromParent) {
  HidrawClassDir sys;
  ASSERT_FALSE(sys.root().empty());
  sys.Add("hidraw10", "DRIVER=hid-generic\nHID_ID=0003:00001050:00000407\nHID_NAME=Key\n");
  sys.Add("hidraw2", "HID_ID=0003:0000046D:0000C077\n");
  sys.Add("hidraw1", "DRIVER=hid-generic\n");      // no HID_ID: not listed
  sys.Add("hidraw3", "HID_ID=0003:zz:0120\n");     // unreadable identifiers
  sys.Add("hidrawx", "HID_ID=0003:00001050:00000120\n");  // not a node name
  std::vector<RawHidDevice> devices;
  EnumerateHidrawNodes(sys.root(), devices);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_TRUE(devices[0].name == u"/dev/hidraw2");
  EXPECT_EQ(devices[0].vendorId, 0x046Du);
  EXPECT_TRUE(devices[1].name == u"/dev/hidraw10");
  EXPECT_EQ(devices[1].vendorId, 0x1050u);
  EXPECT_EQ(devices[1].productId, 0x0407u);
}

TEST(HidrawEnumeration, TopLevelUsageFromTheReportDescriptor) {
  HidrawClassDir sys;
  ASSERT_FALSE(sys.root().empty());
  const std::string fido("\x06\xD0\xF1\x09\x01\xA1\x01\x09\x20\x81\x02\xC0", 12);
  sys.Add("hidraw0", "HID_ID=0003:000020A0:00004287\n", fido);
  sys.Add("hidraw1", "HID_ID=0003:000020A0:00004288\n", std::string("\x06\xD0", 2));  // cut short
  sys.Add("hidraw2", "HID_ID=0003:0000046D:0000C077\n");                              // none readable
  std::vector<RawHidDevice> devices;
  EnumerateHidrawNodes(sys.root(), devices);
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[0].usagePage, 0xF1D0u);
  EXPECT_EQ(devices[0].usage, 0x01u);
  EXPECT_TRUE(IsSecurityKey(devices[0]));
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(devices[i].usagePage, 0u);
    EXPECT_FALSE(IsSecurityKey(devices[i]));
  }
  EXPECT_TRUE(SelectKeyPath(devices, [] { return std::u16string(); }) == u"/dev/hidraw0");
}

TEST(HidrawEnumeration, MissingClassDirectoryListsNothing) {
  std::vector<RawHidDevice> devices;
  EnumerateHidrawNodes("/nonexistent/ostrel/hidraw", devices);
  EXPECT_TRUE(devices.empty());
}
#else
// A scripted raw-input device list.
struct FakeRawInput {
  struct Device {
    DWORD type;
    DWORD vendor;
    DWORD product;
    std::wstring name;
    bool infoFails;
    USHORT usagePage = 0;
    USHORT usage = 0;
  };
  std::vector<Device> devices;
  int growOnFetch = 0;      // fetches that find one more device than counted
  UINT writeAtMost = 1000;  // entries a fetch writes
};
FakeRawInput* fake = nullptr;

UINT WINAPI FakeGetList(PRAWINPUTDEVICELIST list, PUINT count, UINT entrySize) {
  if (entrySize != sizeof(RAWINPUTDEVICELIST)) return static_cast<UINT>(-1);
  if (list == nullptr) {
    *count = static_cast<UINT>(fake->devices.size());
    return 0;
  }
  if (fake->growOnFetch > 0) {
    --fake->growOnFetch;
    fake->devices.push_back({RIM_TYPEHID, 0x1050, 0x0120, L"\\\\?\\hid#added", false});
  }
  if (*count < fake->devices.size()) {
    *count = static_cast<UINT>(fake->devices.size());
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<UINT>(-1);
  }
  UINT written = 0;
  for (size_t i = 0; i < fake->devices.size() && written < fake->writeAtMost; ++i, ++written) {
    list[i].hDevice = reinterpret_cast<HANDLE>(i + 1);
    list[i].dwType = fake->devices[i].type;
  }
  return written;
}

UINT WINAPI FakeGetInfo(HANDLE handle, UINT command, LPVOID data, PUINT size) {
  const size_t index = reinterpret_cast<size_t>(handle) - 1;
  if (index >= fake->devices.size()) return static_cast<UINT>(-1);
  const FakeRawInput::Device& d = fake->devices[index];
  if (d.infoFails) return static_cast<UINT>(-1);
  if (command == RIDI_DEVICEINFO) {
    RID_DEVICE_INFO* info = static_cast<RID_DEVICE_INFO*>(data);
    info->dwType = d.type;
    info->hid.dwVendorId = d.vendor;
    info->hid.dwProductId = d.product;
    info->hid.usUsagePage = d.usagePage;
    info->hid.usUsage = d.usage;
    return sizeof(RID_DEVICE_INFO);
  }
  if (command == RIDI_DEVICENAME) {
    const UINT needed = static_cast<UINT>(d.name.size() + 1);
    if (*size < needed) {
      *size = needed;
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return static_cast<UINT>(-1);
    }
    std::copy(d.name.c_str(), d.name.c_str() + needed, static_cast<wchar_t*>(data));
    return needed;
  }
  return static_cast<UINT>(-1);
}

std::vector<RawHidDevice> Enumerate(FakeRawInput& input) {
  fake = &input;
  std::vector<RawHidDevice> list;
  EnumerateRawInputDevices({&FakeGetList, &FakeGetInfo}, list);
  fake = nullptr;
  return list;
}

TEST(RawInputEnumeration, SkipsMiceKeyboardsUnreadableAndOverlongNames) {
  FakeRawInput input;
  input.devices = {
      {RIM_TYPEMOUSE, 0, 0, L"mouse", false},
      {RIM_TYPEHID, 0x1050, 0x0407, L"\\\\?\\hid#key", false},
      {RIM_TYPEKEYBOARD, 0x1050, 0x0407, L"keyboard-of-key", false},
      {RIM_TYPEHID, 0x1050, 0x0120, std::wstring(1500, L'x'), false},
      {RIM_TYPEHID, 0x1050, 0x0120, L"unreadable", true},
      {RIM_TYPEHID, 0x046D, 0xC52B, L"\\\\?\\hid#other", false},
  };
  const std::vector<RawHidDevice> list = Enumerate(input);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].name == u"\\\\?\\hid#key");
  EXPECT_EQ(list[0].productId, 0x0407u);
  EXPECT_EQ(list[1].vendorId, 0x046Du);
}

// Capabilities as a device's driver would give them, by device name.
std::vector<std::wstring> capsAsked;
bool FakeReadUsage(const wchar_t* path, uint16_t* usagePage, uint16_t* usage) {
  capsAsked.push_back(path);
  if (std::wstring(path) == L"caps-fido") {
    *usagePage = 0xF1D0;
    *usage = 1;
    return true;
  }
  return false;
}

TEST(RawInputEnumeration, TopLevelUsageFromRawInputElseFromCapabilities) {
  FakeRawInput input;
  input.devices = {
      {RIM_TYPEHID, 0x20A0, 1, L"raw-fido", false, 0xF1D0, 0x01},
      {RIM_TYPEHID, 0x20A0, 2, L"caps-fido", false},
      {RIM_TYPEHID, 0x20A0, 3, L"caps-unreadable", false},
      {RIM_TYPEHID, 0x046D, 4, L"vendor-page", false, 0xFF00, 0x01},
  };
  fake = &input;
  capsAsked.clear();
  std::vector<RawHidDevice> list;
  EnumerateRawInputDevices({&FakeGetList, &FakeGetInfo, &FakeReadUsage}, list);
  fake = nullptr;
  ASSERT_EQ(list.size(), 4u);
  EXPECT_TRUE(IsSecurityKey(list[0]));
  EXPECT_TRUE(IsSecurityKey(list[1]));
  EXPECT_FALSE(IsSecurityKey(list[2]));
  EXPECT_EQ(list[2].usagePage, 0u);
  EXPECT_FALSE(IsSecurityKey(list[3]));
  // Only devices without a usage in their raw-input information are opened.
  EXPECT_EQ(capsAsked, (std::vector<std::wstring>{L"caps-fido", L"caps-unreadable"}));
}

TEST(RawInputEnumeration, DeviceAddedBetweenCountAndFetchIsRetried) {
  FakeRawInput input;
  input.devices = {{RIM_TYPEHID, 0x046D, 1, L"first", false}};
  input.growOnFetch = 1;
  const std::vector<RawHidDevice> list = Enumerate(input);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[1].name == u"\\\\?\\hid#added");
}

TEST(RawInputEnumeration, ListThatKeepsGrowingEndsEmpty) {
  FakeRawInput input;
  input.devices = {{RIM_TYPEHID, 0x1050, 1, L"first", false}};
  input.growOnFetch = 1000;
  EXPECT_TRUE(Enumerate(input).empty());
}

TEST(RawInputEnumeration, OnlyEntriesWrittenAreUsed) {
  FakeRawInput input;
  input.devices = {{RIM_TYPEHID, 0x1050, 1, L"a", false},
                   {RIM_TYPEHID, 0x1050, 2, L"b", false},
                   {RIM_TYPEHID, 0x1050, 3, L"c", false}};
  input.writeAtMost = 2;
  EXPECT_EQ(Enumerate(input).size(), 2u);
}

// One device-information table, seen through both Windows lists: the
// raw-input list (type, identifiers, usage in its information) and the HID
// interface list (identifiers and usage read from the device itself; a
// mouse and a keyboard show their generic desktop usages there).
struct TableDevice {
  DWORD type;
  DWORD vendor;
  DWORD product;
  std::wstring name;
  USHORT usagePage = 0;
  USHORT usage = 0;
  bool unreadable = false;
};
const std::vector<TableDevice>* table = nullptr;
bool interfaceListFails = false;

bool FakeListPaths(std::vector<std::wstring>& paths) {
  if (interfaceListFails) return false;
  for (const TableDevice& d : *table) paths.push_back(d.name);
  return true;
}

bool FakeReadInterface(const wchar_t* path, HidInterfaceInfo* info) {
  for (const TableDevice& d : *table) {
    if (d.name != path) continue;
    if (d.unreadable) return false;
    info->vendorId = static_cast<uint16_t>(d.vendor);
    info->productId = static_cast<uint16_t>(d.product);
    info->usagePage = d.type == RIM_TYPEHID ? d.usagePage : 0x01;
    info->usage = d.type == RIM_TYPEMOUSE ? 0x02 : d.type == RIM_TYPEKEYBOARD ? 0x06 : d.usage;
    return true;
  }
  return false;
}

FakeRawInput RawInputOf(const std::vector<TableDevice>& devices) {
  FakeRawInput input;
  for (const TableDevice& d : devices)
    input.devices.push_back({d.type, d.vendor, d.product, d.name, d.unreadable, d.usagePage, d.usage});
  return input;
}

std::vector<RawHidDevice> ThroughInterfaces(const std::vector<TableDevice>& devices, bool* listed = nullptr) {
  table = &devices;
  std::vector<RawHidDevice> list;
  const bool ok = EnumerateHidInterfaces({&FakeListPaths, &FakeReadInterface}, list);
  if (listed != nullptr) *listed = ok;
  table = nullptr;
  return list;
}

TEST(HidInterfaceEnumeration, FiltersAndChoosesAsTheRawInputListDoes) {
  const std::wstring longName = L"\\\\?\\hid#" + std::wstring(1200, L'x');
  struct Case {
    const char* name;
    std::vector<TableDevice> devices;
    std::u16string stored;
    std::u16string expected;
  };
  const Case cases[] = {
      {"mice and keyboards skipped, the key vendor found",
       {{RIM_TYPEMOUSE, 0x046D, 0xC077, L"\\\\?\\hid#mouse"},
        {RIM_TYPEKEYBOARD, 0x1050, 0x0407, L"\\\\?\\hid#keyboard-of-key"},
        {RIM_TYPEHID, 0x1050, 0x0407, L"\\\\?\\hid#key", 0xF1D0, 0x01}},
       u"", u"\\\\?\\hid#key"},
      {"another maker's key by its FIDO usage",
       {{RIM_TYPEHID, 0x16C0, 0x05DF, L"\\\\?\\hid#vendor-page", 0xFF00, 0x01},
        {RIM_TYPEHID, 0x20A0, 0x4287, L"\\\\?\\hid#fido", 0xF1D0, 0x01}},
       u"", u"\\\\?\\hid#fido"},
      {"the key vendor without the FIDO usage",
       {{RIM_TYPEHID, 0x1050, 0x0120, L"\\\\?\\hid#vendor-key", 0xFF00, 0x01}}, u"",
       u"\\\\?\\hid#vendor-key"},
      {"FIDO page with another usage is no key",
       {{RIM_TYPEHID, 0x20A0, 0x4287, L"\\\\?\\hid#fido2", 0xF1D0, 0x02}}, u"", u""},
      {"unreadable and overlong devices skipped",
       {{RIM_TYPEHID, 0x1050, 0x0120, L"\\\\?\\hid#unreadable", 0xF1D0, 0x01, true},
        {RIM_TYPEHID, 0x1050, 0x0120, longName, 0xF1D0, 0x01},
        {RIM_TYPEHID, 0x20A0, 0x4287, L"\\\\?\\hid#readable", 0xF1D0, 0x01}},
       u"", u"\\\\?\\hid#readable"},
      {"the preferred key first",
       {{RIM_TYPEHID, 0x20A0, 0x4287, L"\\\\?\\hid#fido", 0xF1D0, 0x01},
        {RIM_TYPEHID, 0x1050, 0x0407, L"\\\\?\\hid#chosen", 0xF1D0, 0x01}},
       u"\\\\?\\hid#chosen", u"\\\\?\\hid#chosen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRawInput input = RawInputOf(c.devices);
    const std::vector<RawHidDevice> raw = Enumerate(input);
    bool listed = false;
    const std::vector<RawHidDevice> interfaces = ThroughInterfaces(c.devices, &listed);
    EXPECT_TRUE(listed);
    // The same devices, in the same order, with the same identifiers.
    ASSERT_EQ(interfaces.size(), raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      EXPECT_TRUE(interfaces[i].name == raw[i].name) << i;
      EXPECT_EQ(interfaces[i].vendorId, raw[i].vendorId) << i;
      EXPECT_EQ(IsSecurityKey(interfaces[i]), IsSecurityKey(raw[i])) << i;
    }
    const auto stored = [&] { return c.stored; };
    EXPECT_TRUE(SelectKeyPath(raw, stored, &IsHidInterfacePath) == c.expected);
    EXPECT_TRUE(SelectKeyPath(interfaces, stored, &IsHidInterfacePath) == c.expected);
  }
}

TEST(HidInterfaceEnumeration, TheRawInputListFallsBackWhenItHoldsNoKey) {
  const std::vector<TableDevice> withKey = {{RIM_TYPEHID, 0x046D, 1, L"\\\\?\\hid#other"},
                                            {RIM_TYPEHID, 0x20A0, 2, L"\\\\?\\hid#fido", 0xF1D0, 0x01}};
  const std::vector<TableDevice> noKey = {{RIM_TYPEHID, 0x046D, 1, L"\\\\?\\hid#other"}};
  struct Case {
    const char* name;
    const std::vector<TableDevice>* rawInput;
    const std::vector<TableDevice>* interfaces;
    bool interfaceListFails;
    size_t expected;  // devices listed
    bool keyFound;
  };
  const std::vector<TableDevice> none;
  const Case cases[] = {
      {"raw input holds the key: taken as it is", &withKey, &noKey, false, 2, true},
      {"raw input empty: the interface list", &none, &withKey, false, 2, true},
      {"raw input without a key: the interface list's key", &noKey, &withKey, false, 2, true},
      {"neither holds a key: the raw-input list", &noKey, &none, false, 1, false},
      {"the interface list fails: the raw-input list", &none, &withKey, true, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRawInput input = RawInputOf(*c.rawInput);
    fake = &input;
    table = c.interfaces;
    interfaceListFails = c.interfaceListFails;
    std::vector<RawHidDevice> list;
    EnumerateHidDevicesWithFallback({&FakeGetList, &FakeGetInfo}, {&FakeListPaths, &FakeReadInterface}, list);
    fake = nullptr;
    table = nullptr;
    interfaceListFails = false;
    EXPECT_EQ(list.size(), c.expected);
    EXPECT_EQ(!SelectKeyPath(list, [] { return std::u16string(); }).empty(), c.keyFound);
  }
}
#endif


#ifdef OSTREL_TEST_DEVICE_PORT
// Test builds list the software key as the system would list a device; it can
// present itself as another maker's key or as no key at all.
class SoftKeyListing : public ::testing::Test {
 protected:
  static void Set(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
  }
  void TearDown() override {
    for (const char* name : {"OSTREL_SOFTU2F_DEVICE", "OSTREL_SOFTU2F_VENDOR", "OSTREL_SOFTU2F_USAGE_PAGE",
                             "OSTREL_TEST_OTHER_HID_DEVICE"})
      Set(name, "");
  }
};

TEST_F(SoftKeyListing, AnotherMakersKeyIsFoundByItsUsageAndOtherDevicesAreNot) {
  const auto none = [] { return std::u16string(); };
  Set("OSTREL_TEST_OTHER_HID_DEVICE", "other-device");
  Set("OSTREL_SOFTU2F_DEVICE", "soft-key");
  Set("OSTREL_SOFTU2F_VENDOR", "20A0");
  EXPECT_TRUE(FindKeyPath(none) == u"soft-key");
  Set("OSTREL_SOFTU2F_USAGE_PAGE", "FF00");
  EXPECT_TRUE(FindKeyPath(none).empty());
  Set("OSTREL_SOFTU2F_VENDOR", "");
  EXPECT_TRUE(FindKeyPath(none) == u"soft-key");  // the key vendor alone still counts
}
#endif

}  // namespace
