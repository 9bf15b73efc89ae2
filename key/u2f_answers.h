// Checks of a key's REGISTER and AUTHENTICATE answers. Plain functions of the
// answer bytes and the parameters that were sent, so that they serve the
// device session as well as checks of recorded messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The DER prefix of a SubjectPublicKeyInfo for an id-ecPublicKey key on
// prime256v1, up to and including the bit string's unused-bits byte.
extern const char kP256SpkiPrefixHex[];

// Turns hex text into bytes, two characters per byte, high nibble first.
// Characters other than 0-9, A-F, a-f count as 0; an unpaired last character
// is dropped.
std::vector<uint8_t> HexToBytes(const std::string& hex);

// Checks a registration answer (answer data without the status word):
// layout (reserved byte 0x05, uncompressed user key, key handle of at least
// 64 bytes, a 0x30 0x82 certificate and a DER signature all inside 2315
// bytes), the attestation key (the 65 bytes after the first P-256
// SubjectPublicKeyInfo prefix in the certificate, a valid point), and the
// attestation signature over 0x00 || applicationParameter || challenge ||
// key handle || user public key. Returns true when all of it holds.
bool VerifyRegistrationAnswer(const uint8_t* answer, size_t length, const uint8_t challenge[32],
                              const uint8_t applicationParameter[32]) noexcept;

// Checks an authentication answer (answer data without the status word, 1 to
// 77 bytes): user presence byte 1, a DER signature from offset 5 that verifies
// under `userPublicKey` (65 bytes, 0x04 || X || Y; the first byte is not
// examined) over SHA-256(applicationParameter || presence || counter ||
// challenge). Returns true and the counter (host order) in `*counter` when it
// holds; false and 0 otherwise.
bool VerifyAuthenticationAnswer(const uint8_t* answer, size_t length, const uint8_t challenge[32],
                                const uint8_t applicationParameter[32],
                                const uint8_t userPublicKey[65], uint32_t* counter) noexcept;
