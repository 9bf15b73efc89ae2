// Group operations on P-256 (y^2 = x^3 - 3x + b) in Jacobian coordinates.
//
// Internal to keycrypto. A Jacobian point (X, Y, Z) stands for the affine
// point (X/Z^2, Y/Z^3); Z = 0 is the point at infinity. Coordinates are field
// elements in Montgomery form. Not constant time: only public points pass.
#pragma once

#include "crypto/p256_field.h"

namespace keycrypto {

struct JacobianPoint {
  Fe x, y, z;
};

struct AffinePoint {
  Fe x, y;
};

inline bool IsInfinity(const JacobianPoint& p) { return FeIsZero(p.z); }

inline void SetInfinity(JacobianPoint* r) {
  r->x = kFeOne;
  r->y = kFeOne;
  r->z = Fe{{0, 0, 0, 0}};
}

inline void FromAffine(JacobianPoint* r, const AffinePoint& a) {
  r->x = a.x;
  r->y = a.y;
  r->z = kFeOne;
}

// r = 2p (4M + 4S, using a = -3). Works for every input: infinity stays
// infinity, and no point of this prime-order curve has y = 0. r may alias p.
inline void PointDouble(JacobianPoint* r, const JacobianPoint& p) {
  Fe delta, gamma, beta, alpha, t1, t2, x3, y3, z3;
  FeSqr(&delta, p.z);
  FeSqr(&gamma, p.y);
  FeMul(&beta, p.x, gamma);
  FeSub(&t1, p.x, delta);
  FeAdd(&t2, p.x, delta);
  FeMul(&alpha, t1, t2);
  FeMulSmall(&alpha, alpha, 3);  // alpha = 3 (x - delta)(x + delta)
  FeSqr(&x3, alpha);
  FeMulSmall(&t1, beta, 4);      // 4 beta
  FeAdd(&t2, t1, t1);            // 8 beta
  FeSub(&x3, x3, t2);            // x3 = alpha^2 - 8 beta
  FeMul(&z3, p.y, p.z);
  FeAdd(&z3, z3, z3);            // z3 = 2yz
  FeSub(&t1, t1, x3);
  FeMul(&y3, alpha, t1);         // alpha (4 beta - x3)
  FeSqr(&t2, gamma);
  FeMulSmall(&t2, t2, 8);        // 8 gamma^2
  FeSub(&y3, y3, t2);
  r->x = x3;
  r->y = y3;
  r->z = z3;
}

// r = p + q for any two points (12M + 4S), including the exceptional cases:
// either input at infinity, p = q (handled by doubling) and p = -q (giving
// infinity). r may alias p or q.
inline void PointAdd(JacobianPoint* r, const JacobianPoint& p, const JacobianPoint& q) {
  if (IsInfinity(p)) {
    *r = q;
    return;
  }
  if (IsInfinity(q)) {
    *r = p;
    return;
  }
  Fe z1z1, z2z2, u1, u2, s1, s2, h, rr, t;
  FeSqr(&z1z1, p.z);
  FeSqr(&z2z2, q.z);
  FeMul(&u1, p.x, z2z2);
  FeMul(&u2, q.x, z1z1);
  FeMul(&t, q.z, z2z2);
  FeMul(&s1, p.y, t);
  FeMul(&t, p.z, z1z1);
  FeMul(&s2, q.y, t);
  FeSub(&h, u2, u1);
  FeSub(&rr, s2, s1);
  if (FeIsZero(h)) {
    if (FeIsZero(rr)) {
      PointDouble(r, p);
    } else {
      SetInfinity(r);
    }
    return;
  }
  Fe hh, hhh, v, x3, y3, z3;
  FeSqr(&hh, h);
  FeMul(&hhh, h, hh);
  FeMul(&v, u1, hh);
  FeSqr(&x3, rr);
  FeSub(&x3, x3, hhh);
  FeSub(&x3, x3, v);
  FeSub(&x3, x3, v);          // x3 = rr^2 - h^3 - 2 u1 h^2
  FeSub(&t, v, x3);
  FeMul(&y3, rr, t);
  FeMul(&t, s1, hhh);
  FeSub(&y3, y3, t);          // y3 = rr (u1 h^2 - x3) - s1 h^3
  FeMul(&z3, p.z, q.z);
  FeMul(&z3, z3, h);          // z3 = z1 z2 h
  r->x = x3;
  r->y = y3;
  r->z = z3;
}

// r = p + q with q affine (not infinity) (8M + 3S), with the same exceptional
// cases as PointAdd. r may alias p.
inline void PointAddAffine(JacobianPoint* r, const JacobianPoint& p, const AffinePoint& q) {
  if (IsInfinity(p)) {
    FromAffine(r, q);
    return;
  }
  Fe z1z1, u2, s2, h, rr, t;
  FeSqr(&z1z1, p.z);
  FeMul(&u2, q.x, z1z1);
  FeMul(&t, p.z, z1z1);
  FeMul(&s2, q.y, t);
  FeSub(&h, u2, p.x);
  FeSub(&rr, s2, p.y);
  if (FeIsZero(h)) {
    if (FeIsZero(rr)) {
      PointDouble(r, p);
    } else {
      SetInfinity(r);
    }
    return;
  }
  Fe hh, hhh, v, x3, y3, z3;
  FeSqr(&hh, h);
  FeMul(&hhh, h, hh);
  FeMul(&v, p.x, hh);
  FeSqr(&x3, rr);
  FeSub(&x3, x3, hhh);
  FeSub(&x3, x3, v);
  FeSub(&x3, x3, v);
  FeSub(&t, v, x3);
  FeMul(&y3, rr, t);
  FeMul(&t, p.y, hhh);
  FeSub(&y3, y3, t);
  FeMul(&z3, p.z, h);
  r->x = x3;
  r->y = y3;
  r->z = z3;
}

// r = -p for an affine point (p.y = 0 does not occur on this curve).
inline void AffineNegate(AffinePoint* r, const AffinePoint& p) {
  const Fe zero = {{0, 0, 0, 0}};
  r->x = p.x;
  FeSub(&r->y, zero, p.y);
}

inline void JacobianNegate(JacobianPoint* r, const JacobianPoint& p) {
  const Fe zero = {{0, 0, 0, 0}};
  r->x = p.x;
  FeSub(&r->y, zero, p.y);
  r->z = p.z;
}

// Converts a non-infinite point to affine form (one field inversion).
void ToAffine(AffinePoint* r, const JacobianPoint& p);

// The generator G in Montgomery form.
constexpr AffinePoint kG = {
    {{0x79e730d418a9143cULL, 0x75ba95fc5fedb601ULL, 0x79fb732b77622510ULL, 0x18905f76a53755c6ULL}},
    {{0xddf25357ce95560aULL, 0x8b4ab8e4ba19e45cULL, 0xd2e88688dd21f325ULL, 0x8571ff1825885d85ULL}}};

// Width of the signed window used for multiples of G, and the number of odd
// multiples 1G, 3G, ..., (2^(w-1) - 1)G kept in the precomputed table.
constexpr int kGWindow = 8;
constexpr int kGTableSize = 1 << (kGWindow - 2);

// Fills out[i] with (2i + 1)G for i < count, computed from scratch. The
// committed table is made by this; tests compare the two.
void ComputeGOddMultiples(AffinePoint* out, int count);

}  // namespace keycrypto
