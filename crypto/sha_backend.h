// Block compression functions of SHA-1 and SHA-256 and the choice between the
// portable code and the CPU's SHA instructions. Internal to keycrypto; tests
// and benchmarks use it to run both paths.
#pragma once

#include <cstddef>
#include <cstdint>

namespace keycrypto {

// The 64 round constants of SHA-256, shared by both compression paths
// (16-byte aligned for the SHA instructions' loads).
alignas(16) extern const uint32_t kSha256RoundConstants[64];

// True when this build has the SHA-instruction path and the CPU supports it
// (SHA extensions and SSE4.1). Determined once.
bool ShaExtensionsSupported();

// When `on`, every later compression uses the portable code even where the
// SHA instructions exist. Process-wide; meant for tests and benchmarks.
void ForcePortableSha(bool on);

// True when compressions currently run on the SHA instructions.
bool UsingShaExtensions();

// Compresses `blocks` consecutive 64-byte blocks at `data` into `state`,
// through whichever path is active.
void Sha256Blocks(uint32_t state[8], const uint8_t* data, size_t blocks);
// Same for SHA-1; the portable path keeps its message schedule in `schedule`.
void Sha1Blocks(uint32_t state[5], const uint8_t* data, size_t blocks, uint32_t schedule[16]);

// The individual paths. The *ShaExt functions may be called only when
// ShaExtensionsSupported() is true.
void Sha256BlocksPortable(uint32_t state[8], const uint8_t* data, size_t blocks);
void Sha1BlocksPortable(uint32_t state[5], const uint8_t* data, size_t blocks, uint32_t schedule[16]);
void Sha256BlocksShaExt(uint32_t state[8], const uint8_t* data, size_t blocks);
void Sha1BlocksShaExt(uint32_t state[5], const uint8_t* data, size_t blocks);

}  // namespace keycrypto
