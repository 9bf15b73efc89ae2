// UTF-8 encoding of one code point, shared by every place that builds UTF-8.
#pragma once

#include <cstdint>
#include <string>

// Writes `codePoint` at `out` as 1 to 4 UTF-8 bytes and returns the position
// after them. Same assumptions as AppendUtf8 below.
inline char* PutUtf8(char* out, uint32_t codePoint) noexcept {
  if (codePoint < 0x80) {
    *out++ = static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (codePoint >> 18));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
  }
  return out;
}

// Appends `codePoint` to `out` as 1 to 4 UTF-8 bytes. Assumes a Unicode
// scalar value (at most 0x10FFFF, not a surrogate): callers replace
// anything else with U+FFFD first.
inline void AppendUtf8(std::string& out, uint32_t codePoint) {
  char bytes[4];
  out.append(bytes, static_cast<size_t>(PutUtf8(bytes, codePoint) - bytes));
}
