#include "crypto/p256_field.h"

namespace keycrypto {

void FeInvert(Fe* r, const Fe& a) {
  // p - 2 = ffffffff 00000001 00000000 00000000 00000000 ffffffff ffffffff fffffffd
  // (32-bit words, most significant first). Built from runs of ones.
  Fe x2, x3, x6, x12, x15, x30, x32, t;
  FeSqr(&t, a);
  FeMul(&x2, t, a);  // a^(2^2-1)
  FeSqr(&t, x2);
  FeMul(&x3, t, a);  // a^(2^3-1)
  t = x3;
  for (int i = 0; i < 3; ++i) FeSqr(&t, t);
  FeMul(&x6, t, x3);
  t = x6;
  for (int i = 0; i < 6; ++i) FeSqr(&t, t);
  FeMul(&x12, t, x6);
  t = x12;
  for (int i = 0; i < 3; ++i) FeSqr(&t, t);
  FeMul(&x15, t, x3);
  t = x15;
  for (int i = 0; i < 15; ++i) FeSqr(&t, t);
  FeMul(&x30, t, x15);
  t = x30;
  for (int i = 0; i < 2; ++i) FeSqr(&t, t);
  FeMul(&x32, t, x2);  // a^(2^32-1)
  // ffffffff 00000001
  t = x32;
  for (int i = 0; i < 32; ++i) FeSqr(&t, t);
  FeMul(&t, t, a);
  // 00000000 00000000 00000000 (96 zero bits)
  for (int i = 0; i < 96; ++i) FeSqr(&t, t);
  // ffffffff
  for (int i = 0; i < 32; ++i) FeSqr(&t, t);
  FeMul(&t, t, x32);
  // ffffffff
  for (int i = 0; i < 32; ++i) FeSqr(&t, t);
  FeMul(&t, t, x32);
  // fffffffd = 30 ones, then 0, then 1
  for (int i = 0; i < 30; ++i) FeSqr(&t, t);
  FeMul(&t, t, x30);
  FeSqr(&t, t);
  FeSqr(&t, t);
  FeMul(r, t, a);
}

}  // namespace keycrypto
