// Sizes and offsets of what a key answers to REGISTER and AUTHENTICATE, and of
// the record that enrolment keeps per key.
#pragma once

#include <cstddef>

// The key's registration answer area: reserved byte 0x05, user public key
// (0x04 || X || Y), key handle length L, key handle, attestation certificate
// (DER), attestation signature (DER), zero padding.
constexpr size_t kRegistrationDataSize = 2315;
constexpr size_t kRegistrationUserKeyOffset = 1;
constexpr size_t kPublicKeySize = 65;
constexpr size_t kRegistrationHandleLengthOffset = 66;
constexpr size_t kRegistrationHandleOffset = 67;
constexpr size_t kMinKeyHandleLength = 64;

// The key's authentication answer: user presence (1), counter (4, big
// endian), DER signature of at most 72 bytes.
constexpr size_t kAuthenticationAnswerSize = 77;

constexpr size_t kParameterSize = 32;  // challenge and application parameter

// RegistrationRecord: the 32-byte application parameter followed by the
// 2315-byte registration answer area. Its user public key is therefore at
// offset 33 and the key handle length at offset 98.
constexpr size_t kRegistrationRecordSize = kParameterSize + kRegistrationDataSize;  // 2347
constexpr size_t kRecordApplicationParameterOffset = 0;
constexpr size_t kRecordRegistrationDataOffset = kParameterSize;
