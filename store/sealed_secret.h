// Sealing of a stored secret (an entry's password) to a security key's
// hmac-secret output: without the enrolled key and a touch the blob cannot be
// opened, whatever else protects the file around it.
//
// Sealing key = HKDF-SHA-256(input: the key's 32-byte hmac-secret output,
// salt: none, info: "Ostrel sealed secret, format 1"). The secret is
// encrypted with AES-256-GCM under a fresh random 96-bit nonce; the
// associated data binds the blob to its entry (scope, domain, user,
// credential id) and to the format version, so a blob copied into another
// entry, or with any byte changed, does not open.
//
// Blob, format 1:
//   "OSS" 0x01 | nonce (12 bytes) | ciphertext (as long as the secret) | tag (16 bytes)
// Associated data (never stored, rebuilt from the entry):
//   "OSS" 0x01 | scope (1 byte: 1 Local, 2 Remote)
//   | u32 big-endian length + domain as UTF-16LE | same for user
//   | u32 big-endian length + credential id
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/secret_bytes.h"

namespace sealing {

constexpr size_t kHmacOutputBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr uint8_t kFormatVersion = 1;
// Header, nonce and tag around the ciphertext.
constexpr size_t kBlobOverheadBytes = 4 + kNonceBytes + 16;
// Longest secret sealed (a Windows password is at most 256 UTF-16 units).
constexpr size_t kMaxSecretBytes = 4096;

enum class Scope : uint8_t { kLocal = 1, kRemote = 2 };

// The entry a blob belongs to. Pass the values exactly as the entry stores
// them: a different spelling (case included) is a different entry.
struct Binding {
  Scope scope = Scope::kLocal;
  std::u16string domain;
  std::u16string user;
  std::vector<uint8_t> credentialId;
};

// Seals `secret` for `binding`. `nonce` must be 12 fresh random bytes (never
// reused with the same hmac output). False, with `blob` empty, when the
// secret is longer than kMaxSecretBytes or the cipher fails. The derived key
// is wiped before returning.
bool Seal(const uint8_t hmacOutput[kHmacOutputBytes], const Binding& binding, const uint8_t* secret,
          size_t secretLength, const uint8_t nonce[kNonceBytes], std::vector<uint8_t>* blob);

enum class OpenResult {
  kOpened,
  kNotSealed,           // too short or without the format's header
  kUnknownVersion,      // a header of a format this version does not know
  kRefused,             // the tag does not match: another key's output, another
                        // entry's blob, or a damaged blob
};

// Opens a blob of `binding` with the key's hmac output. Only kOpened fills
// `secret`; every other answer leaves it empty and says why on the
// diagnostics channel.
OpenResult Open(const uint8_t hmacOutput[kHmacOutputBytes], const Binding& binding, const uint8_t* blob,
                size_t blobLength, SecretBytes* secret);

// A short reason for logs and status texts (no secret in it).
const char* DescribeOpenResult(OpenResult result);

}  // namespace sealing
