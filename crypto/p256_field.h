// Arithmetic modulo the P-256 prime p = 2^256 - 2^224 + 2^192 + 2^96 - 1.
//
// Internal to keycrypto. Elements are four 64-bit limbs, least significant
// first, in Montgomery form (a value a is held as a * 2^256 mod p) and always
// fully reduced (< p), so equality is limb equality. Add, subtract, multiply,
// square and invert run without branches or memory accesses that depend on
// the values (the key agreement relies on this); FeIsZero and FeEqual are for
// public values.
#pragma once

#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// Add-with-carry and subtract-with-borrow on 64-bit words. On x86 these
// become adc/sbb chains; elsewhere they go through 128-bit arithmetic.
inline uint8_t AddCarry(uint8_t carry, uint64_t a, uint64_t b, uint64_t* out) {
#if defined(__x86_64__)
  unsigned long long sum;
  carry = _addcarry_u64(carry, a, b, &sum);
  *out = sum;
  return carry;
#else
  const u128 sum = u128(a) + b + carry;
  *out = uint64_t(sum);
  return uint8_t(sum >> 64);
#endif
}

inline uint8_t SubBorrow(uint8_t borrow, uint64_t a, uint64_t b, uint64_t* out) {
#if defined(__x86_64__)
  unsigned long long difference;
  borrow = _subborrow_u64(borrow, a, b, &difference);
  *out = difference;
  return borrow;
#else
  const u128 difference = u128(a) - b - borrow;
  *out = uint64_t(difference);
  return uint8_t(difference >> 127);
#endif
}

// Given t = (t[0..3] + 2^256 * top) < 2p, writes t mod p to r. Both results
// are computed and one is selected with a mask, so neither the time nor the
// branch history depends on the value (the key agreement's secret scalar
// passes through here too).
inline void FeReduceOnce(Fe* r, const uint64_t t[4], uint64_t top) {
  uint64_t d0, d1, d2, d3, unused;
  uint8_t b = SubBorrow(0, t[0], kP[0], &d0);
  b = SubBorrow(b, t[1], kP[1], &d1);
  b = SubBorrow(b, t[2], kP[2], &d2);
  b = SubBorrow(b, t[3], kP[3], &d3);
  b = SubBorrow(b, top, 0, &unused);
  // A borrow out of (top, t) - p means t < p: keep t.
  const uint64_t keep = uint64_t(0) - uint64_t(b);
  r->v[0] = (t[0] & keep) | (d0 & ~keep);
  r->v[1] = (t[1] & keep) | (d1 & ~keep);
  r->v[2] = (t[2] & keep) | (d2 & ~keep);
  r->v[3] = (t[3] & keep) | (d3 & ~keep);
}

// r = a + b mod p. Inputs < p; r may alias either.
inline void FeAdd(Fe* r, const Fe& a, const Fe& b) {
  uint64_t t[4];
  uint8_t c = AddCarry(0, a.v[0], b.v[0], &t[0]);
  c = AddCarry(c, a.v[1], b.v[1], &t[1]);
  c = AddCarry(c, a.v[2], b.v[2], &t[2]);
  c = AddCarry(c, a.v[3], b.v[3], &t[3]);
  FeReduceOnce(r, t, c);
}

// r = a - b mod p. Inputs < p; r may alias either.
inline void FeSub(Fe* r, const Fe& a, const Fe& b) {
  uint64_t t0, t1, t2, t3;
  uint8_t borrow = SubBorrow(0, a.v[0], b.v[0], &t0);
  borrow = SubBorrow(borrow, a.v[1], b.v[1], &t1);
  borrow = SubBorrow(borrow, a.v[2], b.v[2], &t2);
  borrow = SubBorrow(borrow, a.v[3], b.v[3], &t3);
  // On a borrow, add p back.
  const uint64_t mask = uint64_t(0) - borrow;
  uint8_t c = AddCarry(0, t0, kP[0] & mask, &r->v[0]);
  c = AddCarry(c, t1, kP[1] & mask, &r->v[1]);
  c = AddCarry(c, t2, 0, &r->v[2]);
  AddCarry(c, t3, kP[3] & mask, &r->v[3]);
}

inline void MulWide(uint64_t a, uint64_t b, uint64_t* low, uint64_t* high) {
  const u128 product = u128(a) * b;
  *low = uint64_t(product);
  *high = uint64_t(product >> 64);
}

#if defined(__GNUC__)
#define KEYCRYPTO_INLINE inline __attribute__((always_inline))
#else
#define KEYCRYPTO_INLINE inline
#endif

// One Montgomery step on limbs (t0, t1, t2, t3, t4) with m = t0: adds m * p
// and drops the now-zero low limb, leaving the result in (t1 .. t4) and the
// carry out of t4 in *carry. Because p = -1 mod 2^64 the multiplier is t0
// itself, and m * p = m * 2^256 - m * 2^224 + m * 2^192 + m * 2^96 - m: the
// -m cancels against the carry m out of limb 0, limb 1 gains m << 32 (96 bits
// wide), and limb 3 gains m * (2^64 - 2^32 + 1), the only multiplication.
// `in` (0 or 1) is added at limb 4; the high half of m * p[3] is below
// 2^64 - 1, so adding it there cannot overflow.
KEYCRYPTO_INLINE void FeMontStep(uint64_t t0, uint64_t* t1, uint64_t* t2, uint64_t* t3, uint64_t* t4,
                                 uint8_t in, uint8_t* carry) {
  uint64_t low, high;
  MulWide(t0, kP[3], &low, &high);
  uint8_t c = AddCarry(0, *t1, t0 << 32, t1);
  c = AddCarry(c, *t2, t0 >> 32, t2);
  c = AddCarry(c, *t3, low, t3);
  *carry = AddCarry(c, *t4, high + in, t4);
}

// Montgomery product r = a * b / 2^256 mod p. Requires a * b < 2^256 * p
// (true when one input is < p and the other < 2^256); r may alias either.
// Each row adds a[i] * b and immediately runs one reduction step, so the
// running value stays below 2p in five limbs plus a carry.
KEYCRYPTO_INLINE void FeMul(Fe* r, const Fe& a, const Fe& b) {
  const uint64_t b0 = b.v[0], b1 = b.v[1], b2 = b.v[2], b3 = b.v[3];
  uint64_t l0, h0, l1, h1, l2, h2, l3, h3, t0, t1, t2, t3, t4;
  uint8_t c, top;
  MulWide(a.v[0], b0, &l0, &h0);
  MulWide(a.v[0], b1, &l1, &h1);
  MulWide(a.v[0], b2, &l2, &h2);
  MulWide(a.v[0], b3, &l3, &h3);
  t0 = l0;
  c = AddCarry(0, l1, h0, &t1);
  c = AddCarry(c, l2, h1, &t2);
  c = AddCarry(c, l3, h2, &t3);
  t4 = h3 + c;
  FeMontStep(t0, &t1, &t2, &t3, &t4, 0, &top);
  // Now (t1, t2, t3, t4, top) holds the running value.
#pragma GCC unroll 3
  for (int i = 1; i < 4; ++i) {
    const uint64_t ai = a.v[i];
    MulWide(ai, b0, &l0, &h0);
    MulWide(ai, b1, &l1, &h1);
    MulWide(ai, b2, &l2, &h2);
    MulWide(ai, b3, &l3, &h3);
    uint64_t u0, u1, u2, u3, u4;
    c = AddCarry(0, t1, l0, &u0);
    c = AddCarry(c, t2, l1, &u1);
    c = AddCarry(c, t3, l2, &u2);
    c = AddCarry(c, t4, l3, &u3);
    uint8_t c5 = AddCarry(c, top, 0, &u4) ? 1 : 0;
    c = AddCarry(0, u1, h0, &u1);
    c = AddCarry(c, u2, h1, &u2);
    c = AddCarry(c, u3, h2, &u3);
    c = AddCarry(c, u4, h3, &u4);
    c5 = uint8_t(c5 + c);
    t1 = u1;
    t2 = u2;
    t3 = u3;
    t4 = u4;
    FeMontStep(u0, &t1, &t2, &t3, &t4, 0, &top);
    top = uint8_t(top + c5);
  }
  const uint64_t t[4] = {t1, t2, t3, t4};
  FeReduceOnce(r, t, top);
}

// r = a^2 / 2^256 mod p for a < p: the six cross products once, doubled,
// plus the four squares, then four reduction steps. r may alias a.
KEYCRYPTO_INLINE void FeSqr(Fe* r, const Fe& a) {
  const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3];
  uint64_t t1, t2, t3, t4, t5, t6, t7, l, h;
  uint8_t c;
  // Cross products a0*(a1, a2, a3) at limbs 1..4, a1*(a2, a3) at 3..5, a2*a3 at 5..6.
  uint64_t l01, h01, l02, h02, l03, h03;
  MulWide(a0, a1, &l01, &h01);
  MulWide(a0, a2, &l02, &h02);
  MulWide(a0, a3, &l03, &h03);
  t1 = l01;
  c = AddCarry(0, h01, l02, &t2);
  c = AddCarry(c, h02, l03, &t3);
  t4 = h03 + c;
  uint64_t l12, h12, l13, h13;
  MulWide(a1, a2, &l12, &h12);
  MulWide(a1, a3, &l13, &h13);
  c = AddCarry(0, t3, l12, &t3);
  c = AddCarry(c, t4, l13, &t4);
  t5 = c;
  c = AddCarry(0, t4, h12, &t4);
  c = AddCarry(c, t5, h13, &t5);
  MulWide(a2, a3, &l, &h);
  c = AddCarry(0, t5, l, &t5);
  t6 = h + c;
  // Double them.
  t7 = t6 >> 63;
  t6 = (t6 << 1) | (t5 >> 63);
  t5 = (t5 << 1) | (t4 >> 63);
  t4 = (t4 << 1) | (t3 >> 63);
  t3 = (t3 << 1) | (t2 >> 63);
  t2 = (t2 << 1) | (t1 >> 63);
  t1 = t1 << 1;
  // Add the squares on the diagonal.
  uint64_t t0, s0h, s1l, s1h, s2l, s2h, s3l, s3h;
  MulWide(a0, a0, &t0, &s0h);
  MulWide(a1, a1, &s1l, &s1h);
  MulWide(a2, a2, &s2l, &s2h);
  MulWide(a3, a3, &s3l, &s3h);
  c = AddCarry(0, t1, s0h, &t1);
  c = AddCarry(c, t2, s1l, &t2);
  c = AddCarry(c, t3, s1h, &t3);
  c = AddCarry(c, t4, s2l, &t4);
  c = AddCarry(c, t5, s2h, &t5);
  c = AddCarry(c, t6, s3l, &t6);
  AddCarry(c, t7, s3h, &t7);
  // Four reduction steps; each step's carry enters the next step's top limb.
  uint8_t carry;
  FeMontStep(t0, &t1, &t2, &t3, &t4, 0, &carry);
  FeMontStep(t1, &t2, &t3, &t4, &t5, carry, &carry);
  FeMontStep(t2, &t3, &t4, &t5, &t6, carry, &carry);
  FeMontStep(t3, &t4, &t5, &t6, &t7, carry, &carry);
  const uint64_t t[4] = {t4, t5, t6, t7};
  FeReduceOnce(r, t, carry);
}

// r = k * a mod p for a < p and a small k (1 <= k <= 8). Montgomery form is
// kept, as multiplying by a plain integer commutes with it. With
// t = k * a = top * 2^256 + low, t - top * p = low + top * (2^256 - p) is
// below 2p, so one conditional subtraction finishes.
KEYCRYPTO_INLINE void FeMulSmall(Fe* r, const Fe& a, uint64_t k) {
  uint64_t l0, h0, l1, h1, l2, h2, l3, h3, t0, t1, t2, t3;
  MulWide(a.v[0], k, &l0, &h0);
  MulWide(a.v[1], k, &l1, &h1);
  MulWide(a.v[2], k, &l2, &h2);
  MulWide(a.v[3], k, &l3, &h3);
  t0 = l0;
  uint8_t c = AddCarry(0, l1, h0, &t1);
  c = AddCarry(c, l2, h1, &t2);
  c = AddCarry(c, l3, h2, &t3);
  const uint64_t top = h3 + c;
  // Subtract top * p = top * (2^256 - 2^224 + 2^192 + 2^96 - 1).
  uint64_t p0l, p0h, p1l, p1h, p3l, p3h;
  MulWide(top, kP[0], &p0l, &p0h);
  MulWide(top, kP[1], &p1l, &p1h);
  MulWide(top, kP[3], &p3l, &p3h);
  uint64_t q1, q2, q3, q4;
  c = AddCarry(0, p1l, p0h, &q1);
  c = AddCarry(c, p1h, 0, &q2);
  c = AddCarry(c, p3l, 0, &q3);
  q4 = p3h + c;
  uint64_t u[4], u4;
  uint8_t b = SubBorrow(0, t0, p0l, &u[0]);
  b = SubBorrow(b, t1, q1, &u[1]);
  b = SubBorrow(b, t2, q2, &u[2]);
  b = SubBorrow(b, t3, q3, &u[3]);
  SubBorrow(b, top, q4, &u4);
  FeReduceOnce(r, u, u4);
}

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
