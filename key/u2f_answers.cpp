#include "key/u2f_answers.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "crypto/der_signature.h"
#include "crypto/p256.h"
#include "crypto/p256_int.h"
#include "crypto/sha256.h"
#include "key/registration_record.h"

const char kP256SpkiPrefixHex[] = "3059301306072A8648CE3D020106082A8648CE3D030107034200";

namespace {

// kP256SpkiPrefixHex as bytes.
constexpr uint8_t kP256SpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                       0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                       0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

constexpr size_t kMinCertificateSize = 65;
constexpr size_t kMaxDerSignatureSize = 72;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// True when the DER signature `der` verifies `digest` under the point given
// by the 65-byte uncompressed key `publicKey` (its first byte is not looked
// at), and the point lies on the curve.
bool SignatureVerifies(const uint8_t* publicKey, const uint8_t* digest, const uint8_t* der,
                       size_t derLength) {
  if (derLength > kMaxDerSignatureSize + 8) return false;  // far beyond any P-256 signature
  P256Int r;
  P256Int s;
  if (DecodeDerSignature(der, static_cast<int32_t>(derLength), &r, &s) != 1) return false;
  const P256Int x = BytesToP256Int(publicKey + 1);
  const P256Int y = BytesToP256Int(publicKey + 33);
  if (P256IsValidPoint(x, y) != 1) return false;
  const P256Int e = BytesToP256Int(digest);
  return P256EcdsaVerify(x, y, e, r, s) == 1;
}

}  // namespace

std::vector<uint8_t> HexToBytes(const std::string& hex) {
  std::vector<uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>((HexValue(hex[i]) << 4) | HexValue(hex[i + 1])));
  return bytes;
}

bool VerifyRegistrationAnswer(const uint8_t* answer, size_t length, const uint8_t challenge[32],
                              const uint8_t applicationParameter[32]) noexcept {
  if (answer == nullptr || length < kRegistrationHandleOffset || length > kRegistrationDataSize)
    return false;
  if (answer[0] != 0x05 || answer[1] != 0x04) return false;

  const size_t handleLength = answer[kRegistrationHandleLengthOffset];
  if (handleLength < kMinKeyHandleLength) return false;
  const uint8_t* handle = answer + kRegistrationHandleOffset;

  // Every piece must lie inside what the key actually sent (and so inside
  // the 2315-byte area).
  const size_t certificateOffset = kRegistrationHandleOffset + handleLength;
  if (length < certificateOffset + 4) return false;
  const uint8_t* certificate = answer + certificateOffset;
  if (certificate[0] != 0x30 || certificate[1] != 0x82) return false;
  const size_t certificateSize = ((static_cast<size_t>(certificate[2]) << 8) | certificate[3]) + 4;
  if (certificateSize < kMinCertificateSize || certificateSize > length - certificateOffset)
    return false;

  const uint8_t* certificateEnd = certificate + certificateSize;
  const uint8_t* found = std::search(certificate, certificateEnd, std::begin(kP256SpkiPrefix),
                                     std::end(kP256SpkiPrefix));
  if (found == certificateEnd) return false;
  const uint8_t* attestationKey = found + sizeof(kP256SpkiPrefix);
  if (static_cast<size_t>(certificateEnd - attestationKey) < kPublicKeySize) return false;

  const size_t signatureOffset = certificateOffset + certificateSize;
  if (length < signatureOffset + 2) return false;
  const uint8_t* signature = answer + signatureOffset;
  if (signature[0] != 0x30) return false;
  const size_t signatureSize = static_cast<size_t>(signature[1]) + 2;
  if (signatureSize > length - signatureOffset) return false;

  Sha256 context;
  Sha256Init(&context);
  const uint8_t reserved = 0x00;
  Sha256Update(&context, &reserved, 1);
  Sha256Update(&context, applicationParameter, static_cast<int32_t>(kParameterSize));
  Sha256Update(&context, challenge, static_cast<int32_t>(kParameterSize));
  Sha256Update(&context, handle, static_cast<int32_t>(handleLength));
  Sha256Update(&context, answer + kRegistrationUserKeyOffset, static_cast<int32_t>(kPublicKeySize));
  const uint8_t* digest = Sha256Final(&context);
  return SignatureVerifies(attestationKey, digest, signature, signatureSize);
}

bool VerifyAuthenticationAnswer(const uint8_t* answer, size_t length, const uint8_t challenge[32],
                                const uint8_t applicationParameter[32],
                                const uint8_t userPublicKey[65], uint32_t* counter) noexcept {
  *counter = 0;
  if (answer == nullptr || length < 1 || length > kAuthenticationAnswerSize) return false;
  if (answer[0] != 0x01) return false;
  if (length < 5 + 8) return false;  // presence, counter and the shortest DER signature

  Sha256 context;
  Sha256Init(&context);
  Sha256Update(&context, applicationParameter, static_cast<int32_t>(kParameterSize));
  Sha256Update(&context, answer, 5);  // presence and counter as received
  Sha256Update(&context, challenge, static_cast<int32_t>(kParameterSize));
  const uint8_t* digest = Sha256Final(&context);
  if (!SignatureVerifies(userPublicKey, digest, answer + 5, length - 5)) return false;
  *counter = (static_cast<uint32_t>(answer[1]) << 24) | (static_cast<uint32_t>(answer[2]) << 16) |
             (static_cast<uint32_t>(answer[3]) << 8) | static_cast<uint32_t>(answer[4]);
  return true;
}
