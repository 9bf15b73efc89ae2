#include "crypto/der_signature.h"

#include <cstring>

namespace {

// Reads one INTEGER body of `length` bytes (length >= 1) as an unsigned value:
// leading zero bytes are skipped; 1 to 32 bytes must remain. Returns false
// otherwise.
bool ReadUnsigned(const uint8_t* body, int length, P256Int* out) {
  while (length > 0 && body[0] == 0) {
    ++body;
    --length;
  }
  if (length < 1 || length > 32) return false;
  uint8_t padded[32] = {0};
  std::memcpy(padded + (32 - length), body, static_cast<size_t>(length));
  *out = BytesToP256Int(padded);
  return true;
}

}  // namespace

int DecodeDerSignature(const uint8_t* signature, int32_t length, P256Int* r, P256Int* s) {
  if (signature == nullptr || r == nullptr || s == nullptr) return 0;
  // SEQUENCE { INTEGER r, INTEGER s }, short-form lengths only:
  // 30 q 02 a <r: a bytes> 02 b <s: b bytes>, with q = a + b + 4.
  if (length < 8 || signature[0] != 0x30 || signature[2] != 0x02) return 0;
  const int q = signature[1];
  if (q < 1 || q + 2 != length) return 0;
  const int a = signature[3];
  if (a < 1 || a > q - 5) return 0;
  if (signature[4 + a] != 0x02) return 0;
  const int b = signature[5 + a];
  if (b < 1 || b != q - a - 4) return 0;
  if (!ReadUnsigned(signature + 4, a, r)) return 0;
  if (!ReadUnsigned(signature + 6 + a, b, s)) return 0;
  return 1;
}
