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
  void Add(const std::string& node, const std::string& uevent) {
    const std::string dir = root_ + "/" + node + "/device";
    mkdir((root_ + "/" + node).c_str(), 0700);
    mkdir(dir.c_str(), 0700);
    if (!uevent.empty()) std::ofstream(dir + "/uevent") << uevent;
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
#endif


}  // namespace
