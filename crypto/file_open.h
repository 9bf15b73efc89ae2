// Opening a file named by a UTF-16 path for binary reading (per-OS).
#pragma once

#include <cstdio>

namespace keycrypto {

// Opens `path` (UTF-16, zero-terminated) with mode "rb". Returns null when it
// cannot be opened. The caller closes the result with fclose.
std::FILE* OpenFileForReading(const char16_t* path);

}  // namespace keycrypto
