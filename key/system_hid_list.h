// The operating system's list of attached HID devices (discovery_win.cpp,
// discovery_linux.cpp).
#pragma once

#include <vector>

#include "key/discovery.h"

// Appends the attached HID devices, mice and keyboards excluded, in the
// system's order.
void EnumerateSystemHidDevices(std::vector<RawHidDevice>& list);
