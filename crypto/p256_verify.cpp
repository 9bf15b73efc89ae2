// P-256 point validation and ECDSA verification.
//
// Everything handled here is public (keys, digests, signatures), so the code
// is written for speed and makes no attempt at constant time.
#include <cstring>

#include "crypto/p256.h"
#include "crypto/p256_g_table.h"
#include "crypto/p256_point.h"
#include "crypto/p256_scalar.h"

namespace keycrypto {
namespace {

void ToLimbs(const P256Int& a, uint64_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = uint64_t(a.words[2 * i]) | (uint64_t(a.words[2 * i + 1]) << 32);
}

// Width of the signed window for multiples of the public key; its table holds
// the odd multiples 1Q .. 15Q.
constexpr int kQWindow = 5;
constexpr int kQTableSize = 1 << (kQWindow - 2);

// Writes the width-w non-adjacent form of k (< 2^256) into digits[0..256]:
// k = sum digits[i] 2^i, every non-zero digit odd with |digit| < 2^(w-1), and
// any w consecutive digits hold at most one non-zero. Returns the number of
// digits up to and including the highest non-zero one (0 when k = 0).
int ComputeWnaf(int8_t digits[257], const uint64_t k[4], int w) {
  uint64_t x[5] = {k[0], k[1], k[2], k[3], 0};
  const uint64_t windowMask = (uint64_t(1) << w) - 1;
  const int64_t half = int64_t(1) << (w - 1);
  int length = 0;
  int i = 0;
  std::memset(digits, 0, 257);
  while ((x[0] | x[1] | x[2] | x[3] | x[4]) != 0) {
    if ((x[0] & 1) == 0) {
      // Skip a run of zero bits at once.
      int zeros;
      if (x[0] != 0) {
        zeros = __builtin_ctzll(x[0]);
      } else {
        zeros = 63;
      }
      for (int j = 0; j < 4; ++j) x[j] = (x[j] >> zeros) | (x[j + 1] << (64 - zeros));
      x[4] >>= zeros;
      i += zeros;
      continue;
    }
    int64_t digit = int64_t(x[0] & windowMask);
    if (digit >= half) digit -= int64_t(windowMask) + 1;
    digits[i] = static_cast<int8_t>(digit);
    length = i + 1;
    // x -= digit, leaving the low w bits zero.
    if (digit > 0) {
      u128 borrow = u128(x[0]) - uint64_t(digit);
      x[0] = uint64_t(borrow);
      for (int j = 1; j < 5 && (borrow >> 127) != 0; ++j) {
        borrow = u128(x[j]) - 1;
        x[j] = uint64_t(borrow);
      }
    } else {
      u128 carry = u128(x[0]) + uint64_t(-digit);
      x[0] = uint64_t(carry);
      for (int j = 1; j < 5 && (carry >> 64) != 0; ++j) {
        carry = u128(x[j]) + 1;
        x[j] = uint64_t(carry);
      }
    }
    // Shift right by w (the low w bits are now zero).
    for (int j = 0; j < 4; ++j) x[j] = (x[j] >> w) | (x[j + 1] << (64 - w));
    x[4] >>= w;
    i += w;
  }
  return length;
}

// Returns true when the affine x of the non-infinite point p, reduced mod n,
// equals r (with 0 < r < n). x mod n = r means x = r or x = r + n (x < p < 2n);
// both are checked as X = candidate * Z^2 (mod p), which needs no inversion.
bool XModNEquals(const JacobianPoint& p, const uint64_t r[4]) {
  Fe zz, candidate, scaled;
  FeSqr(&zz, p.z);
  Fe rPlain = {{r[0], r[1], r[2], r[3]}};
  FeToMont(&candidate, rPlain);
  FeMul(&scaled, candidate, zz);
  if (FeEqual(scaled, p.x)) return true;
  // r + n, if it is still below p.
  uint64_t sum[4];
  u128 c = 0;
  for (int i = 0; i < 4; ++i) {
    c += u128(r[i]) + kN[i];
    sum[i] = uint64_t(c);
    c >>= 64;
  }
  if (c != 0 || CompareLimbs(sum, kP) >= 0) return false;
  Fe rnPlain = {{sum[0], sum[1], sum[2], sum[3]}};
  FeToMont(&candidate, rnPlain);
  FeMul(&scaled, candidate, zz);
  return FeEqual(scaled, p.x);
}

// Returns u1 G + u2 Q for scalars u1, u2 < n and a valid affine Q, by one
// interleaved pass of shared doublings over both signed-window forms.
JacobianPoint DoubleScalarMul(const uint64_t u1[4], const uint64_t u2[4], const AffinePoint& q) {
  int8_t nafG[257], nafQ[257];
  const int lengthG = ComputeWnaf(nafG, u1, kGWindow);
  const int lengthQ = ComputeWnaf(nafQ, u2, kQWindow);

  // Odd multiples of Q: table[i] = (2i + 1)Q.
  JacobianPoint table[kQTableSize];
  JacobianPoint twoQ;
  FromAffine(&table[0], q);
  PointDouble(&twoQ, table[0]);
  for (int i = 1; i < kQTableSize; ++i) PointAdd(&table[i], table[i - 1], twoQ);

  JacobianPoint acc;
  SetInfinity(&acc);
  for (int i = (lengthG > lengthQ ? lengthG : lengthQ) - 1; i >= 0; --i) {
    if (!IsInfinity(acc)) PointDouble(&acc, acc);
    const int dg = nafG[i];
    if (dg > 0) {
      PointAddAffine(&acc, acc, kGOddMultiples[dg >> 1]);
    } else if (dg < 0) {
      AffinePoint neg;
      AffineNegate(&neg, kGOddMultiples[(-dg) >> 1]);
      PointAddAffine(&acc, acc, neg);
    }
    const int dq = nafQ[i];
    if (dq > 0) {
      PointAdd(&acc, acc, table[dq >> 1]);
    } else if (dq < 0) {
      JacobianPoint neg;
      JacobianNegate(&neg, table[(-dq) >> 1]);
      PointAdd(&acc, acc, neg);
    }
  }
  return acc;
}

}  // namespace
}  // namespace keycrypto

int P256IsValidPoint(const P256Int& x, const P256Int& y) {
  using namespace keycrypto;
  uint64_t xl[4], yl[4];
  ToLimbs(x, xl);
  ToLimbs(y, yl);
  if (CompareLimbs(xl, kP) >= 0 || CompareLimbs(yl, kP) >= 0) return 0;
  if ((xl[0] | xl[1] | xl[2] | xl[3]) == 0 || (yl[0] | yl[1] | yl[2] | yl[3]) == 0) return 0;
  Fe xm, ym, lhs, rhs, t;
  FeToMont(&xm, Fe{{xl[0], xl[1], xl[2], xl[3]}});
  FeToMont(&ym, Fe{{yl[0], yl[1], yl[2], yl[3]}});
  FeSqr(&lhs, ym);
  FeSqr(&t, xm);
  FeMul(&rhs, t, xm);     // x^3
  FeSub(&rhs, rhs, xm);
  FeSub(&rhs, rhs, xm);
  FeSub(&rhs, rhs, xm);   // x^3 - 3x
  FeAdd(&rhs, rhs, kFeB);
  return FeEqual(lhs, rhs) ? 1 : 0;
}

int P256EcdsaVerify(const P256Int& x, const P256Int& y, const P256Int& e, const P256Int& r,
                    const P256Int& s) {
  using namespace keycrypto;
  Scalar rs, ss, es;
  ToLimbs(r, rs.v);
  ToLimbs(s, ss.v);
  ToLimbs(e, es.v);
  // r mod n = 0 means r = 0 or r = n; an r above n can never equal a value
  // reduced mod n, so every r outside [1, n-1] fails here already.
  if (ScalarIsZero(rs) || CompareLimbs(rs.v, kN) >= 0) return 0;
  // s is used only modulo n.
  ss = ScalarReduce(ss);
  if (ScalarIsZero(ss)) return 0;
  // e takes part only through e * w mod n, so reducing it first is the same.
  es = ScalarReduce(es);

  const Scalar w = ScalarInvert(ss);
  const Scalar u1 = ScalarMul(es, w);
  const Scalar u2 = ScalarMul(rs, w);

  uint64_t xl[4], yl[4];
  ToLimbs(x, xl);
  ToLimbs(y, yl);
  AffinePoint q;
  FeToMont(&q.x, Fe{{xl[0], xl[1], xl[2], xl[3]}});
  FeToMont(&q.y, Fe{{yl[0], yl[1], yl[2], yl[3]}});

  const JacobianPoint sum = DoubleScalarMul(u1.v, u2.v, q);
  if (IsInfinity(sum)) return 0;
  return XModNEquals(sum, rs.v) ? 1 : 0;
}
