// The two PIN/UV auth protocols a CTAP2 security key offers, and the
// platform's steps of the hmac-secret extension built on them. Pure
// functions: no device, no CBOR; the random bytes come from the caller or,
// in the convenience functions, from FillRandom.
//
// Both protocols start from a key agreement: Z is the x-coordinate of the
// P-256 Diffie-Hellman result between a fresh platform key pair and the key's
// agreement key (authenticatorClientPIN getKeyAgreement).
//   Protocol 1: one 32-byte key = SHA-256(Z) for both jobs;
//     encrypt = AES-256-CBC with a zero IV (no padding);
//     authenticate = the first 16 bytes of HMAC-SHA-256.
//   Protocol 2: HKDF-SHA-256 over Z with a salt of 32 zero bytes: info
//     "CTAP2 HMAC key" gives the HMAC key, "CTAP2 AES key" the AES key;
//     encrypt = a random 16-byte IV followed by the AES-256-CBC ciphertext;
//     authenticate = the full 32-byte HMAC-SHA-256.
// Every buffer here that held a key or a secret is wiped when it goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "crypto/p256_ecdh.h"
#include "crypto/secret_bytes.h"

namespace ctap {

enum class PinUvProtocol : uint8_t { kOne = 1, kTwo = 2 };

// A COSE_Key for P-256 key agreement as CTAP carries it: kty 2 (EC2),
// crv 1 (P-256), alg -25 (ECDH-ES+HKDF-256; the value CTAP sends whatever
// the protocol), x and y as 32 bytes each.
constexpr int kCoseKeyTypeEc2 = 2;
constexpr int kCoseCurveP256 = 1;
constexpr int kCoseAlgorithmEcdhEsHkdf256 = -25;

struct CoseAgreementKey {
  P256PublicKey point;  // x, y as the COSE key's -2 and -3
};

// The keys one exchange shares with the security key. Protocol 1 uses the
// same 32 bytes for both; protocol 2 two different ones.
class PinUvSharedSecret {
 public:
  PinUvSharedSecret() = default;
  ~PinUvSharedSecret();
  PinUvSharedSecret(const PinUvSharedSecret&) = delete;
  PinUvSharedSecret& operator=(const PinUvSharedSecret&) = delete;

  // Derives both keys from Z (32 bytes) for `protocol`. False, leaving the
  // secret underived, for a protocol number other than 1 and 2.
  bool Derive(PinUvProtocol protocol, const uint8_t z[kP256FieldBytes]);
  bool ready() const { return ready_; }
  PinUvProtocol protocol() const { return protocol_; }
  const uint8_t* hmacKey() const { return hmacKey_; }
  const uint8_t* aesKey() const { return aesKey_; }

  // encrypt(plaintext): `plaintext` must be a whole number of 16-byte blocks.
  // Protocol 2 puts `iv` (16 random bytes) in front; protocol 1 ignores it.
  // False on a bad length, an underived secret or a cipher failure.
  bool Encrypt(const uint8_t* plaintext, size_t length, const uint8_t iv[16], SecretBytes* out) const;
  // As Encrypt, with protocol 2's IV drawn from FillRandom.
  bool Encrypt(const uint8_t* plaintext, size_t length, SecretBytes* out) const;
  // decrypt(ciphertext): protocol 1 takes whole 16-byte blocks; protocol 2
  // the 16-byte IV followed by whole blocks (an IV alone decrypts to
  // nothing). False on any other length.
  bool Decrypt(const uint8_t* ciphertext, size_t length, SecretBytes* out) const;
  // authenticate(message) with the exchange's HMAC key: 16 bytes with
  // protocol 1, 32 with protocol 2; empty when the secret is not derived.
  std::vector<uint8_t> Authenticate(const uint8_t* message, size_t length) const;
  // Checks a received authenticate() value in constant time; its length must
  // be exactly the protocol's.
  bool Verify(const uint8_t* message, size_t length, const uint8_t* tag, size_t tagLength) const;

 private:
  PinUvProtocol protocol_ = PinUvProtocol::kOne;
  uint8_t hmacKey_[32] = {};
  uint8_t aesKey_[32] = {};
  bool ready_ = false;
};

// authenticate(key, message) with any key, for the PIN/UV auth token:
// pinUvAuthParam = Authenticate(protocol, token, clientDataHash). 16 bytes
// with protocol 1, 32 with protocol 2.
std::vector<uint8_t> Authenticate(PinUvProtocol protocol, const uint8_t* key, size_t keyLength,
                                  const uint8_t* message, size_t length);
// Checks such a value in constant time (the key's side); its length must be
// exactly the protocol's.
bool VerifyAuthentication(PinUvProtocol protocol, const uint8_t* key, size_t keyLength,
                          const uint8_t* message, size_t length, const uint8_t* tag, size_t tagLength);

// The platform's half of a key agreement: from 32 random bytes (a fresh
// private scalar) and the key's agreement key, the platform's own COSE key
// to send and the shared secret. False when the random bytes are not a valid
// scalar (draw again) or the key's point is not on the curve.
bool Encapsulate(PinUvProtocol protocol, const CoseAgreementKey& keyAgreement,
                 const uint8_t scalarRandom[kP256FieldBytes], CoseAgreementKey* platformKey,
                 PinUvSharedSecret* secret);
// The same with a fresh key pair from FillRandom.
bool Encapsulate(PinUvProtocol protocol, const CoseAgreementKey& keyAgreement,
                 CoseAgreementKey* platformKey, PinUvSharedSecret* secret);

// The security key's half (used by the software key and the tests): the same
// secret from its own key pair and the platform's COSE key.
bool Decapsulate(PinUvProtocol protocol, const P256EcdhKeyPair& ownKey, const CoseAgreementKey& peerKey,
                 PinUvSharedSecret* secret);

constexpr size_t kHmacSecretSaltBytes = 32;
constexpr size_t kHmacSecretOutputBytes = 32;

// The hmac-secret extension's input of a GetAssertion, as plain values:
// {1: keyAgreement, 2: saltEnc, 3: saltAuth, 4: pinUvAuthProtocol}. The
// protocol number is sent only for protocol 2.
struct HmacSecretInput {
  CoseAgreementKey keyAgreement;   // the platform's key (alg -25)
  std::vector<uint8_t> saltEnc;    // encrypt(salt): 32 bytes (p1) or 48 (p2)
  std::vector<uint8_t> saltAuth;   // authenticate(saltEnc): 16 (p1) or 32 (p2)
  PinUvProtocol protocol = PinUvProtocol::kOne;
  bool sendProtocol() const { return protocol == PinUvProtocol::kTwo; }
};

// Builds the input for one 32-byte salt against the key's agreement key.
// `secret` keeps the exchange's keys for opening the output. The random
// bytes (scalar, and the IV for protocol 2) come from the caller.
bool MakeHmacSecretInput(PinUvProtocol protocol, const CoseAgreementKey& keyAgreement,
                         const uint8_t salt[kHmacSecretSaltBytes],
                         const uint8_t scalarRandom[kP256FieldBytes], const uint8_t iv[16],
                         HmacSecretInput* input, PinUvSharedSecret* secret);
// The same with every random byte from FillRandom.
bool MakeHmacSecretInput(PinUvProtocol protocol, const CoseAgreementKey& keyAgreement,
                         const uint8_t salt[kHmacSecretSaltBytes], HmacSecretInput* input,
                         PinUvSharedSecret* secret);

// Decrypts the extension's output (32 bytes with protocol 1, 48 with
// protocol 2) to the 32-byte secret. False on any other length.
bool OpenHmacSecretOutput(const PinUvSharedSecret& secret, const uint8_t* output, size_t length,
                          uint8_t hmacSecret[kHmacSecretOutputBytes]);

}  // namespace ctap
