// Compares our point validation and ECDSA verification with OpenSSL's on
// fuzzer-chosen inputs. Input layout (missing bytes read as zero):
//   byte 0      mode: 0 = raw key, digest and signature as given;
//               1 = key d*G, digest and signature as given;
//               2 = key d*G and a signature made with nonce k, then changed
//                   as the flags in byte 1 say
//   byte 1      flags for mode 2: bit 0 flip bit (byte 2) of r, bit 1 of s,
//               bit 2 of the digest, bit 3 add n to s, bit 4 use the digest + n
//   bytes 3..   five 32-byte values: x or d, y or k, e, r, s
// The results must agree except where our rules deliberately differ: s is
// used modulo n (OpenSSL wants s < n), and keys with x = 0 are rejected.
#define OPENSSL_SUPPRESS_DEPRECATED 1

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/obj_mac.h>

#include "crypto/p256.h"

namespace {

struct Curve {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  BIGNUM* n = BN_new();
  BN_CTX* ctx = BN_CTX_new();
  Curve() { EC_GROUP_get_order(group, n, ctx); }
};

Curve& Shared() {
  static Curve curve;
  return curve;
}

void ToBytes(const BIGNUM* value, uint8_t out[32]) { BN_bn2binpad(value, out, 32); }

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsZero(const uint8_t bytes[32]) {
  for (int i = 0; i < 32; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// value (32 bytes) >= n ? value - n : value; returns whether it subtracted.
bool ReduceOnceModN(uint8_t value[32]) {
  Curve& curve = Shared();
  BIGNUM* v = BN_bin2bn(value, 32, nullptr);
  bool reduced = false;
  if (BN_cmp(v, curve.n) >= 0) {
    BN_sub(v, v, curve.n);
    ToBytes(v, value);
    reduced = true;
  }
  BN_free(v);
  return reduced;
}

// value + n when it fits in 256 bits; returns false otherwise.
bool AddN(uint8_t value[32]) {
  Curve& curve = Shared();
  BIGNUM* v = BN_bin2bn(value, 32, nullptr);
  BN_add(v, v, curve.n);
  const bool fits = BN_num_bits(v) <= 256;
  if (fits) ToBytes(v, value);
  BN_free(v);
  return fits;
}

// OpenSSL: 1 when it accepts the key and the signature.
int TheirVerify(const uint8_t x[32], const uint8_t y[32], const uint8_t e[32], const uint8_t r[32],
                const uint8_t s[32], int* keyAccepted) {
  EC_KEY* key = EC_KEY_new_by_curve_name(NID_X9_62_prime256v1);
  BIGNUM* bx = BN_bin2bn(x, 32, nullptr);
  BIGNUM* by = BN_bin2bn(y, 32, nullptr);
  *keyAccepted = EC_KEY_set_public_key_affine_coordinates(key, bx, by) == 1;
  BN_free(bx);
  BN_free(by);
  int result = 0;
  if (*keyAccepted) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    ECDSA_SIG_set0(sig, BN_bin2bn(r, 32, nullptr), BN_bin2bn(s, 32, nullptr));
    result = ECDSA_do_verify(e, 32, sig, key) == 1;
    ECDSA_SIG_free(sig);
  }
  EC_KEY_free(key);
  return result;
}

// Public key d*G (d reduced mod n, 0 taken as 1).
void PublicKeyOf(const uint8_t dBytes[32], uint8_t x[32], uint8_t y[32], BIGNUM* d) {
  Curve& curve = Shared();
  BN_bin2bn(dBytes, 32, d);
  BN_mod(d, d, curve.n, curve.ctx);
  if (BN_is_zero(d)) BN_one(d);
  EC_POINT* q = EC_POINT_new(curve.group);
  EC_POINT_mul(curve.group, q, d, nullptr, nullptr, curve.ctx);
  BIGNUM* bx = BN_new();
  BIGNUM* by = BN_new();
  EC_POINT_get_affine_coordinates(curve.group, q, bx, by, curve.ctx);
  ToBytes(bx, x);
  ToBytes(by, y);
  BN_free(bx);
  BN_free(by);
  EC_POINT_free(q);
}

// r = x(kG) mod n, s = k^-1 (e + r d) mod n; false when r or s is 0.
bool Sign(const BIGNUM* d, const uint8_t kBytes[32], const uint8_t e[32], uint8_t r[32], uint8_t s[32]) {
  Curve& curve = Shared();
  BIGNUM* k = BN_bin2bn(kBytes, 32, nullptr);
  BN_mod(k, k, curve.n, curve.ctx);
  bool ok = !BN_is_zero(k);
  EC_POINT* point = EC_POINT_new(curve.group);
  BIGNUM* br = BN_new();
  BIGNUM* bs = BN_new();
  BIGNUM* be = BN_bin2bn(e, 32, nullptr);
  if (ok) {
    EC_POINT_mul(curve.group, point, k, nullptr, nullptr, curve.ctx);
    EC_POINT_get_affine_coordinates(curve.group, point, br, nullptr, curve.ctx);
    BN_mod(br, br, curve.n, curve.ctx);
    BN_mod_mul(bs, br, d, curve.n, curve.ctx);
    BN_mod_add(bs, bs, be, curve.n, curve.ctx);
    BN_mod_inverse(k, k, curve.n, curve.ctx);
    BN_mod_mul(bs, bs, k, curve.n, curve.ctx);
    ok = !BN_is_zero(br) && !BN_is_zero(bs);
    ToBytes(br, r);
    ToBytes(bs, s);
  }
  BN_free(k);
  BN_free(br);
  BN_free(bs);
  BN_free(be);
  EC_POINT_free(point);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t input[3 + 5 * 32] = {0};
  std::memcpy(input, data, size < sizeof(input) ? size : sizeof(input));
  const int mode = input[0] % 3;
  const uint8_t flags = input[1];
  const int bit = input[2];
  uint8_t x[32], y[32], e[32], r[32], s[32];
  std::memcpy(x, input + 3, 32);
  std::memcpy(y, input + 35, 32);
  std::memcpy(e, input + 67, 32);
  std::memcpy(r, input + 99, 32);
  std::memcpy(s, input + 131, 32);

  bool signedHere = false;
  if (mode != 0) {
    BIGNUM* d = BN_new();
    uint8_t k[32];
    std::memcpy(k, y, 32);
    PublicKeyOf(x, x, y, d);
    if (mode == 2) {
      if (flags & 16) AddN(e);
      signedHere = Sign(d, k, e, r, s);
      if (flags & 1) r[31 - bit / 8] ^= uint8_t(1u << (bit % 8));
      if (flags & 2) s[31 - bit / 8] ^= uint8_t(1u << (bit % 8));
      if (flags & 4) e[31 - bit / 8] ^= uint8_t(1u << (bit % 8));
      if (flags & 8) AddN(s);
    }
    BN_free(d);
  }

  const P256Int px = BytesToP256Int(x), py = BytesToP256Int(y);
  const int valid = P256IsValidPoint(px, py);
  // Verification itself must cope with any point, valid or not.
  const int raw = P256EcdsaVerify(px, py, BytesToP256Int(e), BytesToP256Int(r), BytesToP256Int(s));
  const int ours = valid ? raw : 0;

  // OpenSSL sees s reduced mod n, as our rule uses it.
  uint8_t sReduced[32];
  std::memcpy(sReduced, s, 32);
  ReduceOnceModN(sReduced);
  int keyAccepted = 0;
  const int theirs = TheirVerify(x, y, e, r, sReduced, &keyAccepted);

  if (IsZero(x)) {
    Check(valid == 0);  // our rule; OpenSSL may accept (0, sqrt(b))
    return 0;
  }
  Check(valid == keyAccepted);
  Check(ours == theirs);
  if (signedHere && (flags & 7) == 0) Check(ours == 1);
  return 0;
}
