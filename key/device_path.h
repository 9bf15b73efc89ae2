// Which device paths the system ports agree to open. A path comes from the
// raw-input list or from a users file that an unelevated program may have
// edited, so it is checked before anything is opened: only a HID device
// interface (Windows) or a hidraw node (Linux) qualifies, never a file, a
// pipe or a network path. Both checks are plain text and portable.
#pragma once

#include <string>

// True for "\\?\HID#..." (the prefix compared without regard to case) with
// something after the prefix and no NUL anywhere.
bool IsHidInterfacePath(const std::u16string& path) noexcept;

// True for "/dev/hidraw" followed by one to five decimal digits and nothing
// else.
bool IsHidrawNodePath(const std::u16string& path) noexcept;

// The check of this system's port: IsHidInterfacePath on Windows,
// IsHidrawNodePath on Linux; test builds also accept the path of their test
// device port. Defined beside each port.
bool IsSystemDevicePath(const std::u16string& path) noexcept;
