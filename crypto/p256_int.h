// 256-bit unsigned integers as they cross the signature interface.
#pragma once

#include <cstdint>

// A 256-bit unsigned integer: eight 32-bit words, least significant first.
// Coordinates, digests and the signature values r and s all use this form.
struct P256Int {
  uint32_t words[8];
};

// Reads 32 big-endian bytes (byte 0 most significant): word 7 comes from
// bytes 0..3, word 0 from bytes 28..31.
P256Int BytesToP256Int(const uint8_t bytes[32]);
