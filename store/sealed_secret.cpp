#include "store/sealed_secret.h"

#include <cstring>

#include "common/diagnostics.h"
#include "common/secure_wipe.h"
#include "crypto/aes256.h"
#include "crypto/hmac_sha256.h"

namespace sealing {
namespace {

constexpr uint8_t kMagic[3] = {'O', 'S', 'S'};
constexpr size_t kHeaderBytes = 4;
constexpr size_t kTagBytes = kAesGcmTagBytes;
constexpr char kKeyInfo[] = "Ostrel sealed secret, format 1";

static_assert(kBlobOverheadBytes == kHeaderBytes + kNonceBytes + kTagBytes, "blob layout");

void AppendLength(std::vector<uint8_t>* out, size_t length) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(length >> shift));
}

void AppendUtf16(std::vector<uint8_t>* out, const std::u16string& text) {
  AppendLength(out, text.size() * 2);
  for (char16_t unit : text) {
    out->push_back(uint8_t(unit & 0xff));
    out->push_back(uint8_t(unit >> 8));
  }
}

std::vector<uint8_t> AssociatedData(const Binding& binding) {
  std::vector<uint8_t> data(kMagic, kMagic + sizeof(kMagic));
  data.push_back(kFormatVersion);
  data.push_back(uint8_t(binding.scope));
  AppendUtf16(&data, binding.domain);
  AppendUtf16(&data, binding.user);
  AppendLength(&data, binding.credentialId.size());
  data.insert(data.end(), binding.credentialId.begin(), binding.credentialId.end());
  return data;
}

void DeriveKey(const uint8_t hmacOutput[kHmacOutputBytes], uint8_t key[kAes256KeyBytes]) {
  HkdfSha256(nullptr, 0, hmacOutput, kHmacOutputBytes, reinterpret_cast<const uint8_t*>(kKeyInfo),
             sizeof(kKeyInfo) - 1, key, kAes256KeyBytes);
}

}  // namespace

bool Seal(const uint8_t hmacOutput[kHmacOutputBytes], const Binding& binding, const uint8_t* secret,
          size_t secretLength, const uint8_t nonce[kNonceBytes], std::vector<uint8_t>* blob) {
  blob->clear();
  if (secretLength > kMaxSecretBytes) {
    OSTREL_REPORT_EVENT("the secret is too long to seal");
    return false;
  }
  const std::vector<uint8_t> associated = AssociatedData(binding);
  std::vector<uint8_t> sealed(kBlobOverheadBytes + secretLength);
  std::memcpy(sealed.data(), kMagic, sizeof(kMagic));
  sealed[3] = kFormatVersion;
  std::memcpy(sealed.data() + kHeaderBytes, nonce, kNonceBytes);
  uint8_t key[kAes256KeyBytes];
  DeriveKey(hmacOutput, key);
  const bool ok = Aes256GcmEncrypt(key, nonce, associated.data(), associated.size(), secret, secretLength,
                                   sealed.data() + kHeaderBytes + kNonceBytes,
                                   sealed.data() + kHeaderBytes + kNonceBytes + secretLength);
  SecureWipe(key, sizeof(key));
  if (!ok) return false;
  *blob = std::move(sealed);
  return true;
}

OpenResult Open(const uint8_t hmacOutput[kHmacOutputBytes], const Binding& binding, const uint8_t* blob,
                size_t blobLength, SecretBytes* secret) {
  secret->Clear();
  if (blob == nullptr || blobLength < kBlobOverheadBytes ||
      std::memcmp(blob, kMagic, sizeof(kMagic)) != 0) {
    OSTREL_REPORT_EVENT("the stored value is not a sealed secret");
    return OpenResult::kNotSealed;
  }
  if (blob[3] != kFormatVersion) {
    OSTREL_REPORT_FAILURE("sealed secret format", blob[3]);
    return OpenResult::kUnknownVersion;
  }
  const size_t length = blobLength - kBlobOverheadBytes;
  if (length > kMaxSecretBytes) {
    OSTREL_REPORT_EVENT("the sealed secret is longer than any sealed here");
    return OpenResult::kNotSealed;
  }
  const std::vector<uint8_t> associated = AssociatedData(binding);
  const uint8_t* nonce = blob + kHeaderBytes;
  const uint8_t* ciphertext = nonce + kNonceBytes;
  const uint8_t* tag = ciphertext + length;
  uint8_t key[kAes256KeyBytes];
  DeriveKey(hmacOutput, key);
  SecretBytes plain(length);
  const bool ok = Aes256GcmDecrypt(key, nonce, associated.data(), associated.size(), ciphertext, length,
                                   tag, plain.data());
  SecureWipe(key, sizeof(key));
  if (!ok) {
    OSTREL_REPORT_EVENT("the sealed secret does not open: another key, another entry, or damaged");
    return OpenResult::kRefused;
  }
  *secret = std::move(plain);
  return OpenResult::kOpened;
}

const char* DescribeOpenResult(OpenResult result) {
  switch (result) {
    case OpenResult::kOpened: return "opened";
    case OpenResult::kNotSealed: return "not a sealed secret";
    case OpenResult::kUnknownVersion: return "a sealed secret of an unknown format";
    case OpenResult::kRefused: return "the sealed secret does not open with this key for this entry";
  }
  return "unknown";
}

}  // namespace sealing
