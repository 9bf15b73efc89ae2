// Arithmetic modulo the P-256 group order
// n = ffffffff00000000 ffffffffffffffff bce6faada7179e84 f3b9cac2fc632551.
//
// Internal to keycrypto. Scalars are four 64-bit limbs, least significant
// first. Only public values pass through here; nothing is constant time.
#pragma once

#include <cstdint>

namespace keycrypto {

struct Scalar {
  uint64_t v[4];
};

constexpr uint64_t kN[4] = {0xf3b9cac2fc632551ULL, 0xbce6faada7179e84ULL, 0xffffffffffffffffULL,
                            0xffffffff00000000ULL};

inline bool ScalarIsZero(const Scalar& a) { return (a.v[0] | a.v[1] | a.v[2] | a.v[3]) == 0; }

// Compares a and b as 256-bit integers: -1, 0 or 1.
int CompareLimbs(const uint64_t a[4], const uint64_t b[4]);

// Returns a mod n for any a < 2^256 (at most one subtraction, as 2^256 < 2n).
Scalar ScalarReduce(const Scalar& a);

// Returns (a * b) mod n for a, b < n.
Scalar ScalarMul(const Scalar& a, const Scalar& b);

// Returns a^-1 mod n for 0 < a < n.
Scalar ScalarInvert(const Scalar& a);

}  // namespace keycrypto
