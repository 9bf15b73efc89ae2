// P-256 verification on crafted keys and signatures with fixed expected
// results, and the contracts of the inner arithmetic that those rest on.
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "crypto/p256.h"
#include "crypto/p256_g_table.h"
#include "crypto/p256_point.h"
#include "crypto/p256_scalar.h"
#include "crypto/tests/p256_crafted_vectors.h"
#include "crypto/tests/p256_test.h"

namespace {

using namespace keycrypto;

TEST(P256Verify, CraftedSignatures) {
  for (size_t i = 0; i < kCraftedSignatureCount; ++i) {
    const CraftedSignature& c = kCraftedSignatures[i];
    EXPECT_EQ(P256EcdsaVerify(HexToP256Int(c.qx), HexToP256Int(c.qy), HexToP256Int(c.e), HexToP256Int(c.r),
                              HexToP256Int(c.s)),
              c.expected)
        << c.name;
  }
}

TEST(P256IsValidPoint, CraftedKeys) {
  for (size_t i = 0; i < kCraftedKeyCount; ++i) {
    const CraftedKey& c = kCraftedKeys[i];
    EXPECT_EQ(P256IsValidPoint(HexToP256Int(c.x), HexToP256Int(c.y)), c.expected) << c.name;
  }
}

TEST(P256Tables, CommittedGeneratorTableMatchesAFreshComputation) {
  static AffinePoint fresh[kGTableSize];
  ComputeGOddMultiples(fresh, kGTableSize);
  for (int i = 0; i < kGTableSize; ++i) {
    EXPECT_TRUE(FeEqual(fresh[i].x, kGOddMultiples[i].x) && FeEqual(fresh[i].y, kGOddMultiples[i].y))
        << "entry " << i;
  }
}

Fe RandomFe(std::mt19937_64& random) {
  Fe a{{random(), random(), random(), random() >> 1}};  // < 2^255 < p
  return a;
}

bool JacobianEqual(const JacobianPoint& a, const JacobianPoint& b) {
  if (IsInfinity(a) || IsInfinity(b)) return IsInfinity(a) && IsInfinity(b);
  AffinePoint aa, bb;
  ToAffine(&aa, a);
  ToAffine(&bb, b);
  return FeEqual(aa.x, bb.x) && FeEqual(aa.y, bb.y);
}

TEST(P256Field, InverseAndMontgomeryRoundTrip) {
  std::mt19937_64 random(11);
  for (int i = 0; i < 200; ++i) {
    const Fe a = RandomFe(random);
    Fe m, back, inv, product, one;
    FeToMont(&m, a);
    FeFromMont(&back, m);
    ASSERT_TRUE(FeEqual(back, a));
    if (FeIsZero(a)) continue;
    FeInvert(&inv, m);
    FeMul(&product, inv, m);
    ASSERT_TRUE(FeEqual(product, kFeOne));
    FeFromMont(&one, product);
    ASSERT_EQ(one.v[0], 1u);
  }
  // Values at the top of the range: p - 1 squared is 1.
  Fe pMinus1{{kP[0] - 1, kP[1], kP[2], kP[3]}}, m, sq, plain;
  FeToMont(&m, pMinus1);
  FeSqr(&sq, m);
  FeFromMont(&plain, sq);
  EXPECT_TRUE(FeEqual(plain, Fe{{1, 0, 0, 0}}));
  // 0 - 1 wraps to p - 1: every carry of adding p back counts.
  Fe wrapped;
  FeSub(&wrapped, Fe{{0, 0, 0, 0}}, Fe{{1, 0, 0, 0}});
  for (int limb = 0; limb < 4; ++limb) EXPECT_EQ(wrapped.v[limb], pMinus1.v[limb]) << "limb " << limb;
  // Entering Montgomery form reduces values at or above p.
  Fe above{{kP[0], kP[1], kP[2], kP[3]}}, reduced;
  FeToMont(&reduced, above);
  EXPECT_TRUE(FeIsZero(reduced));
}

TEST(P256Scalar, InverseTimesValueIsOne) {
  std::mt19937_64 random(12);
  const Scalar one{{1, 0, 0, 0}};
  const Scalar nMinus1{{kN[0] - 1, kN[1], kN[2], kN[3]}};
  for (int i = 0; i < 100; ++i) {
    Scalar a{{random(), random(), random(), random()}};
    a = ScalarReduce(a);
    if (ScalarIsZero(a)) continue;
    const Scalar product = ScalarMul(a, ScalarInvert(a));
    ASSERT_EQ(0, CompareLimbs(product.v, one.v));
  }
  // (n - 1)^2 = 1 (mod n), and n - 1 is its own inverse.
  EXPECT_EQ(0, CompareLimbs(ScalarMul(nMinus1, nMinus1).v, one.v));
  EXPECT_EQ(0, CompareLimbs(ScalarInvert(nMinus1).v, nMinus1.v));
}

// The exceptional cases of the addition formulas.
TEST(P256Point, AdditionHandlesEqualOppositeAndInfiniteInputs) {
  JacobianPoint g, g2, g3, sum, neg, inf;
  FromAffine(&g, kG);
  PointDouble(&g2, g);
  PointAdd(&g3, g2, g);
  SetInfinity(&inf);

  PointAdd(&sum, g, g);  // P + P doubles
  EXPECT_TRUE(JacobianEqual(sum, g2));
  PointAddAffine(&sum, g, kG);
  EXPECT_TRUE(JacobianEqual(sum, g2));
  // The same point in another Jacobian representation (Z != 1).
  PointAdd(&sum, g3, g2);     // 5G
  JacobianPoint g5 = sum, viaDouble;
  PointAdd(&viaDouble, g2, g3);
  EXPECT_TRUE(JacobianEqual(g5, viaDouble));
  PointAdd(&sum, g3, g3);
  JacobianPoint g6;
  PointDouble(&g6, g3);
  EXPECT_TRUE(JacobianEqual(sum, g6));

  JacobianNegate(&neg, g3);
  PointAdd(&sum, g3, neg);    // P + (-P) = infinity
  EXPECT_TRUE(IsInfinity(sum));
  AffinePoint negG;
  AffineNegate(&negG, kG);
  PointAddAffine(&sum, g, negG);
  EXPECT_TRUE(IsInfinity(sum));

  PointAdd(&sum, inf, g3);
  EXPECT_TRUE(JacobianEqual(sum, g3));
  PointAdd(&sum, g3, inf);
  EXPECT_TRUE(JacobianEqual(sum, g3));
  PointAddAffine(&sum, inf, kG);
  EXPECT_TRUE(JacobianEqual(sum, g));
  PointDouble(&sum, inf);
  EXPECT_TRUE(IsInfinity(sum));
}

}  // namespace
