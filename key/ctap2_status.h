// What became of a CTAP2 command, for the caller and the diagnostics line:
// the key's own status byte mapped to the cases the caller treats apart,
// and the checks of its answer.
#pragma once

#include <cstdint>

// Status bytes of the key's answers that the caller tells apart.
constexpr uint8_t kCtap2Ok = 0x00;
constexpr uint8_t kCtap2ErrInvalidCommand = 0x01;
constexpr uint8_t kCtap2ErrUnsupportedExtension = 0x16;
constexpr uint8_t kCtap2ErrUnsupportedAlgorithm = 0x26;
constexpr uint8_t kCtap2ErrKeepaliveCancel = 0x2D;
constexpr uint8_t kCtap2ErrNoCredentials = 0x2E;
constexpr uint8_t kCtap2ErrUserActionTimeout = 0x2F;
constexpr uint8_t kCtap2ErrPinInvalid = 0x31;
constexpr uint8_t kCtap2ErrPinBlocked = 0x32;
constexpr uint8_t kCtap2ErrPinAuthInvalid = 0x33;
constexpr uint8_t kCtap2ErrPinAuthBlocked = 0x34;
constexpr uint8_t kCtap2ErrPinNotSet = 0x35;
constexpr uint8_t kCtap2ErrPinRequired = 0x36;  // also PUAT_REQUIRED
constexpr uint8_t kCtap2ErrOperationDenied = 0x27;

enum class Ctap2Result {
  kOk,
  kTransportFailed,      // nothing usable came back over HID (see the diagnostics line)
  kNotCtap2,             // the key refused CBOR (ERROR INVALID_CMD or CTAP2 invalid command)
  kCancelled,            // cancelled by the caller (CANCEL sent)
  kUserActionTimeout,    // the key gave up waiting for the touch; the caller may ask again
  kNoCredentials,        // the key does not hold this credential
  kPinRequired,          // the key wants a PIN or built-in verification for this
  kPinInvalid,           // a wrong PIN (retries go down)
  kPinBlocked,           // no PIN retries left: the key must be reset
  kPinAuthBlocked,       // too many wrong PINs since the key was plugged in
  kPinAuthInvalid,       // the PIN token's authentication was refused
  kOperationDenied,      // the user or the key refused
  kKeyError,             // any other status byte from the key
  kMalformedAnswer,      // the answer does not parse, or lacks what it must carry
  kNoHmacSecret,         // the credential came without hmac-secret
  kCredProtectTooHigh,   // the credential requires verification to be used
  kWrongAlgorithm,       // not an ES256 key
  kWrongRelyingParty,    // rpIdHash is not the hash of our relying-party id
  kWrongCredential,      // the assertion names another credential
  kNoUserPresence,       // the UP flag is clear where a touch was asked for
  kUserVerified,         // the UV flag is set: its secret is not the sealed one
  kBadSignature,         // the signature does not verify under the stored key
  kOutOfMemory,
};

// A short English description of `result` (never null, never data).
const char* Ctap2ResultDescription(Ctap2Result result) noexcept;

// Maps a key's status byte (non-zero) to its result.
Ctap2Result Ctap2ResultFromStatus(uint8_t status) noexcept;
