// SHA-256 (FIPS 180-4) with a small table of its operations.
#pragma once

#include <cstdint>

struct Sha256;

// The operations of one hash, so callers can hold "a hash" generically.
struct Sha256Operations {
  const Sha256Operations* (*init)(Sha256* context);
  void (*update)(Sha256* context, const void* data, int32_t length);
  const uint8_t* (*final)(Sha256* context);
  const uint8_t* (*hash)(const void* data, int32_t length, uint8_t* digest);
  int32_t digestSize;
};

// One SHA-256 computation; lives on the caller's stack.
struct Sha256 {
  const Sha256Operations* operations;
  uint64_t count;      // bytes hashed so far
  uint8_t block[64];   // pending input; after final, the digest in bytes 0..31
  uint32_t state[8];   // chaining value
};

constexpr int32_t kSha256DigestSize = 32;

// The operations table of SHA-256.
extern const Sha256Operations kSha256Operations;

// Starts a computation: standard initial state, count 0. Returns the table.
const Sha256Operations* Sha256Init(Sha256* context);
// Hashes `length` more bytes. A negative length or a null `data` with a
// non-zero length hashes nothing.
void Sha256Update(Sha256* context, const void* data, int32_t length);
// Pads, finishes and returns a pointer to the 32-byte digest, which stays in
// context->block until the context is initialised again.
const uint8_t* Sha256Final(Sha256* context);
// One call: hashes `length` bytes into the 32 bytes at `digest`; returns `digest`.
const uint8_t* Sha256Hash(const void* data, int32_t length, uint8_t* digest);
