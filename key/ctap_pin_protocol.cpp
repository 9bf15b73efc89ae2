#include "key/ctap_pin_protocol.h"

#include <cstring>

#include "common/secure_wipe.h"
#include "crypto/aes256.h"
#include "crypto/hmac_sha256.h"
#include "crypto/sha256.h"
#include "key/random.h"

namespace ctap {
namespace {

constexpr size_t kIvBytes = kAesBlockBytes;
constexpr char kHmacKeyInfo[] = "CTAP2 HMAC key";
constexpr char kAesKeyInfo[] = "CTAP2 AES key";
constexpr int kScalarAttempts = 8;

size_t TagLength(PinUvProtocol protocol) { return protocol == PinUvProtocol::kOne ? 16 : 32; }

bool KnownProtocol(PinUvProtocol protocol) {
  return protocol == PinUvProtocol::kOne || protocol == PinUvProtocol::kTwo;
}

}  // namespace

PinUvSharedSecret::~PinUvSharedSecret() {
  SecureWipe(hmacKey_, sizeof(hmacKey_));
  SecureWipe(aesKey_, sizeof(aesKey_));
}

bool PinUvSharedSecret::Derive(PinUvProtocol protocol, const uint8_t z[kP256FieldBytes]) {
  SecureWipe(hmacKey_, sizeof(hmacKey_));
  SecureWipe(aesKey_, sizeof(aesKey_));
  ready_ = false;
  if (protocol != PinUvProtocol::kOne && protocol != PinUvProtocol::kTwo) return false;
  protocol_ = protocol;
  if (protocol == PinUvProtocol::kOne) {
    Sha256Hash(z, int32_t(kP256FieldBytes), hmacKey_);
    std::memcpy(aesKey_, hmacKey_, sizeof(aesKey_));
  } else {
    static const uint8_t kZeroSalt[32] = {};
    HkdfSha256(kZeroSalt, sizeof(kZeroSalt), z, kP256FieldBytes,
               reinterpret_cast<const uint8_t*>(kHmacKeyInfo), sizeof(kHmacKeyInfo) - 1, hmacKey_,
               sizeof(hmacKey_));
    HkdfSha256(kZeroSalt, sizeof(kZeroSalt), z, kP256FieldBytes,
               reinterpret_cast<const uint8_t*>(kAesKeyInfo), sizeof(kAesKeyInfo) - 1, aesKey_,
               sizeof(aesKey_));
  }
  ready_ = true;
  return true;
}

bool PinUvSharedSecret::Encrypt(const uint8_t* plaintext, size_t length, const uint8_t iv[16],
                                SecretBytes* out) const {
  out->Clear();
  if (!ready_ || length % kAesBlockBytes != 0) return false;
  if (protocol_ == PinUvProtocol::kOne) {
    static const uint8_t kZeroIv[kIvBytes] = {};
    out->Reset(length);
    if (!Aes256CbcEncrypt(aesKey_, kZeroIv, plaintext, length, out->data())) {
      out->Clear();
      return false;
    }
    return true;
  }
  out->Reset(kIvBytes + length);
  std::memcpy(out->data(), iv, kIvBytes);
  if (!Aes256CbcEncrypt(aesKey_, iv, plaintext, length, out->data() + kIvBytes)) {
    out->Clear();
    return false;
  }
  return true;
}

bool PinUvSharedSecret::Encrypt(const uint8_t* plaintext, size_t length, SecretBytes* out) const {
  uint8_t iv[kIvBytes] = {};
  if (protocol_ == PinUvProtocol::kTwo && !FillRandom(iv, sizeof(iv))) {
    out->Clear();
    return false;
  }
  return Encrypt(plaintext, length, iv, out);
}

bool PinUvSharedSecret::Decrypt(const uint8_t* ciphertext, size_t length, SecretBytes* out) const {
  out->Clear();
  if (!ready_ || length % kAesBlockBytes != 0) return false;
  if (protocol_ == PinUvProtocol::kOne) {
    static const uint8_t kZeroIv[kIvBytes] = {};
    out->Reset(length);
    if (!Aes256CbcDecrypt(aesKey_, kZeroIv, ciphertext, length, out->data())) {
      out->Clear();
      return false;
    }
    return true;
  }
  if (length < kIvBytes) return false;
  out->Reset(length - kIvBytes);
  if (!Aes256CbcDecrypt(aesKey_, ciphertext, ciphertext + kIvBytes, length - kIvBytes, out->data())) {
    out->Clear();
    return false;
  }
  return true;
}

std::vector<uint8_t> PinUvSharedSecret::Authenticate(const uint8_t* message, size_t length) const {
  if (!ready_) return {};
  return ctap::Authenticate(protocol_, hmacKey_, sizeof(hmacKey_), message, length);
}

bool PinUvSharedSecret::Verify(const uint8_t* message, size_t length, const uint8_t* tag,
                               size_t tagLength) const {
  return ready_ && VerifyAuthentication(protocol_, hmacKey_, sizeof(hmacKey_), message, length, tag, tagLength);
}

std::vector<uint8_t> Authenticate(PinUvProtocol protocol, const uint8_t* key, size_t keyLength,
                                  const uint8_t* message, size_t length) {
  uint8_t tag[kHmacSha256Size];
  HmacSha256Compute(key, keyLength, message, length, tag);
  std::vector<uint8_t> result(tag, tag + TagLength(protocol));
  SecureWipe(tag, sizeof(tag));
  return result;
}

bool VerifyAuthentication(PinUvProtocol protocol, const uint8_t* key, size_t keyLength,
                          const uint8_t* message, size_t length, const uint8_t* tag, size_t tagLength) {
  if (tagLength != TagLength(protocol)) return false;
  uint8_t expected[kHmacSha256Size];
  HmacSha256Compute(key, keyLength, message, length, expected);
  const bool same = HmacSha256TagEquals(expected, tag, tagLength);
  SecureWipe(expected, sizeof(expected));
  return same;
}

bool Encapsulate(PinUvProtocol protocol, const CoseAgreementKey& keyAgreement,
                 const uint8_t scalarRandom[kP256FieldBytes], CoseAgreementKey* platformKey,
                 PinUvSharedSecret* secret) {
  P256EcdhKeyPair pair;
  if (!pair.Generate(scalarRandom)) return false;
  uint8_t z[kP256FieldBytes];
  if (!pair.SharedSecret(keyAgreement.point, z)) return false;
  const bool derived = secret->Derive(protocol, z);
  SecureWipe(z, sizeof(z));
  if (!derived) return false;
  platformKey->point = pair.publicKey();
  return true;
}

bool Encapsulate(PinUvProtocol protocol, const CoseAgreementKey& keyAgreement,
                 CoseAgreementKey* platformKey, PinUvSharedSecret* secret) {
  // A peer point off the curve or an unknown protocol fails every attempt;
  // check them once first.
  if (!KnownProtocol(protocol) || !P256IsOnCurve(keyAgreement.point)) return false;
  uint8_t scalar[kP256FieldBytes];
  bool done = false;
  for (int attempt = 0; attempt < kScalarAttempts && !done; ++attempt) {
    if (!FillRandom(scalar, sizeof(scalar))) break;
    done = Encapsulate(protocol, keyAgreement, scalar, platformKey, secret);
  }
  SecureWipe(scalar, sizeof(scalar));
  return done;
}

bool Decapsulate(PinUvProtocol protocol, const P256EcdhKeyPair& ownKey, const CoseAgreementKey& peerKey,
                 PinUvSharedSecret* secret) {
  uint8_t z[kP256FieldBytes];
  if (!ownKey.SharedSecret(peerKey.point, z)) return false;
  const bool derived = secret->Derive(protocol, z);
  SecureWipe(z, sizeof(z));
  return derived;
}

bool MakeHmacSecretInput(PinUvProtocol protocol, const CoseAgreementKey& keyAgreement,
                         const uint8_t salt[kHmacSecretSaltBytes],
                         const uint8_t scalarRandom[kP256FieldBytes], const uint8_t iv[16],
                         HmacSecretInput* input, PinUvSharedSecret* secret) {
  if (!Encapsulate(protocol, keyAgreement, scalarRandom, &input->keyAgreement, secret)) return false;
  SecretBytes saltEnc;
  if (!secret->Encrypt(salt, kHmacSecretSaltBytes, iv, &saltEnc)) return false;
  // The encrypted salt is no secret: it travels to the key as it is.
  input->saltEnc.assign(saltEnc.data(), saltEnc.data() + saltEnc.size());
  input->saltAuth = secret->Authenticate(input->saltEnc.data(), input->saltEnc.size());
  input->protocol = protocol;
  return true;
}

bool MakeHmacSecretInput(PinUvProtocol protocol, const CoseAgreementKey& keyAgreement,
                         const uint8_t salt[kHmacSecretSaltBytes], HmacSecretInput* input,
                         PinUvSharedSecret* secret) {
  if (!KnownProtocol(protocol) || !P256IsOnCurve(keyAgreement.point)) return false;
  uint8_t scalar[kP256FieldBytes];
  uint8_t iv[kIvBytes];
  bool done = false;
  for (int attempt = 0; attempt < kScalarAttempts && !done; ++attempt) {
    if (!FillRandom(scalar, sizeof(scalar)) || !FillRandom(iv, sizeof(iv))) break;
    done = MakeHmacSecretInput(protocol, keyAgreement, salt, scalar, iv, input, secret);
  }
  SecureWipe(scalar, sizeof(scalar));
  return done;
}

bool OpenHmacSecretOutput(const PinUvSharedSecret& secret, const uint8_t* output, size_t length,
                          uint8_t hmacSecret[kHmacSecretOutputBytes]) {
  const size_t expected =
      kHmacSecretOutputBytes + (secret.protocol() == PinUvProtocol::kTwo ? kIvBytes : 0);
  std::memset(hmacSecret, 0, kHmacSecretOutputBytes);
  if (!secret.ready() || output == nullptr || length != expected) return false;
  SecretBytes plain;
  if (!secret.Decrypt(output, length, &plain) || plain.size() != kHmacSecretOutputBytes) return false;
  std::memcpy(hmacSecret, plain.data(), kHmacSecretOutputBytes);
  return true;
}

}  // namespace ctap
