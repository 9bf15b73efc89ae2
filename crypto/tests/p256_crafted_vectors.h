// Crafted P-256 keys and signatures shared by the portable and the
// differential tests. Values are 64 hex digits, big-endian.
#pragma once

#include <cstddef>

struct CraftedSignature {
  const char* name;
  const char* qx;
  const char* qy;
  const char* e;
  const char* r;
  const char* s;
  int expected;         // our verification
  int opensslExpected;  // OpenSSL's verification
};

struct CraftedKey {
  const char* name;
  const char* x;
  const char* y;
  int expected;         // P256IsValidPoint
  int opensslExpected;  // OpenSSL accepts it as a public key
};

extern const CraftedSignature kCraftedSignatures[];
extern const size_t kCraftedSignatureCount;
extern const CraftedKey kCraftedKeys[];
extern const size_t kCraftedKeyCount;
