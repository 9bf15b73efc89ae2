// Between the file seam's public functions (file_replace.cpp, which turn an
// exception into a failure) and the per-OS implementations.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_replace.h"

namespace ostrel {

// Reads a file of `knownSize` bytes (its size when opened) into `out` through
// `read` (fills up to `room` bytes at `into`; returns the count, 0 at the
// end, or -1 after reporting a failure). A file that grows beyond
// `maxBytes` while it is read is TooLarge. `out` is empty unless Read.
ReadResult ReadAll(size_t knownSize, size_t maxBytes, std::string& out,
                   const std::function<long long(char* into, size_t room)>& read);

// The per-OS work of ReadWholeFile and ReplaceFileContents; they may throw
// std::bad_alloc.
ReadResult SystemReadWholeFile(const std::u16string& path, std::string& out, size_t maxBytes);
bool SystemReplaceFileContents(const std::u16string& path,
                               const std::vector<std::string_view>& pieces,
                               const ReplaceOptions& options);

}  // namespace ostrel
