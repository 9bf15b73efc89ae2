#include "key/discovery.h"

#include <cstdlib>
#include <new>

#include "common/diagnostics.h"
#include "key/device_path.h"
#include "key/system_hid_list.h"

#ifdef OSTREL_TEST_DEVICE_PORT
namespace {

// Appends a device named by environment variable `variable` (its text taken
// byte for byte as the name), unless the variable is unset or empty.
void AppendTestDevice(const char* variable, uint32_t vendorId, uint32_t productId,
                      std::vector<RawHidDevice>& list) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return;
  RawHidDevice device;
  device.vendorId = vendorId;
  device.productId = productId;
  for (const char* c = value; *c != '\0'; ++c)
    device.name.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
  list.push_back(device);
}

}  // namespace
#endif

void EnumerateHidDevices(std::vector<RawHidDevice>& list) noexcept {
  try {
    EnumerateSystemHidDevices(list);
#ifdef OSTREL_TEST_DEVICE_PORT
    // Test builds also list a HID device of another vendor when one is named
    // (ahead of the key, so that the key is found by its vendor, not by its
    // place), then the software key as a device of the key vendor.
    AppendTestDevice("OSTREL_TEST_OTHER_HID_DEVICE", 0x16C0, 0x05DF, list);
    AppendTestDevice("OSTREL_SOFTU2F_DEVICE", kSecurityKeyVendorId, 0x0120, list);
#endif
  } catch (const std::bad_alloc&) {
    OSTREL_REPORT_FAILURE("allocation", 0);
  } catch (...) {
    OSTREL_REPORT_EVENT("unexpected exception");
  }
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
      if (device.vendorId == kSecurityKeyVendorId) return device.name;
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
