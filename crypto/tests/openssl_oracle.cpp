// The EC_KEY interface is the shortest road to raw ECDSA in libcrypto; it is
// deprecated in OpenSSL 3 but fine for a test oracle.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include "crypto/tests/openssl_oracle.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace oracle {
namespace {

void WriteBn(const BIGNUM* value, uint8_t out[32]) {
  if (BN_bn2binpad(value, out, 32) != 32) throw std::runtime_error("BN_bn2binpad");
}

// A key holding (x, y), or null when OpenSSL rejects the point.
EC_KEY* PublicKey(const uint8_t x[32], const uint8_t y[32]) {
  EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  BIGNUM* bx = BN_bin2bn(x, 32, nullptr);
  BIGNUM* by = BN_bin2bn(y, 32, nullptr);
  const int ok = EC_KEY_set_public_key_affine_coordinates(key, bx, by);
  BN_free(bx);
  BN_free(by);
  if (ok != 1) {
    EC_KEY_free(key);
    return nullptr;
  }
  return key;
}

}  // namespace

Signer::Signer() {
  EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  if (key == nullptr || EC_KEY_generate_key(key) != 1) throw std::runtime_error("EC_KEY_generate_key");
  key_ = key;
  BIGNUM* bx = BN_new();
  BIGNUM* by = BN_new();
  EC_POINT_get_affine_coordinates(EC_KEY_get0_group(key), EC_KEY_get0_public_key(key), bx, by, nullptr);
  WriteBn(bx, x_);
  WriteBn(by, y_);
  BN_free(bx);
  BN_free(by);
}

Signer::~Signer() { EC_KEY_free(static_cast<EC_KEY*>(key_)); }

void Signer::Sign(const uint8_t digest[32], uint8_t r[32], uint8_t s[32], std::vector<uint8_t>* der) const {
  ECDSA_SIG* sig = ECDSA_do_sign(digest, 32, static_cast<EC_KEY*>(key_));
  if (sig == nullptr) throw std::runtime_error("ECDSA_do_sign");
  WriteBn(ECDSA_SIG_get0_r(sig), r);
  WriteBn(ECDSA_SIG_get0_s(sig), s);
  if (der != nullptr) {
    unsigned char* encoded = nullptr;
    const int length = i2d_ECDSA_SIG(sig, &encoded);
    der->assign(encoded, encoded + length);
    OPENSSL_free(encoded);
  }
  ECDSA_SIG_free(sig);
}

int AcceptsKey(const uint8_t x[32], const uint8_t y[32]) {
  EC_KEY* key = PublicKey(x, y);
  EC_KEY_free(key);
  return key != nullptr ? 1 : 0;
}

int Verify(const uint8_t x[32], const uint8_t y[32], const uint8_t digest[32], const uint8_t r[32],
           const uint8_t s[32]) {
  EC_KEY* key = PublicKey(x, y);
  if (key == nullptr) return 0;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(r, 32, nullptr), BN_bin2bn(s, 32, nullptr));
  const int result = ECDSA_do_verify(digest, 32, sig, key);
  ECDSA_SIG_free(sig);
  EC_KEY_free(key);
  return result == 1 ? 1 : 0;
}

int VerifyDer(const uint8_t x[32], const uint8_t y[32], const uint8_t digest[32], const uint8_t* der,
              size_t derLength) {
  EC_KEY* key = PublicKey(x, y);
  if (key == nullptr) return 0;
  const int result = ECDSA_verify(0, digest, 32, der, static_cast<int>(derLength), key);
  EC_KEY_free(key);
  return result == 1 ? 1 : 0;
}

void Sha256(const uint8_t* data, size_t length, uint8_t out[32]) { ::SHA256(data, length, out); }
void Sha1(const uint8_t* data, size_t length, uint8_t out[20]) { ::SHA1(data, length, out); }

}  // namespace oracle
