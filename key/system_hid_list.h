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
// system's order.
void EnumerateSystemHidDevices(std::vector<RawHidDevice>& list);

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
#else
// Enumerates the hidraw nodes listed under `classDir` (normally
// /sys/class/hidraw) in increasing node number; each is opened as /dev/<node>.
void EnumerateHidrawNodes(const std::string& classDir, std::vector<RawHidDevice>& list);
#endif
