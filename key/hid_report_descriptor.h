// The top-level usage of a HID device, read from its report descriptor (the
// bytes the device sends to describe its reports; on Linux the file
// report_descriptor of the hidraw node's device). FIDO keys announce
// themselves with usage page 0xF1D0, usage 1, whoever made them.
#pragma once

#include <cstddef>
#include <cstdint>

struct HidTopLevelUsage {
  uint16_t usagePage = 0;
  uint16_t usage = 0;
};

// The usage page and usage of the first top-level collection of `descriptor`
// (`length` bytes): the global Usage Page in force and the last local Usage
// before the first Collection item outside any collection. A four-byte Usage
// carries its own page in its high half. Returns false for a descriptor
// without a top-level collection, or one that ends inside an item; the
// bytes are never read past `length`.
bool ParseTopLevelUsage(const uint8_t* descriptor, size_t length, HidTopLevelUsage* usage) noexcept;
