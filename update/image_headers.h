// Whether a program file holds the image a process runs: its PE headers
// (DOS header, PE32+ headers and section table, SizeOfHeaders bytes)
// compared with the headers the loader mapped. A file put at the program's
// path after it started carries other headers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace update {

// The SizeOfHeaders of the PE32+ headers at `bytes`; 0 when the bytes are
// no PE32+ header block or hold fewer than SizeOfHeaders bytes.
uint32_t Pe64HeadersSize(const uint8_t* bytes, size_t size);

// True when `file` (a program file's first bytes) and `image` (the headers
// of a mapped image) are both complete PE32+ header blocks of the same
// SizeOfHeaders and equal in every byte but the optional header's
// ImageBase, which the loader rewrites in memory when it relocates.
bool SameImageHeaders(const uint8_t* file, size_t fileSize, const uint8_t* image, size_t imageSize);

}  // namespace update
