#include "key/discovery.h"

#include <cstdlib>
#include <new>

#include "common/diagnostics.h"
#include "key/device_path.h"
#include "key/system_hid_list.h"

#ifdef OSTREL_TEST_DEVICE_PORT
namespace {

// A number from environment variable `variable` (hex with or without 0x),
// or `fallback` when it is unset or not a number.
uint32_t TestNumber(const char* variable, uint32_t fallback) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return fallback;
  char* end = nullptr;
  const unsigned long number = std::strtoul(value, &end, 16);
  return *end == '\0' ? static_cast<uint32_t>(number) : fallback;
}

// Appends a device named by environment variable `variable` (its text taken
// byte for byte as the name), unless the variable is unset or empty.
void AppendTestDevice(const char* variable, uint32_t vendorId, uint32_t productId, uint16_t usagePage,
                      std::vector<RawHidDevice>& list) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return;
  RawHidDevice device;
  device.vendorId = vendorId;
  device.productId = productId;
  device.usagePage = usagePage;
  device.usage = 1;
  for (const char* c = value; *c != '\0'; ++c)
    device.name.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
  list.push_back(device);
}

}  // namespace
#endif

namespace {

// `systemList` appends the system's devices; test builds add theirs.
void Enumerate(void (*systemList)(std::vector<RawHidDevice>&), std::vector<RawHidDevice>& list) noexcept {
  try {
    systemList(list);
#ifdef OSTREL_TEST_DEVICE_PORT
    // Test builds also list a HID device of another vendor and a vendor
    // usage page when one is named (ahead of the key, so that the key is
    // found by what it is, not by its place), then the software key: of the
    // key vendor with the FIDO usage unless OSTREL_SOFTU2F_VENDOR and
    // OSTREL_SOFTU2F_USAGE_PAGE (hex) say otherwise.
    AppendTestDevice("OSTREL_TEST_OTHER_HID_DEVICE", 0x16C0, 0x05DF, 0xFF00, list);
    AppendTestDevice("OSTREL_SOFTU2F_DEVICE", TestNumber("OSTREL_SOFTU2F_VENDOR", kSecurityKeyVendorId), 0x0120,
                     static_cast<uint16_t>(TestNumber("OSTREL_SOFTU2F_USAGE_PAGE", kFidoUsagePage)), list);
#endif
  } catch (const std::bad_alloc&) {
    OSTREL_REPORT_FAILURE("allocation", 0);
  } catch (...) {
    OSTREL_REPORT_EVENT("unexpected exception");
  }
}

}  // namespace

void EnumerateHidDevices(std::vector<RawHidDevice>& list) noexcept { Enumerate(&EnumerateSystemHidDevices, list); }

void EnumerateHidInterfaceDevices(std::vector<RawHidDevice>& list) noexcept {
  Enumerate(&EnumerateSystemHidInterfaces, list);
}

bool IsSecurityKey(const RawHidDevice& device) noexcept {
  return (device.usagePage == kFidoUsagePage && device.usage == kFidoUsage) ||
         device.vendorId == kSecurityKeyVendorId;
}

std::u16string SelectKeyPath(const std::vector<RawHidDevice>& devices,
                             const std::function<std::u16string()>& preferredKey,
                             DevicePathCheck usable) noexcept {
  if (devices.empty()) return std::u16string();
  if (usable == nullptr) usable = &IsSystemDevicePath;
  try {
    std::u16string stored = preferredKey ? preferredKey() : std::u16string();
    if (!stored.empty()) {
      if (usable(stored)) return stored;
      OSTREL_REPORT_EVENT("ignored a preferred key that is not a HID device path");
    }
    for (const RawHidDevice& device : devices)
      if (IsSecurityKey(device)) return device.name;
  } catch (const std::bad_alloc&) {
    OSTREL_REPORT_FAILURE("allocation", 0);
  } catch (...) {
    OSTREL_REPORT_EVENT("unexpected exception");
  }
  return std::u16string();
}

std::u16string FindKeyPath(const std::function<std::u16string()>& preferredKey) noexcept {
  std::vector<RawHidDevice> devices;
  EnumerateHidDevices(devices);
  return SelectKeyPath(devices, preferredKey);
}
