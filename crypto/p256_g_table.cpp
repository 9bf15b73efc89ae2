#include "crypto/p256_g_table.h"

namespace keycrypto {

const AffinePoint kGOddMultiples[kGTableSize] = {
#include "crypto/p256_g_table.inc"
};

}  // namespace keycrypto
