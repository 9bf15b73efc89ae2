// OpenSSL's libcrypto as the independent reference in differential tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace oracle {

// A fresh random P-256 key pair that signs 32-byte digests.
class Signer {
 public:
  Signer();
  ~Signer();
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  const uint8_t* x() const { return x_; }
  const uint8_t* y() const { return y_; }
  // Signs `digest`; r and s as 32 big-endian bytes each, and the DER form.
  void Sign(const uint8_t digest[32], uint8_t r[32], uint8_t s[32], std::vector<uint8_t>* der) const;

 private:
  void* key_;
  uint8_t x_[32];
  uint8_t y_[32];
};

// 1 when OpenSSL accepts (x, y) as a P-256 public key, else 0.
int AcceptsKey(const uint8_t x[32], const uint8_t y[32]);

// OpenSSL's ECDSA verification of (r, s) over `digest` with key (x, y): 1 when
// it accepts, 0 when it rejects the key or the signature.
int Verify(const uint8_t x[32], const uint8_t y[32], const uint8_t digest[32], const uint8_t r[32],
           const uint8_t s[32]);

// The same with a DER-encoded signature (OpenSSL's own decoding rules).
int VerifyDer(const uint8_t x[32], const uint8_t y[32], const uint8_t digest[32], const uint8_t* der,
              size_t derLength);

void Sha256(const uint8_t* data, size_t length, uint8_t out[32]);
void Sha1(const uint8_t* data, size_t length, uint8_t out[20]);

}  // namespace oracle
