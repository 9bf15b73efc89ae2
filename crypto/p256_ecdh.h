// Elliptic-curve Diffie-Hellman over P-256 (secp256r1), for the key agreement
// a security key offers for its PIN/UV protocols and the hmac-secret
// extension.
//
// The private scalar is secret: the scalar multiplication runs in a time and
// touches memory in an order that do not depend on it (fixed 4-bit windows,
// every table entry read for every window, complete addition formulas without
// exceptional cases). The peer's point is public and is checked before use.
// The shared secret is the x-coordinate of d * Q, as the key agreement uses it.
//
// Nothing here draws random numbers: the caller passes the random bytes of a
// fresh private scalar, so this floor needs no random source of its own.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kP256FieldBytes = 32;
// 0x04 || x || y, the only encoding of a peer's point accepted here.
constexpr size_t kP256UncompressedPointBytes = 1 + 2 * kP256FieldBytes;

// An affine point as two 32-byte big-endian coordinates. Not checked by
// itself; P256IsOnCurve tells.
struct P256PublicKey {
  uint8_t x[kP256FieldBytes];
  uint8_t y[kP256FieldBytes];
};

// True when (x, y) is a point of P-256: both coordinates below p and the curve
// equation holds. The point at infinity has no affine form and never passes.
bool P256IsOnCurve(const P256PublicKey& point);

// Reads 0x04 || x || y (65 bytes). Compressed points, the one-byte encoding
// of infinity and every other length are refused; so are points that are
// not on the curve.
bool P256ParseUncompressedPoint(const uint8_t* data, size_t length, P256PublicKey* out);

// Writes 0x04 || x || y.
void P256EncodeUncompressedPoint(const P256PublicKey& point, uint8_t out[kP256UncompressedPointBytes]);

// z = x-coordinate of d * peer, with d the 32-byte big-endian private scalar.
// Returns false (z zeroed) when d is 0 or not below the group order n, or
// when the peer's point is not on the curve.
bool P256EcdhSharedSecret(const uint8_t privateScalar[kP256FieldBytes], const P256PublicKey& peer,
                          uint8_t z[kP256FieldBytes]);

// publicKey = d * G. Returns false when d is 0 or not below n.
bool P256PublicKeyFromScalar(const uint8_t privateScalar[kP256FieldBytes], P256PublicKey* publicKey);

// One side's ephemeral key pair for one exchange; the scalar is wiped when the
// pair is destroyed. Make a fresh pair for every exchange.
class P256EcdhKeyPair {
 public:
  P256EcdhKeyPair() = default;
  ~P256EcdhKeyPair();
  P256EcdhKeyPair(const P256EcdhKeyPair&) = delete;
  P256EcdhKeyPair& operator=(const P256EcdhKeyPair&) = delete;

  // Takes 32 bytes from a cryptographic random generator as the private
  // scalar. Returns false, and the pair stays empty, when they do not form a
  // scalar in [1, n-1] (a chance of about 2^-32): draw again.
  bool Generate(const uint8_t random[kP256FieldBytes]);
  bool ready() const { return ready_; }
  const P256PublicKey& publicKey() const { return public_; }
  // The shared secret with `peer` (see P256EcdhSharedSecret); false when the
  // pair is empty or the peer's point is not on the curve.
  bool SharedSecret(const P256PublicKey& peer, uint8_t z[kP256FieldBytes]) const;

 private:
  uint8_t scalar_[kP256FieldBytes] = {};
  P256PublicKey public_ = {};
  bool ready_ = false;
};
