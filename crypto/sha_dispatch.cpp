// Chooses between the portable compression code and the SHA instructions.
#include <atomic>

#include "crypto/sha_backend.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define KEYCRYPTO_HAVE_SHA_EXT 1
#endif

namespace keycrypto {
namespace {

std::atomic<bool> forcePortable{false};

bool DetectShaExtensions() {
#ifdef KEYCRYPTO_HAVE_SHA_EXT
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(1, 0, eax, ebx, ecx, edx);
  const bool sse41 = (ecx & (1u << 19)) != 0;
  const bool ssse3 = (ecx & (1u << 9)) != 0;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  const bool sha = (ebx & (1u << 29)) != 0;
  return sse41 && ssse3 && sha;
#else
  return false;
#endif
}

}  // namespace

bool ShaExtensionsSupported() {
  static const bool supported = DetectShaExtensions();
  return supported;
}

void ForcePortableSha(bool on) { forcePortable.store(on, std::memory_order_relaxed); }

bool UsingShaExtensions() {
  return ShaExtensionsSupported() && !forcePortable.load(std::memory_order_relaxed);
}

void Sha256Blocks(uint32_t state[8], const uint8_t* data, size_t blocks) {
  if (UsingShaExtensions()) {
    Sha256BlocksShaExt(state, data, blocks);
  } else {
    Sha256BlocksPortable(state, data, blocks);
  }
}

void Sha1Blocks(uint32_t state[5], const uint8_t* data, size_t blocks, uint32_t schedule[16]) {
  if (UsingShaExtensions()) {
    Sha1BlocksShaExt(state, data, blocks);
  } else {
    Sha1BlocksPortable(state, data, blocks, schedule);
  }
}

#ifndef KEYCRYPTO_HAVE_SHA_EXT
// Never reached: ShaExtensionsSupported() is false on such builds.
void Sha256BlocksShaExt(uint32_t state[8], const uint8_t* data, size_t blocks) {
  Sha256BlocksPortable(state, data, blocks);
}
void Sha1BlocksShaExt(uint32_t state[5], const uint8_t* data, size_t blocks) {
  uint32_t schedule[16];
  Sha1BlocksPortable(state, data, blocks, schedule);
}
#endif

}  // namespace keycrypto
