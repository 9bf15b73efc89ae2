// Arbitrary report descriptors for the top-level usage reader, as a hostile
// device (or a damaged sysfs file) could present them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "key/hid_report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Copied so that a read past the descriptor is caught exactly.
  uint8_t* bytes = new uint8_t[size == 0 ? 1 : size];
  if (size > 0) std::memcpy(bytes, data, size);
  HidTopLevelUsage usage;
  // The shortest descriptor with a top-level collection and a usage is a
  // Usage item and a Collection item, both without data: 2 bytes.
  if (ParseTopLevelUsage(bytes, size, &usage) && size < 2) __builtin_trap();
  delete[] bytes;
  return 0;
}
