// ECDSA signature verification over the NIST prime curve P-256 (secp256r1).
//
// Only verification exists here: every value is public, so nothing in this
// code tries to run in constant time. All work happens on the caller's stack;
// nothing is allocated and no state is shared, so any thread may call these.
#pragma once

#include "crypto/p256_int.h"

// Returns 1 when (x, y) is a point of P-256 in affine form, else 0.
// Rejects x >= p, y >= p, x = 0 and y = 0 before the curve equation
// y^2 = x^3 - 3x + b (mod p) is checked.
int P256IsValidPoint(const P256Int& x, const P256Int& y);

// Returns 1 when (r, s) is a valid ECDSA signature of the digest e under the
// public key (x, y), else 0. The key is assumed valid (check it with
// P256IsValidPoint first). e is the 32-byte digest as an integer; r must be
// in [1, n-1] (it is compared unreduced, so r >= n never verifies); s is used
// modulo n and is rejected only when s mod n = 0.
int P256EcdsaVerify(const P256Int& x, const P256Int& y, const P256Int& e, const P256Int& r,
                    const P256Int& s);
