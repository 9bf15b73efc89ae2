// Which HID devices are attached, and which one is the security key to use.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One attached HID device.
struct RawHidDevice {
  uint32_t vendorId = 0;
  uint32_t productId = 0;
  std::u16string name;  // the path HIDDevice opens
  // The top-level collection's usage page and usage; 0 when unknown.
  uint16_t usagePage = 0;
  uint16_t usage = 0;
};

// Keys of the first maker supported are recognised by their USB vendor
// identifier; every FIDO key, of any maker, by its top-level usage.
constexpr uint32_t kSecurityKeyVendorId = 0x1050;
constexpr uint16_t kFidoUsagePage = 0xF1D0;
constexpr uint16_t kFidoUsage = 0x01;

// Whether `device` is a security key: FIDO usage page and usage, or the
// key vendor.
bool IsSecurityKey(const RawHidDevice& device) noexcept;

// Appends every attached HID device (mice and keyboards excluded) to `list`,
// in the order the system lists them. When memory runs out the list holds
// the devices appended so far.
void EnumerateHidDevices(std::vector<RawHidDevice>& list) noexcept;

// As EnumerateHidDevices, for a program without a desktop (the key
// service): on Windows through the HID device interface class only.
void EnumerateHidInterfaceDevices(std::vector<RawHidDevice>& list) noexcept;

// Whether a stored path may be used at all (IsSystemDevicePath by default).
using DevicePathCheck = bool (*)(const std::u16string& path) noexcept;

// The selection rules over an already enumerated list: empty when no device
// is attached (the preferred key is then not even read); otherwise the
// preferred key's path when one is stored and `usable` accepts it, whether
// or not it is attached; otherwise the first security key in list order
// (IsSecurityKey); otherwise empty. A stored path that `usable` refuses (a file, a pipe, a
// network path written into the users file) counts as no preferred key.
// `preferredKey` yields the stored path (empty when none). Empty as well when
// memory runs out or `preferredKey` throws.
std::u16string SelectKeyPath(const std::vector<RawHidDevice>& devices,
                             const std::function<std::u16string()>& preferredKey,
                             DevicePathCheck usable = nullptr) noexcept;

// The device path of the key to talk to, or empty when there is none: the
// attached devices enumerated, then chosen by SelectKeyPath. `preferredKey`
// yields the stored preferred key's path (the caller reads it from its users
// file); it is called only when some device is attached.
std::u16string FindKeyPath(const std::function<std::u16string()>& preferredKey) noexcept;
