#include "crypto/p256_point.h"

namespace keycrypto {

void ToAffine(AffinePoint* r, const JacobianPoint& p) {
  Fe zInv, zInv2, zInv3;
  FeInvert(&zInv, p.z);
  FeSqr(&zInv2, zInv);
  FeMul(&zInv3, zInv2, zInv);
  FeMul(&r->x, p.x, zInv2);
  FeMul(&r->y, p.y, zInv3);
}

void ComputeGOddMultiples(AffinePoint* out, int count) {
  JacobianPoint g, twoG, acc;
  FromAffine(&g, kG);
  PointDouble(&twoG, g);
  acc = g;
  for (int i = 0; i < count; ++i) {
    ToAffine(&out[i], acc);
    PointAdd(&acc, acc, twoG);
  }
}

}  // namespace keycrypto
