#include <windows.h>
#include <bcrypt.h>

#include <cstring>

#include "key/random.h"

bool FillRandom(uint8_t* out, size_t length) {
  while (length > 0) {
    const ULONG chunk = length > 0x10000000 ? 0x10000000 : static_cast<ULONG>(length);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      std::memset(out, 0, length);
      return false;
    }
    out += chunk;
    length -= chunk;
  }
  return true;
}
