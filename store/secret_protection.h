#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Data-protection conventions shared by every secret in the users files.

// Optional entropy of every blob: the 11 ASCII bytes "PopupNotice", no terminator.
extern const uint8_t kSecretEntropy[11];

// Plaintext size of every "p" blob: 1000 UTF-16LE units, zero-filled.
constexpr size_t kPasswordBlockSize = 2000;
// Longest password a PasswordBlock holds (one unit stays for the terminator).
constexpr size_t kMaxPasswordLength = kPasswordBlockSize / 2 - 1;
// Plaintext size of every "k" blob the store writes: the registration record
// enrolment keeps per key (the key library's kRegistrationRecordSize; the
// programs that hand records to the store check that the two agree).
constexpr size_t kStoredRecordSize = 2347;

// The password as UTF-16LE followed by zero bytes up to 2000 bytes. The whole
// block is protected. Wipes itself when destroyed.
class PasswordBlock {
 public:
  PasswordBlock();
  ~PasswordBlock();
  PasswordBlock(const PasswordBlock&) = delete;
  PasswordBlock& operator=(const PasswordBlock&) = delete;

  // Takes a zero-terminated password (null counts as empty). Returns false, and
  // leaves the block all zero, when it has more than kMaxPasswordLength units.
  bool Fill(const char16_t* password);

  uint8_t* data() { return bytes_; }
  const uint8_t* data() const { return bytes_; }
  static constexpr size_t size() { return kPasswordBlockSize; }

 private:
  uint8_t bytes_[kPasswordBlockSize];
};

// Protects `length` bytes of `plaintext` with the entropy above, for the
// machine when `machineScope` is set, else for the current user. On success
// `blob` holds exactly the protected blob and the result is true; when the
// platform returns no output the result is false and `blob` is unchanged.
bool ProtectSecret(const uint8_t* plaintext, size_t length, bool machineScope,
                   std::vector<uint8_t>& blob) noexcept;

// Unprotects `blobLength` bytes of `blob` with the entropy above. Returns true
// and writes exactly `expectedLength` bytes to `out` when the plaintext has
// exactly that length. Returns false, leaving `out` untouched, when the blob
// does not open (other account or scope, other entropy, damaged) or the
// plaintext length differs. `out` must have room for `expectedLength` bytes.
// The intermediate plaintext is wiped.
bool UnprotectSecret(const uint8_t* blob, size_t blobLength, uint8_t* out,
                     size_t expectedLength) noexcept;
