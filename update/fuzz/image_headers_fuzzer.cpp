// Feeds arbitrary bytes to the PE header comparison as both a file's start
// and a mapped image: a block matches itself exactly when it is a complete
// PE32+ header block, and still does with a changed ImageBase.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "update/image_headers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t headers = update::Pe64HeadersSize(data, size);
  if (headers > size) __builtin_trap();
  if (update::SameImageHeaders(data, size, data, size) != (headers != 0)) __builtin_trap();
  if (headers == 0) return 0;
  // The optional header's ImageBase: e_lfanew + 4 + 20 + 24.
  const size_t peOffset = data[0x3c] | data[0x3d] << 8 | data[0x3e] << 16 | static_cast<size_t>(data[0x3f]) << 24;
  std::vector<uint8_t> relocated(data, data + size);
  relocated[peOffset + 4 + 20 + 24 + 3] ^= 0x40;
  if (!update::SameImageHeaders(relocated.data(), relocated.size(), data, size)) __builtin_trap();
  return 0;
}
