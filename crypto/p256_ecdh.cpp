// Constant-time scalar multiplication on P-256 and the key agreement built on
// it. Points are projective (X : Y : Z) standing for (X/Z, Y/Z), with the
// identity (0 : 1 : 0); the addition is the complete formula for a = -3 of
// Renes, Costello and Batina (2016), which also doubles and handles the
// identity without a branch.
#include "crypto/p256_ecdh.h"

#include <cstring>

#include "common/secure_wipe.h"
#include "crypto/p256_field.h"
#include "crypto/p256_point.h"
#include "crypto/p256_scalar.h"

namespace keycrypto {
namespace {

struct ProjectivePoint {
  Fe x, y, z;
};

// Keeps the compiler from turning mask arithmetic back into branches.
inline uint64_t ValueBarrier(uint64_t value) {
#if defined(__GNUC__)
  __asm__("" : "+r"(value));
#endif
  return value;
}

// All ones when a == b, else 0, for a, b < 2^63.
inline uint64_t EqualMask(uint64_t a, uint64_t b) {
  return ValueBarrier(uint64_t(0) - (((a ^ b) - 1) >> 63));
}

// r = p + q for any two points, doubling and identity included (12M + 2 mul
// by b + 29 add/sub). r may alias p or q.
void ProjectiveAdd(ProjectivePoint* r, const ProjectivePoint& p, const ProjectivePoint& q) {
  Fe t0, t1, t2, t3, t4, x3, y3, z3;
  FeMul(&t0, p.x, q.x);
  FeMul(&t1, p.y, q.y);
  FeMul(&t2, p.z, q.z);
  FeAdd(&t3, p.x, p.y);
  FeAdd(&t4, q.x, q.y);
  FeMul(&t3, t3, t4);
  FeAdd(&t4, t0, t1);
  FeSub(&t3, t3, t4);
  FeAdd(&t4, p.y, p.z);
  FeAdd(&x3, q.y, q.z);
  FeMul(&t4, t4, x3);
  FeAdd(&x3, t1, t2);
  FeSub(&t4, t4, x3);
  FeAdd(&x3, p.x, p.z);
  FeAdd(&y3, q.x, q.z);
  FeMul(&x3, x3, y3);
  FeAdd(&y3, t0, t2);
  FeSub(&y3, x3, y3);
  FeMul(&z3, kFeB, t2);
  FeSub(&x3, y3, z3);
  FeAdd(&z3, x3, x3);
  FeAdd(&x3, x3, z3);
  FeSub(&z3, t1, x3);
  FeAdd(&x3, t1, x3);
  FeMul(&y3, kFeB, y3);
  FeAdd(&t1, t2, t2);
  FeAdd(&t2, t1, t2);
  FeSub(&y3, y3, t2);
  FeSub(&y3, y3, t0);
  FeAdd(&t1, y3, y3);
  FeAdd(&y3, t1, y3);
  FeAdd(&t1, t0, t0);
  FeAdd(&t0, t1, t0);
  FeSub(&t0, t0, t2);
  FeMul(&t1, t4, y3);
  FeMul(&t2, t0, y3);
  FeMul(&y3, x3, z3);
  FeAdd(&y3, y3, t2);
  FeMul(&x3, t3, x3);
  FeSub(&x3, x3, t1);
  FeMul(&z3, t4, z3);
  FeMul(&t1, t3, t0);
  FeAdd(&z3, z3, t1);
  r->x = x3;
  r->y = y3;
  r->z = z3;
}

constexpr int kWindowBits = 4;
constexpr int kTableSize = 1 << kWindowBits;

// r = table[index], reading every entry so the memory path does not depend
// on the index.
void SelectConstantTime(ProjectivePoint* r, const ProjectivePoint table[kTableSize], uint64_t index) {
  std::memset(r, 0, sizeof(*r));
  for (int i = 0; i < kTableSize; ++i) {
    const uint64_t mask = EqualMask(uint64_t(i), index);
    for (int limb = 0; limb < 4; ++limb) {
      r->x.v[limb] |= table[i].x.v[limb] & mask;
      r->y.v[limb] |= table[i].y.v[limb] & mask;
      r->z.v[limb] |= table[i].z.v[limb] & mask;
    }
  }
}

// r = k * p for a scalar k < 2^256 given as limbs, least significant first:
// 64 windows of 4 bits from the top, each four doublings and one addition of
// the selected multiple (0P .. 15P; 0P is the identity).
void ScalarMultiply(ProjectivePoint* r, const uint64_t k[4], const ProjectivePoint& p) {
  ProjectivePoint table[kTableSize];
  table[0].x = Fe{{0, 0, 0, 0}};
  table[0].y = kFeOne;
  table[0].z = Fe{{0, 0, 0, 0}};
  table[1] = p;
  for (int i = 2; i < kTableSize; ++i) ProjectiveAdd(&table[i], table[i - 1], p);
  ProjectivePoint acc = table[0];
  ProjectivePoint selected;
  for (int window = 256 / kWindowBits - 1; window >= 0; --window) {
    for (int d = 0; d < kWindowBits; ++d) ProjectiveAdd(&acc, acc, acc);
    const int bit = window * kWindowBits;
    const uint64_t digit = (k[bit / 64] >> (bit % 64)) & (kTableSize - 1);
    SelectConstantTime(&selected, table, digit);
    ProjectiveAdd(&acc, acc, selected);
  }
  *r = acc;
  SecureWipe(table, sizeof(table));
  SecureWipe(&selected, sizeof(selected));
  SecureWipe(&acc, sizeof(acc));
}

void BytesToLimbs(const uint8_t bytes[32], uint64_t out[4]) {
  for (int i = 0; i < 4; ++i) {
    uint64_t limb = 0;
    for (int j = 0; j < 8; ++j) limb = (limb << 8) | bytes[8 * (3 - i) + j];
    out[i] = limb;
  }
}

void LimbsToBytes(const uint64_t limbs[4], uint8_t out[32]) {
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 8; ++j) out[8 * (3 - i) + j] = uint8_t(limbs[i] >> (8 * (7 - j)));
  }
}

// All ones when 1 <= k < n, else 0, without a branch on k.
uint64_t ScalarInRangeMask(const uint64_t k[4]) {
  uint64_t unused;
  uint8_t borrow = SubBorrow(0, k[0], kN[0], &unused);
  borrow = SubBorrow(borrow, k[1], kN[1], &unused);
  borrow = SubBorrow(borrow, k[2], kN[2], &unused);
  borrow = SubBorrow(borrow, k[3], kN[3], &unused);
  const uint64_t below = uint64_t(0) - uint64_t(borrow);
  const uint64_t any = k[0] | k[1] | k[2] | k[3];
  const uint64_t nonZero = uint64_t(0) - ((any | (uint64_t(0) - any)) >> 63);
  return ValueBarrier(below & nonZero);
}

// Affine coordinates as big-endian bytes; false for the identity.
bool ToAffineBytes(const ProjectivePoint& p, uint8_t x[32], uint8_t y[32]) {
  if (FeIsZero(p.z)) return false;
  Fe zInverse, ax, ay, plain;
  FeInvert(&zInverse, p.z);
  FeMul(&ax, p.x, zInverse);
  FeMul(&ay, p.y, zInverse);
  FeFromMont(&plain, ax);
  LimbsToBytes(plain.v, x);
  if (y != nullptr) {
    FeFromMont(&plain, ay);
    LimbsToBytes(plain.v, y);
  }
  SecureWipe(&zInverse, sizeof(zInverse));
  SecureWipe(&ax, sizeof(ax));
  SecureWipe(&ay, sizeof(ay));
  SecureWipe(&plain, sizeof(plain));
  return true;
}

void FromAffineBytes(ProjectivePoint* r, const P256PublicKey& point) {
  Fe plain;
  BytesToLimbs(point.x, plain.v);
  FeToMont(&r->x, plain);
  BytesToLimbs(point.y, plain.v);
  FeToMont(&r->y, plain);
  r->z = kFeOne;
}

// out = k * base as affine bytes (y optional); false when k is out of range.
bool Multiply(const uint8_t scalar[32], const ProjectivePoint& base, uint8_t x[32], uint8_t y[32]) {
  uint64_t k[4];
  BytesToLimbs(scalar, k);
  const uint64_t valid = ScalarInRangeMask(k);
  ProjectivePoint product;
  ScalarMultiply(&product, k, base);
  SecureWipe(k, sizeof(k));
  const bool ok = valid != 0 && ToAffineBytes(product, x, y);
  SecureWipe(&product, sizeof(product));
  return ok;
}

}  // namespace
}  // namespace keycrypto

bool P256IsOnCurve(const P256PublicKey& point) {
  using namespace keycrypto;
  // The point is public. Unlike the signature check's key validation, x = 0
  // is allowed: (0, sqrt(b)) is a point of the curve like any other.
  Fe x, y;
  BytesToLimbs(point.x, x.v);
  BytesToLimbs(point.y, y.v);
  if (CompareLimbs(x.v, kP) >= 0 || CompareLimbs(y.v, kP) >= 0) return false;
  Fe mx, my, lhs, rhs, t;
  FeToMont(&mx, x);
  FeToMont(&my, y);
  FeSqr(&lhs, my);          // y^2
  FeSqr(&t, mx);
  FeMul(&rhs, t, mx);       // x^3
  FeMulSmall(&t, mx, 3);
  FeSub(&rhs, rhs, t);      // x^3 - 3x
  FeAdd(&rhs, rhs, kFeB);   // x^3 - 3x + b
  return FeEqual(lhs, rhs);
}

bool P256ParseUncompressedPoint(const uint8_t* data, size_t length, P256PublicKey* out) {
  if (data == nullptr || length != kP256UncompressedPointBytes || data[0] != 0x04) return false;
  P256PublicKey point;
  std::memcpy(point.x, data + 1, kP256FieldBytes);
  std::memcpy(point.y, data + 1 + kP256FieldBytes, kP256FieldBytes);
  if (!P256IsOnCurve(point)) return false;
  *out = point;
  return true;
}

void P256EncodeUncompressedPoint(const P256PublicKey& point, uint8_t out[kP256UncompressedPointBytes]) {
  out[0] = 0x04;
  std::memcpy(out + 1, point.x, kP256FieldBytes);
  std::memcpy(out + 1 + kP256FieldBytes, point.y, kP256FieldBytes);
}

bool P256EcdhSharedSecret(const uint8_t privateScalar[kP256FieldBytes], const P256PublicKey& peer,
                          uint8_t z[kP256FieldBytes]) {
  std::memset(z, 0, kP256FieldBytes);
  // The peer's point is public: refuse it before any secret is touched.
  if (!P256IsOnCurve(peer)) return false;
  keycrypto::ProjectivePoint base;
  keycrypto::FromAffineBytes(&base, peer);
  if (!keycrypto::Multiply(privateScalar, base, z, nullptr)) {
    SecureWipe(z, kP256FieldBytes);
    return false;
  }
  return true;
}

bool P256PublicKeyFromScalar(const uint8_t privateScalar[kP256FieldBytes], P256PublicKey* publicKey) {
  keycrypto::ProjectivePoint base;
  base.x = keycrypto::kG.x;
  base.y = keycrypto::kG.y;
  base.z = keycrypto::kFeOne;
  return keycrypto::Multiply(privateScalar, base, publicKey->x, publicKey->y);
}

P256EcdhKeyPair::~P256EcdhKeyPair() { SecureWipe(scalar_, sizeof(scalar_)); }

bool P256EcdhKeyPair::Generate(const uint8_t random[kP256FieldBytes]) {
  SecureWipe(scalar_, sizeof(scalar_));
  ready_ = false;
  P256PublicKey candidate;
  if (!P256PublicKeyFromScalar(random, &candidate)) return false;
  std::memcpy(scalar_, random, kP256FieldBytes);
  public_ = candidate;
  ready_ = true;
  return true;
}

bool P256EcdhKeyPair::SharedSecret(const P256PublicKey& peer, uint8_t z[kP256FieldBytes]) const {
  if (!ready_) {
    std::memset(z, 0, kP256FieldBytes);
    return false;
  }
  return P256EcdhSharedSecret(scalar_, peer, z);
}
