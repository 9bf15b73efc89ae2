// Precomputed odd multiples of the P-256 generator (internal to keycrypto).
#pragma once

#include "crypto/p256_point.h"

namespace keycrypto {

// kGOddMultiples[i] = (2i + 1)G, affine, Montgomery form.
extern const AffinePoint kGOddMultiples[kGTableSize];

}  // namespace keycrypto
