// Fuzzes DecodeDerSignature and checks every accepted input against the
// layout rules directly: 30 q 02 a <r> 02 b <s>, short lengths, each integer
// 1..32 bytes after its leading zeros, values equal to those bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "crypto/der_signature.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckValue(const uint8_t* body, size_t length, const P256Int& value) {
  while (length > 0 && body[0] == 0) {
    ++body;
    --length;
  }
  Check(length >= 1 && length <= 32);
  uint8_t expected[32] = {0};
  std::memcpy(expected + 32 - length, body, length);
  const P256Int reference = BytesToP256Int(expected);
  Check(std::memcmp(reference.words, value.words, sizeof(value.words)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1000) return 0;
  P256Int r, s;
  if (DecodeDerSignature(data, static_cast<int32_t>(size), &r, &s) != 1) return 0;
  Check(size >= 8 && data[0] == 0x30 && data[1] + 2u == size && data[2] == 0x02);
  const size_t a = data[3];
  Check(a >= 1 && 4 + a + 2 <= size && data[4 + a] == 0x02);
  const size_t b = data[5 + a];
  Check(b >= 1 && 6 + a + b == size);
  CheckValue(data + 4, a, r);
  CheckValue(data + 6 + a, b, s);
  return 0;
}
