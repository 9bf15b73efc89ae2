#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The platform's data-protection primitive, one implementation per OS:
//   protect_win.cpp   CryptProtectData / CryptUnprotectData (ships).
//   protect_linux.cpp a test model for native builds, not for production.
// The conventions (entropy, flags, expected lengths) live in
// secret_protection.cpp on top of these two calls.

// Flag for a blob any account of this machine may open.
constexpr uint32_t kProtectLocalMachine = 4;

// Protects `length` bytes of `data` with `entropy` and `flags`. Returns false
// when the platform produced no blob; `blob` is then unchanged. Neither call
// ever shows a prompt (Windows: CRYPTPROTECT_UI_FORBIDDEN is always added).
bool PlatformProtect(const uint8_t* data, size_t length, const uint8_t* entropy,
                     size_t entropyLength, uint32_t flags, std::vector<uint8_t>& blob);

// Unprotects `blob` with `entropy` (no other flag). On success `plaintext` holds the
// plaintext (the caller wipes it) and the result is true; otherwise false and
// `plaintext` is unchanged.
bool PlatformUnprotect(const uint8_t* blob, size_t blobLength, const uint8_t* entropy,
                       size_t entropyLength, std::vector<uint8_t>& plaintext);
