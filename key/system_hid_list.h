// The operating system's list of attached HID devices (discovery_win.cpp,
// discovery_linux.cpp).
#pragma once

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
struct RawInputCalls {
  UINT(WINAPI* getDeviceList)(PRAWINPUTDEVICELIST devices, PUINT count, UINT entrySize);
  UINT(WINAPI* getDeviceInfo)(HANDLE device, UINT command, LPVOID data, PUINT size);
};
void EnumerateRawInputDevices(const RawInputCalls& calls, std::vector<RawHidDevice>& list);
#else
// Enumerates the hidraw nodes listed under `classDir` (normally
// /sys/class/hidraw) in increasing node number; each is opened as /dev/<node>.
void EnumerateHidrawNodes(const std::string& classDir, std::vector<RawHidDevice>& list);
#endif
