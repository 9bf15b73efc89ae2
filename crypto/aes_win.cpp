// AES-256 through CNG (bcrypt.dll).
#include <windows.h>
#include <bcrypt.h>

#include <climits>
#include <cstring>

#include "common/diagnostics.h"
#include "common/secure_wipe.h"
#include "crypto/aes256.h"

#ifndef STATUS_AUTH_TAG_MISMATCH
#define STATUS_AUTH_TAG_MISMATCH static_cast<NTSTATUS>(0xC000A002L)
#endif

namespace {

// An AES provider set to one chaining mode and one key made from raw bytes;
// both handles are closed when it goes.
class AesKey {
 public:
  AesKey(const wchar_t* chainingMode, const uint8_t key[kAes256KeyBytes]) {
    NTSTATUS status = BCryptOpenAlgorithmProvider(&algorithm_, BCRYPT_AES_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(status)) {
      algorithm_ = nullptr;
      OSTREL_REPORT_FAILURE("BCryptOpenAlgorithmProvider", status);
      return;
    }
    status = BCryptSetProperty(algorithm_, BCRYPT_CHAINING_MODE,
                               reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(chainingMode)),
                               ULONG((wcslen(chainingMode) + 1) * sizeof(wchar_t)), 0);
    if (!BCRYPT_SUCCESS(status)) {
      OSTREL_REPORT_FAILURE("BCryptSetProperty (chaining mode)", status);
      return;
    }
    // A null key object lets CNG allocate and free the key's memory itself.
    status = BCryptGenerateSymmetricKey(algorithm_, &key_, nullptr, 0, const_cast<PUCHAR>(key),
                                        ULONG(kAes256KeyBytes), 0);
    if (!BCRYPT_SUCCESS(status)) {
      key_ = nullptr;
      OSTREL_REPORT_FAILURE("BCryptGenerateSymmetricKey", status);
    }
  }
  ~AesKey() {
    if (key_ != nullptr) BCryptDestroyKey(key_);
    if (algorithm_ != nullptr) BCryptCloseAlgorithmProvider(algorithm_, 0);
  }
  AesKey(const AesKey&) = delete;
  AesKey& operator=(const AesKey&) = delete;

  BCRYPT_KEY_HANDLE get() const { return key_; }

 private:
  BCRYPT_ALG_HANDLE algorithm_ = nullptr;
  BCRYPT_KEY_HANDLE key_ = nullptr;
};

bool LengthFits(size_t length) { return length <= size_t(INT_MAX); }

bool Cbc(const uint8_t* key, const uint8_t* iv, const uint8_t* in, size_t length, uint8_t* out,
         bool encrypt) {
  if (length % kAesBlockBytes != 0 || !LengthFits(length)) {
    OSTREL_REPORT_EVENT("the length is not a whole number of blocks");
    if (out != nullptr) std::memset(out, 0, length);
    return false;
  }
  if (length == 0) return true;
  AesKey aes(BCRYPT_CHAIN_MODE_CBC, key);
  if (aes.get() == nullptr) {
    std::memset(out, 0, length);
    return false;
  }
  // CNG writes the last ciphertext block back into the IV buffer.
  uint8_t chain[kAesBlockBytes];
  std::memcpy(chain, iv, kAesBlockBytes);
  ULONG written = 0;
  // Flags 0: no padding, the input is whole blocks.
  const NTSTATUS status =
      encrypt ? BCryptEncrypt(aes.get(), const_cast<PUCHAR>(in), ULONG(length), nullptr, chain,
                              ULONG(kAesBlockBytes), out, ULONG(length), &written, 0)
              : BCryptDecrypt(aes.get(), const_cast<PUCHAR>(in), ULONG(length), nullptr, chain,
                              ULONG(kAesBlockBytes), out, ULONG(length), &written, 0);
  SecureWipe(chain, sizeof(chain));
  if (!BCRYPT_SUCCESS(status) || written != length) {
    OSTREL_REPORT_FAILURE(encrypt ? "BCryptEncrypt (AES-CBC)" : "BCryptDecrypt (AES-CBC)", status);
    SecureWipe(out, length);
    return false;
  }
  return true;
}

void SetUpGcm(BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO* info, const uint8_t* nonce,
              const uint8_t* associatedData, size_t associatedLength, uint8_t* tag) {
  BCRYPT_INIT_AUTH_MODE_INFO(*info);
  info->pbNonce = const_cast<PUCHAR>(nonce);
  info->cbNonce = ULONG(kAesGcmNonceBytes);
  info->pbAuthData = associatedLength > 0 ? const_cast<PUCHAR>(associatedData) : nullptr;
  info->cbAuthData = ULONG(associatedLength);
  info->pbTag = tag;
  info->cbTag = ULONG(kAesGcmTagBytes);
}

}  // namespace

bool Aes256CbcEncrypt(const uint8_t key[kAes256KeyBytes], const uint8_t iv[kAesBlockBytes],
                      const uint8_t* in, size_t length, uint8_t* out) {
  return Cbc(key, iv, in, length, out, true);
}

bool Aes256CbcDecrypt(const uint8_t key[kAes256KeyBytes], const uint8_t iv[kAesBlockBytes],
                      const uint8_t* in, size_t length, uint8_t* out) {
  return Cbc(key, iv, in, length, out, false);
}

bool Aes256GcmEncrypt(const uint8_t key[kAes256KeyBytes], const uint8_t nonce[kAesGcmNonceBytes],
                      const uint8_t* associatedData, size_t associatedLength, const uint8_t* plaintext,
                      size_t length, uint8_t* ciphertext, uint8_t tag[kAesGcmTagBytes]) {
  std::memset(tag, 0, kAesGcmTagBytes);
  if (!LengthFits(length) || !LengthFits(associatedLength)) return false;
  AesKey aes(BCRYPT_CHAIN_MODE_GCM, key);
  if (aes.get() == nullptr) {
    if (length > 0) std::memset(ciphertext, 0, length);
    return false;
  }
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  SetUpGcm(&info, nonce, associatedData, associatedLength, tag);
  ULONG written = 0;
  // BCryptEncrypt refuses null input and output buffers together, and with
  // a null output it only reports the size: an empty message (only a tag)
  // goes through a dummy buffer.
  uint8_t emptyMessage[1] = {0};
  const NTSTATUS status =
      BCryptEncrypt(aes.get(), length > 0 ? const_cast<PUCHAR>(plaintext) : emptyMessage, ULONG(length),
                    &info, nullptr, 0, length > 0 ? ciphertext : emptyMessage, ULONG(length), &written, 0);
  if (!BCRYPT_SUCCESS(status) || written != length) {
    OSTREL_REPORT_FAILURE("BCryptEncrypt (AES-GCM)", status);
    SecureWipe(ciphertext, length);
    std::memset(tag, 0, kAesGcmTagBytes);
    return false;
  }
  return true;
}

bool Aes256GcmDecrypt(const uint8_t key[kAes256KeyBytes], const uint8_t nonce[kAesGcmNonceBytes],
                      const uint8_t* associatedData, size_t associatedLength, const uint8_t* ciphertext,
                      size_t length, const uint8_t tag[kAesGcmTagBytes], uint8_t* plaintext) {
  if (!LengthFits(length) || !LengthFits(associatedLength)) return false;
  if (length == 0) {
    // Wine's CNG does not check the tag of an empty message; with nothing to
    // decrypt, the tag is checked here against a fresh computation.
    uint8_t computed[kAesGcmTagBytes];
    if (!Aes256GcmEncrypt(key, nonce, associatedData, associatedLength, nullptr, 0, nullptr, computed)) {
      return false;
    }
    uint8_t difference = 0;
    for (size_t i = 0; i < kAesGcmTagBytes; ++i) difference |= uint8_t(computed[i] ^ tag[i]);
    return difference == 0;
  }
  AesKey aes(BCRYPT_CHAIN_MODE_GCM, key);
  if (aes.get() == nullptr) {
    std::memset(plaintext, 0, length);
    return false;
  }
  uint8_t expectedTag[kAesGcmTagBytes];
  std::memcpy(expectedTag, tag, kAesGcmTagBytes);
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  SetUpGcm(&info, nonce, associatedData, associatedLength, expectedTag);
  ULONG written = 0;
  const NTSTATUS status =
      BCryptDecrypt(aes.get(), const_cast<PUCHAR>(ciphertext), ULONG(length), &info, nullptr, 0,
                    plaintext, ULONG(length), &written, 0);
  if (!BCRYPT_SUCCESS(status) || written != length) {
    // A tag mismatch is the expected answer to a damaged message, not a fault.
    if (status != STATUS_AUTH_TAG_MISMATCH) OSTREL_REPORT_FAILURE("BCryptDecrypt (AES-GCM)", status);
    SecureWipe(plaintext, length);
    return false;
  }
  return true;
}
