// Arithmetic modulo the P-256 prime p = 2^256 - 2^224 + 2^192 + 2^96 - 1.
//
// Internal to keycrypto. Elements are four 64-bit limbs, least significant
// first, in Montgomery form (a value a is held as a * 2^256 mod p) and always
// fully reduced (< p), so equality is limb equality. Verification handles only
// public values, so none of this is constant time.
#pragma once

#include <cstdint>

namespace keycrypto {

using u128 = unsigned __int128;

struct Fe {
  uint64_t v[4];
};

constexpr uint64_t kP[4] = {0xffffffffffffffffULL, 0x00000000ffffffffULL, 0x0000000000000000ULL,
                            0xffffffff00000001ULL};
// 2^512 mod p: multiplying by it enters Montgomery form.
constexpr Fe kFeR2 = {{0x0000000000000003ULL, 0xfffffffbffffffffULL, 0xfffffffffffffffeULL,
                       0x00000004fffffffdULL}};
// 1 and the curve constant b, in Montgomery form.
constexpr Fe kFeOne = {{0x0000000000000001ULL, 0xffffffff00000000ULL, 0xffffffffffffffffULL,
                        0x00000000fffffffeULL}};
constexpr Fe kFeB = {{0xd89cdf6229c4bddfULL, 0xacf005cd78843090ULL, 0xe5a220abf7212ed6ULL,
                      0xdc30061d04874834ULL}};

inline bool FeIsZero(const Fe& a) { return (a.v[0] | a.v[1] | a.v[2] | a.v[3]) == 0; }

inline bool FeEqual(const Fe& a, const Fe& b) {
  return ((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) | (a.v[3] ^ b.v[3])) == 0;
}

// Given t = (t[0..3] + 2^256 * top) < 2p, writes t mod p to r.
inline void FeReduceOnce(Fe* r, const uint64_t t[4], uint64_t top) {
  uint64_t d[4];
  u128 x = u128(t[0]) - kP[0];
  d[0] = uint64_t(x);
  x = u128(t[1]) - kP[1] - uint64_t(x >> 127);
  d[1] = uint64_t(x);
  x = u128(t[2]) - kP[2] - uint64_t(x >> 127);
  d[2] = uint64_t(x);
  x = u128(t[3]) - kP[3] - uint64_t(x >> 127);
  d[3] = uint64_t(x);
  const bool borrow = (x >> 127) != 0;
  if (top != 0 || !borrow) {
    r->v[0] = d[0];
    r->v[1] = d[1];
    r->v[2] = d[2];
    r->v[3] = d[3];
  } else {
    r->v[0] = t[0];
    r->v[1] = t[1];
    r->v[2] = t[2];
    r->v[3] = t[3];
  }
}

// r = a + b mod p. Inputs < p; r may alias either.
inline void FeAdd(Fe* r, const Fe& a, const Fe& b) {
  uint64_t t[4];
  u128 c = u128(a.v[0]) + b.v[0];
  t[0] = uint64_t(c);
  c = u128(a.v[1]) + b.v[1] + uint64_t(c >> 64);
  t[1] = uint64_t(c);
  c = u128(a.v[2]) + b.v[2] + uint64_t(c >> 64);
  t[2] = uint64_t(c);
  c = u128(a.v[3]) + b.v[3] + uint64_t(c >> 64);
  t[3] = uint64_t(c);
  FeReduceOnce(r, t, uint64_t(c >> 64));
}

// r = a - b mod p. Inputs < p; r may alias either.
inline void FeSub(Fe* r, const Fe& a, const Fe& b) {
  uint64_t t[4];
  u128 x = u128(a.v[0]) - b.v[0];
  t[0] = uint64_t(x);
  x = u128(a.v[1]) - b.v[1] - uint64_t(x >> 127);
  t[1] = uint64_t(x);
  x = u128(a.v[2]) - b.v[2] - uint64_t(x >> 127);
  t[2] = uint64_t(x);
  x = u128(a.v[3]) - b.v[3] - uint64_t(x >> 127);
  t[3] = uint64_t(x);
  if ((x >> 127) != 0) {
    u128 c = u128(t[0]) + kP[0];
    r->v[0] = uint64_t(c);
    c = u128(t[1]) + kP[1] + uint64_t(c >> 64);
    r->v[1] = uint64_t(c);
    c = u128(t[2]) + kP[2] + uint64_t(c >> 64);
    r->v[2] = uint64_t(c);
    r->v[3] = t[3] + kP[3] + uint64_t(c >> 64);
  } else {
    r->v[0] = t[0];
    r->v[1] = t[1];
    r->v[2] = t[2];
    r->v[3] = t[3];
  }
}

// Montgomery product r = a * b / 2^256 mod p. Requires a * b < 2^256 * p
// (true when one input is < p and the other < 2^256); r may alias either.
// Because p = -1 mod 2^64, each reduction step's multiplier is the low limb
// itself, and p's limbs 2^64-1, 2^32-1 and 0 reduce to shifts.
inline void FeMul(Fe* r, const Fe& a, const Fe& b) {
  uint64_t t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0;
  for (int i = 0; i < 4; ++i) {
    const uint64_t ai = a.v[i];
    u128 c = u128(ai) * b.v[0] + t0;
    t0 = uint64_t(c);
    c = u128(ai) * b.v[1] + t1 + uint64_t(c >> 64);
    t1 = uint64_t(c);
    c = u128(ai) * b.v[2] + t2 + uint64_t(c >> 64);
    t2 = uint64_t(c);
    c = u128(ai) * b.v[3] + t3 + uint64_t(c >> 64);
    t3 = uint64_t(c);
    c = u128(t4) + uint64_t(c >> 64);
    t4 = uint64_t(c);
    uint64_t t5 = uint64_t(c >> 64);
    // Add m * p with m = t0, then drop the (now zero) low limb.
    const uint64_t m = t0;
    c = u128(t1) + (u128(m) << 32);
    const uint64_t n0 = uint64_t(c);
    c = u128(t2) + uint64_t(c >> 64);
    const uint64_t n1 = uint64_t(c);
    c = u128(m) * kP[3] + t3 + uint64_t(c >> 64);
    const uint64_t n2 = uint64_t(c);
    c = u128(t4) + uint64_t(c >> 64);
    const uint64_t n3 = uint64_t(c);
    t4 = t5 + uint64_t(c >> 64);
    t0 = n0;
    t1 = n1;
    t2 = n2;
    t3 = n3;
  }
  const uint64_t t[4] = {t0, t1, t2, t3};
  FeReduceOnce(r, t, t4);
}

inline void FeSqr(Fe* r, const Fe& a) { FeMul(r, a, a); }

// r = a entered into Montgomery form; any a < 2^256 (values >= p are reduced).
inline void FeToMont(Fe* r, const Fe& a) { FeMul(r, a, kFeR2); }

// r = a taken out of Montgomery form (a plain value < p).
inline void FeFromMont(Fe* r, const Fe& a) {
  const Fe one = {{1, 0, 0, 0}};
  FeMul(r, a, one);
}

// r = a^-1 (Montgomery form in and out); a must be non-zero. By Fermat, a^(p-2).
void FeInvert(Fe* r, const Fe& a);

}  // namespace keycrypto
