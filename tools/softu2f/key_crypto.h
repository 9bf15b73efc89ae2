// The key's secrets and signatures, all made with OpenSSL's libcrypto.
//
// KeyVault turns (key-internal secret, random nonce, application parameter)
// into a P-256 key pair, so a key handle needs to carry only the nonce and a
// MAC binding it to the application; nothing else is stored. A handle from
// another key, or presented with another application parameter, fails the
// MAC and is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace softu2f {

using Bytes = std::vector<uint8_t>;

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Fills `out` with `n` bytes from OpenSSL's generator; aborts the process if
// the generator fails (a key without randomness must not go on).
void RandomBytes(uint8_t* out, size_t n);

// ECDSA P-256 over SHA-256 of `message`; returns the DER signature.
// Aborts on an OpenSSL failure (the inputs are always well formed here).
Bytes SignSha256(EVP_PKEY* key, const Bytes& message);

// The uncompressed public point (0x04, X, Y) of a P-256 key.
std::array<uint8_t, 65> PublicPoint(EVP_PKEY* key);

class KeyVault {
 public:
  KeyVault();  // makes a fresh 32-byte device secret
  ~KeyVault();
  KeyVault(const KeyVault&) = delete;
  KeyVault& operator=(const KeyVault&) = delete;

  // New key pair for `application` (32 bytes). Sets `handle` to the 64-byte
  // key handle and returns the private key.
  Pkey NewKey(const uint8_t* application, Bytes* handle) const;

  // The private key behind `handle` for `application`, or null when the
  // handle was not made by this vault for this application.
  Pkey OpenHandle(const uint8_t* handle, size_t handleLength,
                  const uint8_t* application) const;

 private:
  // Derives the scalar for (nonce, application); null when the HMAC output
  // is not a valid P-256 scalar (probability about 2^-32).
  Pkey DeriveKey(const uint8_t* nonce, const uint8_t* application) const;
  void Mac(uint8_t label, const uint8_t* nonce, const uint8_t* application,
           uint8_t out[32]) const;

  uint8_t secret_[32];
};

// A self-signed P-256 attestation certificate made at start-up.
class Attestation {
 public:
  Attestation();
  const Bytes& CertificateDer() const { return certificate_; }
  EVP_PKEY* Key() const { return key_.get(); }

 private:
  Pkey key_;
  Bytes certificate_;
};

}  // namespace softu2f
