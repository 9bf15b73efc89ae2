// The operating system's list of attached HID devices (discovery_win.cpp,
// discovery_linux.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "key/discovery.h"

#ifdef _WIN32
#include <windows.h>
#endif

// Appends the attached HID devices, mice and keyboards excluded, in the
// system's order. Windows: the raw-input list; when it lists no security
// key (or cannot be read), the HID interface list instead, should that one
// list a key.
void EnumerateSystemHidDevices(std::vector<RawHidDevice>& list);

// As EnumerateSystemHidDevices, for a program without a desktop: on
// Windows the HID interface list only (SetupAPI), never the raw-input list.
void EnumerateSystemHidInterfaces(std::vector<RawHidDevice>& list);

#ifdef _WIN32
// The two raw-input calls the enumeration makes; tests replace them.
// `readUsage`, when set, reads a device's top-level usage page and usage
// from its HID capabilities; it is asked only when the raw-input
// information gives none.
struct RawInputCalls {
  UINT(WINAPI* getDeviceList)(PRAWINPUTDEVICELIST devices, PUINT count, UINT entrySize);
  UINT(WINAPI* getDeviceInfo)(HANDLE device, UINT command, LPVOID data, PUINT size);
  bool (*readUsage)(const wchar_t* path, uint16_t* usagePage, uint16_t* usage) = nullptr;
};

// The top-level usage of the HID device at `path` from HidP_GetCaps, the
// device opened without read or write access (which a key in use by another
// program allows). False when it cannot be opened or read.
bool ReadHidCapsUsage(const wchar_t* path, uint16_t* usagePage, uint16_t* usage);
void EnumerateRawInputDevices(const RawInputCalls& calls, std::vector<RawHidDevice>& list);

// Paths of a device (UTF-16 units, terminator included) beyond this give
// no usable path, on either list.
constexpr size_t kHidPathUnitsMax = 1000;

// What the HID interface list reads of one device. A usage page and usage
// of 0 mean its capabilities could not be read.
struct HidInterfaceInfo {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t usagePage = 0;
  uint16_t usage = 0;
};

// The two calls the HID interface enumeration makes; tests replace them.
struct HidInterfaceCalls {
  // Appends the paths of the present HID device interfaces; false when the
  // list cannot be read.
  bool (*listPaths)(std::vector<std::wstring>& paths);
  // Reads a device's attributes and capabilities; false when the device
  // cannot be opened or its attributes read (it is then skipped).
  bool (*readDevice)(const wchar_t* path, HidInterfaceInfo* info);
};

// The system's calls: SetupDiGetClassDevsW(GUID_DEVINTERFACE_HID) and the
// device opened without read or write access for HidD_GetAttributes and
// HidP_GetCaps.
bool ListHidInterfacePaths(std::vector<std::wstring>& paths);
bool ReadHidInterface(const wchar_t* path, HidInterfaceInfo* info);

// Appends the listed HID interfaces, mice and keyboards (generic desktop
// page, usage 2 or 6) and unreadable devices skipped, in list order. False
// when the list itself could not be read.
bool EnumerateHidInterfaces(const HidInterfaceCalls& calls, std::vector<RawHidDevice>& list);

// The raw-input list; when it holds no security key (or cannot be read),
// the HID interface list instead, if that one holds a key.
void EnumerateHidDevicesWithFallback(const RawInputCalls& rawInput, const HidInterfaceCalls& interfaces,
                                     std::vector<RawHidDevice>& list);
#else
// Enumerates the hidraw nodes listed under `classDir` (normally
// /sys/class/hidraw) in increasing node number; each is opened as /dev/<node>.
void EnumerateHidrawNodes(const std::string& classDir, std::vector<RawHidDevice>& list);
#endif
