// The key's side of the PIN/UV authentication protocols 1 and 2, made with
// OpenSSL's libcrypto: its key-agreement key, the shared secret with a
// host's key, and encrypt / decrypt / authenticate under that secret.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "tools/softu2f/key_crypto.h"

namespace softu2f {

// A secret shared with one host for one exchange. Protocol 1: 32 bytes
// (SHA-256 of Z), used for both HMAC and AES. Protocol 2: the HMAC key,
// then the AES key (HKDF-SHA-256 of Z).
struct SharedSecret {
  int protocol = 1;
  Bytes hmacKey;
  Bytes aesKey;
  ~SharedSecret();
};

class KeyAgreement {
 public:
  KeyAgreement() { Regenerate(); }
  void Regenerate();
  // X and Y of the key-agreement public key.
  const std::array<uint8_t, 65>& Point() const { return point_; }
  // The shared secret with the host key (x, y); nullopt when the point is not
  // on the curve.
  std::optional<SharedSecret> Agree(int protocol, const uint8_t x[32], const uint8_t y[32]) const;

 private:
  Pkey key_;
  std::array<uint8_t, 65> point_{};
};

// AES-256-CBC without padding: protocol 1 with a zero IV, protocol 2 with a
// random IV sent in front. Decrypt returns nullopt for a length that is not
// a whole number of blocks (or lacks the IV).
Bytes PinEncrypt(const SharedSecret& secret, const Bytes& plaintext);
std::optional<Bytes> PinDecrypt(const SharedSecret& secret, const Bytes& ciphertext);
// HMAC-SHA-256: its first 16 bytes with protocol 1, all 32 with protocol 2.
Bytes PinAuthenticate(const SharedSecret& secret, const Bytes& message);
Bytes PinAuthenticateWithKey(int protocol, const Bytes& key, const Bytes& message);
Bytes HmacSha256(const Bytes& key, const Bytes& message);
Bytes Sha256(const Bytes& message);

}  // namespace softu2f
