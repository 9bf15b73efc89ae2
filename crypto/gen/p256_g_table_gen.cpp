// Prints the table of odd multiples of the P-256 generator that
// p256_g_table.inc holds. Build it with the keycrypto sources and run:
//   p256_g_table_gen > crypto/p256_g_table.inc
#include <cinttypes>
#include <cstdio>

#include "crypto/p256_point.h"

int main() {
  using namespace keycrypto;
  AffinePoint table[kGTableSize];
  ComputeGOddMultiples(table, kGTableSize);
  std::printf("// Odd multiples (2i + 1)G of the P-256 generator, i = 0..%d, as affine\n", kGTableSize - 1);
  std::printf("// points in Montgomery form. Made by gen/p256_g_table_gen.cpp; do not edit.\n");
  for (int i = 0; i < kGTableSize; ++i) {
    const Fe* coords[2] = {&table[i].x, &table[i].y};
    std::printf("{");
    for (int c = 0; c < 2; ++c) {
      std::printf("{{0x%016" PRIx64 "ULL, 0x%016" PRIx64 "ULL, 0x%016" PRIx64 "ULL, 0x%016" PRIx64 "ULL}}%s",
                  coords[c]->v[0], coords[c]->v[1], coords[c]->v[2], coords[c]->v[3], c == 0 ? ",\n " : "");
    }
    std::printf("},\n");
  }
  return 0;
}
