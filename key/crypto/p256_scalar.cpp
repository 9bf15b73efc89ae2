#include "key/crypto/p256_scalar.h"

#include "key/crypto/p256_field.h"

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

Scalar ScalarInvert(const Scalar& a) {
  // a^(n-2) with a fixed 4-bit window, in Montgomery form.
  static const uint64_t kExponent[4] = {kN[0] - 2, kN[1], kN[2], kN[3]};
  Scalar table[16];
  table[1] = MontMul(a, kNR2);
  const Scalar square = MontMul(table[1], table[1]);
  table[2] = square;
  for (int i = 3; i < 16; ++i) table[i] = MontMul(table[i - 1], table[1]);
  Scalar acc = {{0, 0, 0, 0}};
  bool started = false;
  for (int bit = 252; bit >= 0; bit -= 4) {
    const unsigned digit = unsigned(kExponent[bit / 64] >> (bit % 64)) & 15;
    if (started) {
      for (int k = 0; k < 4; ++k) acc = MontMul(acc, acc);
      if (digit != 0) acc = MontMul(acc, table[digit]);
    } else if (digit != 0) {
      acc = table[digit];
      started = true;
    }
  }
  // Leave Montgomery form.
  const Scalar one = {{1, 0, 0, 0}};
  return MontMul(acc, one);
}

}  // namespace keycrypto
