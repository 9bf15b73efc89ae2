// The read loop shared by both implementations of ReadWholeFile.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "common/file_replace.h"

namespace ostrel {

// Reads a file of `knownSize` bytes (its size when opened) into `out` through
// `read` (fills up to `room` bytes at `into`; returns the count, 0 at the
// end, or -1 after reporting a failure). A file that grows beyond
// `maxBytes` while it is read is TooLarge. `out` is empty unless Read.
ReadResult ReadAll(size_t knownSize, size_t maxBytes, std::string& out,
                   const std::function<long long(char* into, size_t room)>& read);

}  // namespace ostrel
