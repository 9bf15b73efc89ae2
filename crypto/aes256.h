// AES-256 through the operating system's cipher (CNG on Windows, the system's
// libcrypto in the native build), in the two modes this program needs:
// CBC without padding, as a security key's PIN/UV protocols use it, and GCM
// for sealed secrets. Each call sets a key up, runs one message and destroys
// the key; nothing is kept between calls.
//
// Lengths are limited to what the platform takes in one call (below 2^31
// bytes). Failures of the platform are reported on the diagnostics channel.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kAes256KeyBytes = 32;
constexpr size_t kAesBlockBytes = 16;
constexpr size_t kAesGcmNonceBytes = 12;
constexpr size_t kAesGcmTagBytes = 16;

// CBC without padding: `length` must be a multiple of 16 (0 included); `out`
// receives `length` bytes and may be `in` itself but must not overlap it
// otherwise. False on a bad length or a platform failure (out zeroed).
bool Aes256CbcEncrypt(const uint8_t key[kAes256KeyBytes], const uint8_t iv[kAesBlockBytes],
                      const uint8_t* in, size_t length, uint8_t* out);
bool Aes256CbcDecrypt(const uint8_t key[kAes256KeyBytes], const uint8_t iv[kAesBlockBytes],
                      const uint8_t* in, size_t length, uint8_t* out);

// GCM with a 96-bit nonce and a full 16-byte tag. `ciphertext` receives
// `length` bytes. False on a platform failure (outputs zeroed).
bool Aes256GcmEncrypt(const uint8_t key[kAes256KeyBytes], const uint8_t nonce[kAesGcmNonceBytes],
                      const uint8_t* associatedData, size_t associatedLength, const uint8_t* plaintext,
                      size_t length, uint8_t* ciphertext, uint8_t tag[kAesGcmTagBytes]);

// Checks the tag and decrypts into `plaintext` (`length` bytes). False, with
// `plaintext` zeroed, when the tag does not match (any change to the key,
// nonce, associated data, ciphertext or tag) or the platform fails.
bool Aes256GcmDecrypt(const uint8_t key[kAes256KeyBytes], const uint8_t nonce[kAesGcmNonceBytes],
                      const uint8_t* associatedData, size_t associatedLength, const uint8_t* ciphertext,
                      size_t length, const uint8_t tag[kAesGcmTagBytes], uint8_t* plaintext);
