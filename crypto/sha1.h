// SHA-1 (FIPS 180-4), used for file digests and the enrolment's application
// parameter. Not used for anything that relies on collision resistance here.
#pragma once

#include <cstdint>
#include <string>

// One SHA-1 computation; lives on the caller's stack. Reset before the first
// Update and after every Final.
struct Sha1 {
  uint32_t state[5];      // chaining value
  uint32_t bitCount[2];   // message length in bits, low word first
  uint8_t block[64];      // pending input
  uint8_t digest[20];     // result of the last Final
  uint32_t workspace[16]; // message schedule buffer of the compression (64 bytes)

  // Standard initial state, count 0.
  void Reset();
  // Hashes `length` more bytes (a null `data` hashes nothing).
  void Update(const uint8_t* data, uint32_t length);
  // Pads and finishes into `digest`, then clears block, state and count and
  // runs the compression once more over the cleared block, so nothing of the
  // message stays behind. Reset before using the context again.
  void Final();
  // Updates with the whole content of the file at `path`, read in pieces of
  // 8000 bytes and then the remainder (the caller resets before and calls
  // Final after). Returns 1 when the file was read and hashed, 0 when `path`
  // is null or empty, the file cannot be opened, or a read fails.
  int HashFile(const char16_t* path);
  // Appends the digest as 40 upper-case hex digits.
  void Report(std::u16string* text) const;
  void Report(std::string* text) const;
};
