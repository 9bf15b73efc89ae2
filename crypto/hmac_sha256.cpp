#include "crypto/hmac_sha256.h"

#include <cstring>

#include "common/secure_wipe.h"

namespace {

constexpr size_t kBlockSize = 64;

// SHA-256's update takes 32-bit lengths; feed larger inputs in pieces.
void Sha256UpdateLarge(Sha256* context, const uint8_t* data, size_t length) {
  constexpr size_t kPiece = size_t(1) << 30;
  while (length > 0) {
    const size_t piece = length < kPiece ? length : kPiece;
    Sha256Update(context, data, static_cast<int32_t>(piece));
    data += piece;
    length -= piece;
  }
}

}  // namespace

HmacSha256::HmacSha256(const uint8_t* key, size_t keyLength) {
  uint8_t block[kBlockSize] = {};
  if (keyLength > kBlockSize) {
    Sha256 keyHash;
    Sha256Init(&keyHash);
    Sha256UpdateLarge(&keyHash, key, keyLength);
    std::memcpy(block, Sha256Final(&keyHash), kSha256DigestSize);
    SecureWipe(&keyHash, sizeof(keyHash));
  } else if (keyLength > 0) {
    std::memcpy(block, key, keyLength);
  }
  uint8_t innerPad[kBlockSize];
  for (size_t i = 0; i < kBlockSize; ++i) {
    innerPad[i] = uint8_t(block[i] ^ 0x36);
    outerPad_[i] = uint8_t(block[i] ^ 0x5c);
  }
  Sha256Init(&inner_);
  Sha256Update(&inner_, innerPad, int32_t(kBlockSize));
  SecureWipe(block, sizeof(block));
  SecureWipe(innerPad, sizeof(innerPad));
}

HmacSha256::~HmacSha256() {
  SecureWipe(&inner_, sizeof(inner_));
  SecureWipe(outerPad_, sizeof(outerPad_));
}

void HmacSha256::Update(const uint8_t* data, size_t length) {
  if (length > 0) Sha256UpdateLarge(&inner_, data, length);
}

void HmacSha256::Final(uint8_t tag[kHmacSha256Size]) {
  uint8_t innerDigest[kSha256DigestSize];
  std::memcpy(innerDigest, Sha256Final(&inner_), kSha256DigestSize);
  Sha256 outer;
  Sha256Init(&outer);
  Sha256Update(&outer, outerPad_, int32_t(kBlockSize));
  Sha256Update(&outer, innerDigest, int32_t(kSha256DigestSize));
  std::memcpy(tag, Sha256Final(&outer), kHmacSha256Size);
  SecureWipe(innerDigest, sizeof(innerDigest));
  SecureWipe(&outer, sizeof(outer));
  SecureWipe(&inner_, sizeof(inner_));
  SecureWipe(outerPad_, sizeof(outerPad_));
}

void HmacSha256Compute(const uint8_t* key, size_t keyLength, const uint8_t* data, size_t length,
                       uint8_t tag[kHmacSha256Size]) {
  HmacSha256 hmac(key, keyLength);
  hmac.Update(data, length);
  hmac.Final(tag);
}

bool HmacSha256TagEquals(const uint8_t expected[kHmacSha256Size], const uint8_t* received,
                         size_t receivedLength) {
  if (received == nullptr || receivedLength == 0 || receivedLength > kHmacSha256Size) return false;
  uint8_t difference = 0;
  for (size_t i = 0; i < receivedLength; ++i) difference |= uint8_t(expected[i] ^ received[i]);
  return difference == 0;
}

void HkdfSha256Extract(const uint8_t* salt, size_t saltLength, const uint8_t* inputKey,
                       size_t inputKeyLength, uint8_t prk[kHmacSha256Size]) {
  static const uint8_t kZeroSalt[kHmacSha256Size] = {};
  if (saltLength == 0) {
    salt = kZeroSalt;
    saltLength = sizeof(kZeroSalt);
  }
  HmacSha256Compute(salt, saltLength, inputKey, inputKeyLength, prk);
}

bool HkdfSha256Expand(const uint8_t prk[kHmacSha256Size], const uint8_t* info, size_t infoLength,
                      uint8_t* out, size_t length) {
  if (length > 255 * kHmacSha256Size) return false;
  uint8_t block[kHmacSha256Size];
  size_t blockLength = 0;
  size_t written = 0;
  for (uint8_t counter = 1; written < length; ++counter) {
    HmacSha256 hmac(prk, kHmacSha256Size);
    hmac.Update(block, blockLength);
    hmac.Update(info, infoLength);
    hmac.Update(&counter, 1);
    hmac.Final(block);
    blockLength = kHmacSha256Size;
    const size_t take = length - written < kHmacSha256Size ? length - written : kHmacSha256Size;
    std::memcpy(out + written, block, take);
    written += take;
  }
  SecureWipe(block, sizeof(block));
  return true;
}

bool HkdfSha256(const uint8_t* salt, size_t saltLength, const uint8_t* inputKey, size_t inputKeyLength,
                const uint8_t* info, size_t infoLength, uint8_t* out, size_t length) {
  if (length > 255 * kHmacSha256Size) return false;
  uint8_t prk[kHmacSha256Size];
  HkdfSha256Extract(salt, saltLength, inputKey, inputKeyLength, prk);
  const bool ok = HkdfSha256Expand(prk, info, infoLength, out, length);
  SecureWipe(prk, sizeof(prk));
  return ok;
}
