// Windows: the raw-input device list of the window system. Mice and
// keyboards are skipped; a key's keyboard interface is listed as a keyboard.
// The top-level usage comes with the raw-input information; where that
// gives none, from the device's HID capabilities.
#include <windows.h>

// These HID headers declare C functions without C linkage of their own.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#include <vector>

#include "common/diagnostics.h"
#include "common/wide.h"
#include "key/system_hid_list.h"

namespace {

constexpr UINT kNameCapacity = static_cast<UINT>(kHidPathUnitsMax);  // UTF-16 units, terminator included
constexpr int kListAttempts = 4;

// The current device list. A device added between asking for the count and
// fetching the list makes the fetch fail for lack of room; the list is then
// fetched again with the new count, a few times at most.
std::vector<RAWINPUTDEVICELIST> RawInputDevices(const RawInputCalls& calls) {
  std::vector<RAWINPUTDEVICELIST> devices;
  UINT count = 0;
  if (calls.getDeviceList(nullptr, &count, sizeof(RAWINPUTDEVICELIST)) == static_cast<UINT>(-1))
    return devices;
  for (int attempt = 0; attempt < kListAttempts && count > 0; ++attempt) {
    devices.assign(count, RAWINPUTDEVICELIST{});
    UINT capacity = count;
    const UINT written = calls.getDeviceList(devices.data(), &capacity, sizeof(RAWINPUTDEVICELIST));
    if (written != static_cast<UINT>(-1)) {
      // Only the entries actually written count.
      devices.resize(written < count ? written : count);
      return devices;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    count = capacity;  // the count needed now
  }
  devices.clear();
  return devices;
}

}  // namespace

bool ReadHidCapsUsage(const wchar_t* path, uint16_t* usagePage, uint16_t* usage) {
  HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  bool read = false;
  if (HidD_GetPreparsedData(file, &preparsed)) {
    HIDP_CAPS caps;
    ZeroMemory(&caps, sizeof(caps));
    const NTSTATUS status = HidP_GetCaps(preparsed, &caps);
    HidD_FreePreparsedData(preparsed);
    if (status == HIDP_STATUS_SUCCESS) {
      *usagePage = caps.UsagePage;
      *usage = caps.Usage;
      read = true;
    } else {
      OSTREL_REPORT_FAILURE("HidP_GetCaps", status);
    }
  }
  CloseHandle(file);
  return read;
}
#ifdef OSTREL_TEST_DEVICE_PORT
// Test builds: the software key as a process that does not share the test
// program's environment sees it (the key service started by the service
// control manager): named by the value OSTREL_TEST_LISTED_KEY of
// HKLM\SOFTWARE\Ostrel\Test, when that is set.
void AppendRegistryTestDevice(std::vector<RawHidDevice>& list) {
  wchar_t name[kNameCapacity] = {};
  DWORD size = sizeof(name);
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Ostrel\\Test", L"OSTREL_TEST_LISTED_KEY", RRF_RT_REG_SZ, nullptr,
                   name, &size) != ERROR_SUCCESS ||
      name[0] == L'\0') {
    return;
  }
  RawHidDevice device;
  device.vendorId = kSecurityKeyVendorId;
  device.productId = 0x0120;
  device.name = AsU16(name);
  list.push_back(device);
}
#endif

namespace {

bool ListsSecurityKey(const std::vector<RawHidDevice>& devices) {
  for (const RawHidDevice& device : devices)
    if (IsSecurityKey(device)) return true;
  return false;
}

}  // namespace

void EnumerateHidDevicesWithFallback(const RawInputCalls& rawInput, const HidInterfaceCalls& interfaces,
                                     std::vector<RawHidDevice>& list) {
  std::vector<RawHidDevice> devices;
  EnumerateRawInputDevices(rawInput, devices);
  if (!ListsSecurityKey(devices)) {
    // The raw-input list is the window system's; the interface list is
    // the device manager's, and may see a key that one does not.
    std::vector<RawHidDevice> listed;
    if (EnumerateHidInterfaces(interfaces, listed) && ListsSecurityKey(listed)) devices.swap(listed);
  }
  list.insert(list.end(), devices.begin(), devices.end());
}

void EnumerateSystemHidDevices(std::vector<RawHidDevice>& list) {
  EnumerateHidDevicesWithFallback({&GetRawInputDeviceList, &GetRawInputDeviceInfoW, &ReadHidCapsUsage},
                                  {&ListHidInterfacePaths, &ReadHidInterface}, list);
#ifdef OSTREL_TEST_DEVICE_PORT
  AppendRegistryTestDevice(list);
#endif
}

void EnumerateSystemHidInterfaces(std::vector<RawHidDevice>& list) {
  EnumerateHidInterfaces({&ListHidInterfacePaths, &ReadHidInterface}, list);
#ifdef OSTREL_TEST_DEVICE_PORT
  AppendRegistryTestDevice(list);
#endif
}

void EnumerateRawInputDevices(const RawInputCalls& calls, std::vector<RawHidDevice>& list) {
  for (const RAWINPUTDEVICELIST& entry : RawInputDevices(calls)) {
    RID_DEVICE_INFO info;
    ZeroMemory(&info, sizeof(info));
    info.cbSize = sizeof(info);
    UINT size = sizeof(info);
    const UINT got = calls.getDeviceInfo(entry.hDevice, RIDI_DEVICEINFO, &info, &size);
    if (got == static_cast<UINT>(-1) || got == 0) continue;  // unreadable: treated as not HID
    if (info.dwType != RIM_TYPEHID) continue;

    wchar_t name[kNameCapacity];
    ZeroMemory(name, sizeof(name));
    UINT nameSize = kNameCapacity;
    const UINT copied = calls.getDeviceInfo(entry.hDevice, RIDI_DEVICENAME, name, &nameSize);
    // A name that does not fit (or cannot be read) gives no usable path.
    if (copied == static_cast<UINT>(-1) || copied == 0 || copied > kNameCapacity) continue;
    name[kNameCapacity - 1] = L'\0';

    RawHidDevice device;
    device.vendorId = info.hid.dwVendorId;
    device.productId = info.hid.dwProductId;
    device.name = AsU16(name);
    device.usagePage = info.hid.usUsagePage;
    device.usage = info.hid.usUsage;
    if (device.usagePage == 0 && calls.readUsage != nullptr &&
        !calls.readUsage(name, &device.usagePage, &device.usage)) {
      device.usagePage = 0;
      device.usage = 0;
    }
    list.push_back(device);
  }
}
