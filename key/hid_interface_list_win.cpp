// Windows: the HID device interface class through SetupAPI, the documented
// way to list HID devices for a program without a desktop (the key service
// in session 0). Each present interface's path comes from
// SetupDiGetDeviceInterfaceDetailW; vendor and product from
// HidD_GetAttributes and the top-level usage from HidP_GetCaps, with the
// device opened without read or write access. Mice and keyboards are
// skipped by their top-level usage, as the raw-input list skips them.
#include <windows.h>
#include <setupapi.h>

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

constexpr uint16_t kGenericDesktopPage = 0x01;
constexpr uint16_t kMouseUsage = 0x02;
constexpr uint16_t kKeyboardUsage = 0x06;
constexpr DWORD kDetailBytesMax = 4096;

// A device information set destroyed with its owner.
class DeviceInfoSet {
 public:
  explicit DeviceInfoSet(HDEVINFO set) : set_(set) {}
  ~DeviceInfoSet() {
    if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
  }
  DeviceInfoSet(const DeviceInfoSet&) = delete;
  DeviceInfoSet& operator=(const DeviceInfoSet&) = delete;
  HDEVINFO get() const { return set_; }

 private:
  HDEVINFO set_;
};

}  // namespace

bool ListHidInterfacePaths(std::vector<std::wstring>& paths) {
  GUID hidClass;
  HidD_GetHidGuid(&hidClass);  // GUID_DEVINTERFACE_HID
  DeviceInfoSet set(SetupDiGetClassDevsW(&hidClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (set.get() == INVALID_HANDLE_VALUE) {
    OSTREL_REPORT_FAILURE("SetupDiGetClassDevsW", GetLastError());
    return false;
  }
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA item;
    ZeroMemory(&item, sizeof(item));
    item.cbSize = sizeof(item);
    if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &hidClass, index, &item)) {
      const DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_ITEMS) return true;
      OSTREL_REPORT_FAILURE("SetupDiEnumDeviceInterfaces", error);
      return false;
    }
    DWORD needed = 0;
    SetupDiGetDeviceInterfaceDetailW(set.get(), &item, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W) || needed > kDetailBytesMax) continue;
    // Aligned for the structure the bytes hold.
    std::vector<DWORD> storage((needed + sizeof(DWORD) - 1) / sizeof(DWORD) + 1, 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set.get(), &item, detail, needed, nullptr, nullptr)) {
      OSTREL_REPORT_FAILURE("SetupDiGetDeviceInterfaceDetailW", GetLastError());
      continue;
    }
    const size_t units = (needed - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
    std::wstring path(detail->DevicePath, wcsnlen(detail->DevicePath, units));
    if (!path.empty()) paths.push_back(std::move(path));
  }
}

bool ReadHidInterface(const wchar_t* path, HidInterfaceInfo* info) {
  HANDLE file = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  HIDD_ATTRIBUTES attributes;
  ZeroMemory(&attributes, sizeof(attributes));
  attributes.Size = sizeof(attributes);
  bool read = HidD_GetAttributes(file, &attributes) != FALSE;
  if (read) {
    info->vendorId = attributes.VendorID;
    info->productId = attributes.ProductID;
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (HidD_GetPreparsedData(file, &preparsed)) {
      HIDP_CAPS caps;
      ZeroMemory(&caps, sizeof(caps));
      if (HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS) {
        info->usagePage = caps.UsagePage;
        info->usage = caps.Usage;
      }
      HidD_FreePreparsedData(preparsed);
    }
  }
  CloseHandle(file);
  return read;
}

bool EnumerateHidInterfaces(const HidInterfaceCalls& calls, std::vector<RawHidDevice>& list) {
  std::vector<std::wstring> paths;
  if (calls.listPaths == nullptr || calls.readDevice == nullptr || !calls.listPaths(paths)) return false;
  for (const std::wstring& path : paths) {
    if (path.size() >= kHidPathUnitsMax) continue;  // as the raw-input list: no usable path
    HidInterfaceInfo info;
    if (!calls.readDevice(path.c_str(), &info)) continue;  // unreadable: treated as not HID
    if (info.usagePage == kGenericDesktopPage && (info.usage == kMouseUsage || info.usage == kKeyboardUsage)) continue;
    RawHidDevice device;
    device.vendorId = info.vendorId;
    device.productId = info.productId;
    device.name = AsU16(path.c_str());
    device.usagePage = info.usagePage;
    device.usage = info.usage;
    list.push_back(std::move(device));
  }
  return true;
}
