// Small helpers shared by the P-256 tests.
#pragma once

#include <string>

#include "crypto/p256_int.h"

// 64 hex digits (big-endian) to a P256Int.
inline P256Int HexToP256Int(const std::string& hex) {
  uint8_t bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return BytesToP256Int(bytes);
}

inline void P256IntToBytes(const P256Int& value, uint8_t out[32]) {
  for (int i = 0; i < 8; ++i) {
    const uint32_t word = value.words[7 - i];
    out[4 * i] = static_cast<uint8_t>(word >> 24);
    out[4 * i + 1] = static_cast<uint8_t>(word >> 16);
    out[4 * i + 2] = static_cast<uint8_t>(word >> 8);
    out[4 * i + 3] = static_cast<uint8_t>(word);
  }
}
