// Arithmetic modulo the P-256 prime p = 2^256 - 2^224 + 2^192 + 2^96 - 1.
//
// Internal to keycrypto. Elements are four 64-bit limbs, least significant
// first, in Montgomery form (a value a is held as a * 2^256 mod p) and always
// fully reduced (< p), so equality is limb equality. Verification handles only
// public values, so none of this is constant time.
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

// Given t = (t[0..3] + 2^256 * top) < 2p, writes t mod p to r (branch-free,
// since whether p must be subtracted is a coin toss the predictor would miss).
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
  const uint64_t borrow = uint64_t(x >> 127);
  // Keep t only when it was below p: no borrow out of t - p, and no top bit.
  const uint64_t keep = uint64_t(0) - (borrow & (top ^ 1));
  r->v[0] = (t[0] & keep) | (d[0] & ~keep);
  r->v[1] = (t[1] & keep) | (d[1] & ~keep);
  r->v[2] = (t[2] & keep) | (d[2] & ~keep);
  r->v[3] = (t[3] & keep) | (d[3] & ~keep);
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
  // On a borrow, add p back.
  const uint64_t mask = uint64_t(0) - uint64_t(x >> 127);
  u128 c = u128(t[0]) + (kP[0] & mask);
  r->v[0] = uint64_t(c);
  c = u128(t[1]) + (kP[1] & mask) + uint64_t(c >> 64);
  r->v[1] = uint64_t(c);
  c = u128(t[2]) + (kP[2] & mask) + uint64_t(c >> 64);
  r->v[2] = uint64_t(c);
  r->v[3] = t[3] + (kP[3] & mask) + uint64_t(c >> 64);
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

inline void MulWide(uint64_t a, uint64_t b, uint64_t* low, uint64_t* high) {
  const u128 product = u128(a) * b;
  *low = uint64_t(product);
  *high = uint64_t(product >> 64);
}

// t[i .. i+4] += a * b[0..3], where t[i+4] is not yet set (it is written).
// Requires the result to fit, which holds when accumulating a product.
inline void FeMulRow(uint64_t* t, uint64_t a, const uint64_t b[4], bool first) {
  uint64_t l0, h0, l1, h1, l2, h2, l3, h3;
  MulWide(a, b[0], &l0, &h0);
  MulWide(a, b[1], &l1, &h1);
  MulWide(a, b[2], &l2, &h2);
  MulWide(a, b[3], &l3, &h3);
  uint8_t c;
  if (first) {
    t[0] = l0;
    c = AddCarry(0, l1, h0, &t[1]);
    c = AddCarry(c, l2, h1, &t[2]);
    c = AddCarry(c, l3, h2, &t[3]);
    t[4] = h3 + c;
    return;
  }
  c = AddCarry(0, t[0], l0, &t[0]);
  c = AddCarry(c, t[1], l1, &t[1]);
  c = AddCarry(c, t[2], l2, &t[2]);
  c = AddCarry(c, t[3], l3, &t[3]);
  t[4] = c;
  c = AddCarry(0, t[1], h0, &t[1]);
  c = AddCarry(c, t[2], h1, &t[2]);
  c = AddCarry(c, t[3], h2, &t[3]);
  t[4] += h3 + c;
}

// Montgomery reduction of a 512-bit t (< 2^256 * p): r = t / 2^256 mod p.
// Because p = -1 mod 2^64, each step's multiplier is the low limb m itself,
// and m * p = m * 2^256 - m * 2^224 + m * 2^192 + m * 2^96 - m: adding it
// clears limb i, adds m << 32 at limb i+1 (the -m cancels against the carry
// m out of limb i) and m * (2^64 - 2^32 + 1) at limb i+3. The carry out of
// each step is kept and added by the next.
inline void FeMontReduce(Fe* r, uint64_t t[8]) {
  uint8_t pending = 0;
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    const uint64_t m = t[i];
    uint64_t low, high;
    MulWide(m, kP[3], &low, &high);
    uint8_t c = AddCarry(0, t[i + 1], m << 32, &t[i + 1]);
    c = AddCarry(c, t[i + 2], m >> 32, &t[i + 2]);
    c = AddCarry(c, t[i + 3], low, &t[i + 3]);
    c = AddCarry(c, t[i + 4], high, &t[i + 4]);
    // At most one carry in total leaves limb i+4 (the sum stays below 2^(64(i+5)) * 2).
    uint64_t top;
    const uint8_t c2 = AddCarry(0, t[i + 4], pending, &top);
    t[i + 4] = top;
    pending = uint8_t(c | c2);
  }
  FeReduceOnce(r, t + 4, pending);
}

// Montgomery product r = a * b / 2^256 mod p. Requires a * b < 2^256 * p
// (true when one input is < p and the other < 2^256); r may alias either.
inline void FeMul(Fe* r, const Fe& a, const Fe& b) {
  uint64_t t[8];
  FeMulRow(t, a.v[0], b.v, true);
  FeMulRow(t + 1, a.v[1], b.v, false);
  FeMulRow(t + 2, a.v[2], b.v, false);
  FeMulRow(t + 3, a.v[3], b.v, false);
  FeMontReduce(r, t);
}

// r = a^2 / 2^256 mod p for a < p: the six cross products once, doubled,
// plus the four squares. r may alias a.
inline void FeSqr(Fe* r, const Fe& a) {
  const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3];
  uint64_t t[8], l, h;
  uint8_t c;
  // Cross products a0*(a1, a2, a3) at limbs 1..4, a1*(a2, a3) at 3..5, a2*a3 at 5..6.
  uint64_t l01, h01, l02, h02, l03, h03;
  MulWide(a0, a1, &l01, &h01);
  MulWide(a0, a2, &l02, &h02);
  MulWide(a0, a3, &l03, &h03);
  t[1] = l01;
  c = AddCarry(0, h01, l02, &t[2]);
  c = AddCarry(c, h02, l03, &t[3]);
  t[4] = h03 + c;
  uint64_t l12, h12, l13, h13;
  MulWide(a1, a2, &l12, &h12);
  MulWide(a1, a3, &l13, &h13);
  c = AddCarry(0, t[3], l12, &t[3]);
  c = AddCarry(c, t[4], l13, &t[4]);
  t[5] = c;
  c = AddCarry(0, t[4], h12, &t[4]);
  c = AddCarry(c, t[5], h13, &t[5]);
  MulWide(a2, a3, &l, &h);
  c = AddCarry(0, t[5], l, &t[5]);
  t[6] = h + c;
  // Double them.
  t[7] = t[6] >> 63;
  t[6] = (t[6] << 1) | (t[5] >> 63);
  t[5] = (t[5] << 1) | (t[4] >> 63);
  t[4] = (t[4] << 1) | (t[3] >> 63);
  t[3] = (t[3] << 1) | (t[2] >> 63);
  t[2] = (t[2] << 1) | (t[1] >> 63);
  t[1] = t[1] << 1;
  // Add the squares on the diagonal.
  uint64_t s0l, s0h, s1l, s1h, s2l, s2h, s3l, s3h;
  MulWide(a0, a0, &s0l, &s0h);
  MulWide(a1, a1, &s1l, &s1h);
  MulWide(a2, a2, &s2l, &s2h);
  MulWide(a3, a3, &s3l, &s3h);
  t[0] = s0l;
  c = AddCarry(0, t[1], s0h, &t[1]);
  c = AddCarry(c, t[2], s1l, &t[2]);
  c = AddCarry(c, t[3], s1h, &t[3]);
  c = AddCarry(c, t[4], s2l, &t[4]);
  c = AddCarry(c, t[5], s2h, &t[5]);
  c = AddCarry(c, t[6], s3l, &t[6]);
  AddCarry(c, t[7], s3h, &t[7]);
  FeMontReduce(r, t);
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
