#include "crypto/p256_scalar.h"

#include "crypto/p256_field.h"

namespace keycrypto {
namespace {

// -n^-1 mod 2^64 and 2^512 mod n, for Montgomery arithmetic modulo n.
constexpr uint64_t kNInv = 0xccd1c8aaee00bc4fULL;
constexpr Scalar kNR2 = {{0x83244c95be79eea2ULL, 0x4699799c49bd6fa6ULL, 0x2845b2392b6bec59ULL,
                          0x66e12d94f3d95620ULL}};

// Subtracts n when a (with `top` as bit 256) is at least n. Requires a < 2n.
Scalar SubtractNIfNeeded(const uint64_t a[4], uint64_t top) {
  Scalar d;
  u128 x = u128(a[0]) - kN[0];
  d.v[0] = uint64_t(x);
  for (int i = 1; i < 4; ++i) {
    x = u128(a[i]) - kN[i] - uint64_t(x >> 127);
    d.v[i] = uint64_t(x);
  }
  if (top != 0 || (x >> 127) == 0) return d;
  return Scalar{{a[0], a[1], a[2], a[3]}};
}

// Montgomery product a * b / 2^256 mod n for a * b < 2^256 * n.
Scalar MontMul(const Scalar& a, const Scalar& b) {
  uint64_t t[6] = {0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    u128 c = 0;
    for (int j = 0; j < 4; ++j) {
      c += u128(a.v[i]) * b.v[j] + t[j];
      t[j] = uint64_t(c);
      c >>= 64;
    }
    c += t[4];
    t[4] = uint64_t(c);
    t[5] = uint64_t(c >> 64);
    const uint64_t m = t[0] * kNInv;
    c = u128(m) * kN[0] + t[0];
    c >>= 64;
    for (int j = 1; j < 4; ++j) {
      c += u128(m) * kN[j] + t[j];
      t[j - 1] = uint64_t(c);
      c >>= 64;
    }
    c += t[4];
    t[3] = uint64_t(c);
    t[4] = t[5] + uint64_t(c >> 64);
  }
  return SubtractNIfNeeded(t, t[4]);
}

}  // namespace

int CompareLimbs(const uint64_t a[4], const uint64_t b[4]) {
  for (int i = 3; i >= 0; --i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

Scalar ScalarReduce(const Scalar& a) { return SubtractNIfNeeded(a.v, 0); }

Scalar ScalarMul(const Scalar& a, const Scalar& b) {
  // (a * R^2 / R) * b / R = a * b.
  return MontMul(MontMul(a, kNR2), b);
}

namespace {

// a -= b for a >= b.
void SubInPlace(uint64_t a[4], const uint64_t b[4]) {
  uint8_t borrow = SubBorrow(0, a[0], b[0], &a[0]);
  borrow = SubBorrow(borrow, a[1], b[1], &a[1]);
  borrow = SubBorrow(borrow, a[2], b[2], &a[2]);
  SubBorrow(borrow, a[3], b[3], &a[3]);
}

// x = x - y mod n, for x, y < n.
void SubModN(uint64_t x[4], const uint64_t y[4]) {
  uint8_t borrow = SubBorrow(0, x[0], y[0], &x[0]);
  borrow = SubBorrow(borrow, x[1], y[1], &x[1]);
  borrow = SubBorrow(borrow, x[2], y[2], &x[2]);
  borrow = SubBorrow(borrow, x[3], y[3], &x[3]);
  const uint64_t mask = uint64_t(0) - borrow;
  uint8_t c = AddCarry(0, x[0], kN[0] & mask, &x[0]);
  c = AddCarry(c, x[1], kN[1] & mask, &x[1]);
  c = AddCarry(c, x[2], kN[2] & mask, &x[2]);
  AddCarry(c, x[3], kN[3] & mask, &x[3]);
}

// Shifts the even, non-zero u right until it is odd, halving x modulo n as
// many times (x < n; adding n to an odd x makes it even without changing it
// modulo n).
void MakeOdd(uint64_t u[4], uint64_t x[4]) {
  while ((u[0] & 1) == 0) {
    int shift = u[0] != 0 ? __builtin_ctzll(u[0]) : 63;
    u[0] = (u[0] >> shift) | (u[1] << (64 - shift));
    u[1] = (u[1] >> shift) | (u[2] << (64 - shift));
    u[2] = (u[2] >> shift) | (u[3] << (64 - shift));
    u[3] >>= shift;
    for (; shift > 0; --shift) {
      const uint64_t mask = uint64_t(0) - (x[0] & 1);
      uint64_t top;
      uint8_t c = AddCarry(0, x[0], kN[0] & mask, &x[0]);
      c = AddCarry(c, x[1], kN[1] & mask, &x[1]);
      c = AddCarry(c, x[2], kN[2] & mask, &x[2]);
      c = AddCarry(c, x[3], kN[3] & mask, &x[3]);
      top = c;
      x[0] = (x[0] >> 1) | (x[1] << 63);
      x[1] = (x[1] >> 1) | (x[2] << 63);
      x[2] = (x[2] >> 1) | (x[3] << 63);
      x[3] = (x[3] >> 1) | (top << 63);
    }
  }
}

}  // namespace

Scalar ScalarInvert(const Scalar& a) {
  // Binary extended Euclid on (a, n), variable time (the values are public).
  // Invariants: x1 * a = u and x2 * a = v (mod n); u and v are odd between
  // steps, and their gcd, 1, is reached when they meet.
  uint64_t u[4] = {a.v[0], a.v[1], a.v[2], a.v[3]};
  uint64_t v[4] = {kN[0], kN[1], kN[2], kN[3]};
  uint64_t x1[4] = {1, 0, 0, 0};
  uint64_t x2[4] = {0, 0, 0, 0};
  MakeOdd(u, x1);
  for (;;) {
    const int order = CompareLimbs(u, v);
    if (order == 0) break;
    if (order > 0) {
      SubInPlace(u, v);
      SubModN(x1, x2);
      MakeOdd(u, x1);
    } else {
      SubInPlace(v, u);
      SubModN(x2, x1);
      MakeOdd(v, x2);
    }
  }
  // u = v = gcd(a, n) = 1, so x1 = a^-1.
  return Scalar{{x1[0], x1[1], x1[2], x1[3]}};
}

}  // namespace keycrypto
