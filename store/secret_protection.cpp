#include "store/secret_protection.h"

#include <cstring>
#include <new>

#include "common/diagnostics.h"

#include "common/secure_wipe.h"
#include "store/protect.h"

const uint8_t kSecretEntropy[11] = {'P', 'o', 'p', 'u', 'p', 'N', 'o', 't', 'i', 'c', 'e'};

PasswordBlock::PasswordBlock() { std::memset(bytes_, 0, sizeof bytes_); }

PasswordBlock::~PasswordBlock() { SecureWipe(bytes_, sizeof bytes_); }

bool PasswordBlock::Fill(const char16_t* password) {
  SecureWipe(bytes_, sizeof bytes_);
  if (password == nullptr) return true;
  size_t length = 0;
  while (password[length] != 0) {
    if (++length > kMaxPasswordLength) return false;
  }
  for (size_t i = 0; i < length; ++i) {
    // UTF-16LE whatever the host's byte order.
    bytes_[2 * i] = static_cast<uint8_t>(password[i] & 0xFF);
    bytes_[2 * i + 1] = static_cast<uint8_t>(password[i] >> 8);
  }
  return true;
}

bool ProtectSecret(const uint8_t* plaintext, size_t length, bool machineScope,
                   std::vector<uint8_t>& blob) noexcept {
  try {
    return PlatformProtect(plaintext, length, kSecretEntropy, sizeof kSecretEntropy,
                           machineScope ? kProtectLocalMachine : 0, blob);
  } catch (const std::bad_alloc&) {
    OSTREL_REPORT_EVENT("out of memory");
    return false;
  }
}

bool UnprotectSecret(const uint8_t* blob, size_t blobLength, uint8_t* out,
                     size_t expectedLength) noexcept {
  try {
    std::vector<uint8_t> plaintext;
    if (!PlatformUnprotect(blob, blobLength, kSecretEntropy, sizeof kSecretEntropy, plaintext)) {
      return false;
    }
    const bool fits = plaintext.size() == expectedLength;
    if (fits && expectedLength != 0) std::memcpy(out, plaintext.data(), expectedLength);
    if (!plaintext.empty()) SecureWipe(plaintext.data(), plaintext.size());
    return fits;
  } catch (const std::bad_alloc&) {
    OSTREL_REPORT_EVENT("out of memory");
    return false;
  }
}
