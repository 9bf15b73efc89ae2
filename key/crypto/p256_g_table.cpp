#include "key/crypto/p256_g_table.h"

namespace keycrypto {

const AffinePoint kGOddMultiples[kGTableSize] = {
#include "key/crypto/p256_g_table.inc"
};

}  // namespace keycrypto
