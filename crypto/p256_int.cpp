#include "crypto/p256_int.h"

P256Int BytesToP256Int(const uint8_t bytes[32]) {
  P256Int value;
  for (int i = 0; i < 8; ++i) {
    const uint8_t* p = bytes + 4 * (7 - i);
    value.words[i] = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
  }
  return value;
}
