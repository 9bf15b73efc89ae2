#include "key/discovery.h"

#include <cstdlib>
#include <new>

#include "common/diagnostics.h"
#include "key/device_path.h"
#include "key/system_hid_list.h"
#include "store/credential_kind.h"
#include "store/users_store.h"

void EnumerateHidDevices(std::vector<RawHidDevice>& list) noexcept {
  try {
    EnumerateSystemHidDevices(list);
#ifdef OSTREL_TEST_DEVICE_PORT
    // Test builds also list the software key, as a device of the key vendor.
    if (const char* softKey = std::getenv("OSTREL_SOFTU2F_DEVICE")) {
      RawHidDevice device;
      device.vendorId = kSecurityKeyVendorId;
      device.productId = 0x0120;
      for (const char* c = softKey; *c != '\0'; ++c)
        device.name.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
      if (!device.name.empty()) list.push_back(device);
    }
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

std::u16string FindKeyPath(int choice) noexcept {
  try {
    std::vector<RawHidDevice> devices;
    EnumerateHidDevices(devices);
    return SelectKeyPath(devices, [choice] {
      return ReadPreferredKey(choice == 1 ? CredentialKind::Local : CredentialKind::Remote);
    });
  } catch (...) {  // only the closure's allocation can throw here
    OSTREL_REPORT_FAILURE("allocation", 0);
    return std::u16string();
  }
}
