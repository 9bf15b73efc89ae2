// AES-256 on the system's libcrypto (native builds and their tests).
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>

#include "common/diagnostics.h"
#include "common/secure_wipe.h"
#include "crypto/aes256.h"

namespace {

struct ContextDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

bool LengthFits(size_t length) { return length <= size_t(INT_MAX) - kAesBlockBytes; }

bool Cbc(const uint8_t* key, const uint8_t* iv, const uint8_t* in, size_t length, uint8_t* out,
         int encrypt) {
  if (length % kAesBlockBytes != 0 || !LengthFits(length)) {
    OSTREL_REPORT_EVENT("the length is not a whole number of blocks");
    if (out != nullptr) std::memset(out, 0, length);
    return false;
  }
  if (length == 0) return true;
  Context context(EVP_CIPHER_CTX_new());
  int written = 0;
  int finalWritten = 0;
  const bool ok = context != nullptr &&
                  EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key, iv, encrypt) == 1 &&
                  EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
                  EVP_CipherUpdate(context.get(), out, &written, in, int(length)) == 1 &&
                  EVP_CipherFinal_ex(context.get(), out + written, &finalWritten) == 1 &&
                  size_t(written) + size_t(finalWritten) == length;
  if (!ok) {
    OSTREL_REPORT_FAILURE("EVP_Cipher (AES-256-CBC)", 0);
    SecureWipe(out, length);
  }
  return ok;
}

}  // namespace

bool Aes256CbcEncrypt(const uint8_t key[kAes256KeyBytes], const uint8_t iv[kAesBlockBytes],
                      const uint8_t* in, size_t length, uint8_t* out) {
  return Cbc(key, iv, in, length, out, 1);
}

bool Aes256CbcDecrypt(const uint8_t key[kAes256KeyBytes], const uint8_t iv[kAesBlockBytes],
                      const uint8_t* in, size_t length, uint8_t* out) {
  return Cbc(key, iv, in, length, out, 0);
}

bool Aes256GcmEncrypt(const uint8_t key[kAes256KeyBytes], const uint8_t nonce[kAesGcmNonceBytes],
                      const uint8_t* associatedData, size_t associatedLength, const uint8_t* plaintext,
                      size_t length, uint8_t* ciphertext, uint8_t tag[kAesGcmTagBytes]) {
  if (!LengthFits(length) || !LengthFits(associatedLength)) return false;
  Context context(EVP_CIPHER_CTX_new());
  int written = 0;
  int finalWritten = 0;
  uint8_t unused[kAesBlockBytes];
  bool ok = context != nullptr &&
            EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(kAesGcmNonceBytes), nullptr) == 1 &&
            EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key, nonce) == 1;
  if (ok && associatedLength > 0) {
    ok = EVP_EncryptUpdate(context.get(), nullptr, &written, associatedData, int(associatedLength)) == 1;
  }
  written = 0;
  if (ok && length > 0) {
    ok = EVP_EncryptUpdate(context.get(), ciphertext, &written, plaintext, int(length)) == 1;
  }
  ok = ok && EVP_EncryptFinal_ex(context.get(), unused, &finalWritten) == 1 &&
       size_t(written) + size_t(finalWritten) == length &&
       EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(kAesGcmTagBytes), tag) == 1;
  if (!ok) {
    OSTREL_REPORT_FAILURE("EVP_Encrypt (AES-256-GCM)", 0);
    SecureWipe(ciphertext, length);
    std::memset(tag, 0, kAesGcmTagBytes);
  }
  return ok;
}

bool Aes256GcmDecrypt(const uint8_t key[kAes256KeyBytes], const uint8_t nonce[kAesGcmNonceBytes],
                      const uint8_t* associatedData, size_t associatedLength, const uint8_t* ciphertext,
                      size_t length, const uint8_t tag[kAesGcmTagBytes], uint8_t* plaintext) {
  if (!LengthFits(length) || !LengthFits(associatedLength)) return false;
  Context context(EVP_CIPHER_CTX_new());
  int written = 0;
  int finalWritten = 0;
  uint8_t unused[kAesBlockBytes];
  uint8_t expectedTag[kAesGcmTagBytes];
  std::memcpy(expectedTag, tag, kAesGcmTagBytes);
  bool ok = context != nullptr &&
            EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, int(kAesGcmNonceBytes), nullptr) == 1 &&
            EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key, nonce) == 1;
  if (ok && associatedLength > 0) {
    ok = EVP_DecryptUpdate(context.get(), nullptr, &written, associatedData, int(associatedLength)) == 1;
  }
  written = 0;
  if (ok && length > 0) {
    ok = EVP_DecryptUpdate(context.get(), plaintext, &written, ciphertext, int(length)) == 1;
  }
  ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(kAesGcmTagBytes), expectedTag) == 1;
  // A tag mismatch is the expected answer to a damaged message, not a fault.
  ok = ok && EVP_DecryptFinal_ex(context.get(), unused, &finalWritten) == 1 &&
       size_t(written) + size_t(finalWritten) == length;
  if (!ok) SecureWipe(plaintext, length);
  return ok;
}
