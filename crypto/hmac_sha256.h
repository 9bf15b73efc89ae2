// HMAC-SHA-256 (RFC 2104) and HKDF-SHA-256 (RFC 5869) on this floor's SHA-256.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypto/sha256.h"

constexpr size_t kHmacSha256Size = 32;

// An HMAC-SHA-256 computation in steps; the key-derived state is wiped when it
// is destroyed or finished.
class HmacSha256 {
 public:
  // Any key length; keys longer than the 64-byte block are hashed first.
  HmacSha256(const uint8_t* key, size_t keyLength);
  ~HmacSha256();
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;

  void Update(const uint8_t* data, size_t length);
  // Writes the 32-byte tag. The object is spent afterwards.
  void Final(uint8_t tag[kHmacSha256Size]);

 private:
  Sha256 inner_;
  uint8_t outerPad_[64];
};

// One call: tag = HMAC-SHA-256(key, data).
void HmacSha256Compute(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length,
                       uint8_t tag[kHmacSha256Size]);

// Compares a received tag with the expected one in time that depends only on
// the length. A truncated tag (length < 32) compares its prefix; lengths of 0
// or above 32 never match.
bool HmacSha256TagEquals(const uint8_t expected[kHmacSha256Size], const uint8_t* received,
                         size_t receivedLength);

// HKDF-Extract: prk = HMAC(salt, inputKey). An empty salt stands for 32 zero
// bytes, as the RFC says.
void HkdfSha256Extract(const uint8_t* salt, size_t saltLength, const uint8_t* inputKey,
                       size_t inputKeyLength, uint8_t prk[kHmacSha256Size]);

// HKDF-Expand: `length` bytes of output keying material from prk and info.
// Returns false (and writes nothing) when length exceeds 255 * 32.
bool HkdfSha256Expand(const uint8_t prk[kHmacSha256Size], const uint8_t* info, size_t infoLength,
                      uint8_t* out, size_t length);

// Extract then Expand; the intermediate key is wiped.
bool HkdfSha256(const uint8_t* salt, size_t saltLength, const uint8_t* inputKey, size_t inputKeyLength,
                const uint8_t* info, size_t infoLength, uint8_t* out, size_t length);
