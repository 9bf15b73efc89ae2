#include "key/ctap2_status.h"

const char* Ctap2ResultDescription(Ctap2Result result) noexcept {
  switch (result) {
    case Ctap2Result::kOk: return "no error";
    case Ctap2Result::kTransportFailed: return "the key could not be reached";
    case Ctap2Result::kNotCtap2: return "the key does not speak CTAP2";
    case Ctap2Result::kCancelled: return "cancelled";
    case Ctap2Result::kUserActionTimeout: return "the key was not touched in time";
    case Ctap2Result::kNoCredentials: return "the key does not hold this credential";
    case Ctap2Result::kPinRequired: return "the key requires its PIN or built-in verification";
    case Ctap2Result::kPinInvalid: return "wrong PIN";
    case Ctap2Result::kPinBlocked: return "the key's PIN is blocked";
    case Ctap2Result::kPinAuthBlocked: return "too many wrong PINs: unplug the key and plug it in again";
    case Ctap2Result::kPinAuthInvalid: return "the key refused the PIN token";
    case Ctap2Result::kOperationDenied: return "the key refused the operation";
    case Ctap2Result::kKeyError: return "the key reported an error";
    case Ctap2Result::kMalformedAnswer: return "the key's answer is malformed";
    case Ctap2Result::kNoHmacSecret: return "the credential does not offer hmac-secret";
    case Ctap2Result::kCredProtectTooHigh: return "the credential requires user verification";
    case Ctap2Result::kWrongAlgorithm: return "the credential's key is not an ES256 key";
    case Ctap2Result::kWrongRelyingParty: return "the answer is for another relying party";
    case Ctap2Result::kWrongCredential: return "the answer names another credential";
    case Ctap2Result::kNoUserPresence: return "the answer does not show a touch";
    case Ctap2Result::kUserVerified: return "the answer was made with user verification";
    case Ctap2Result::kBadSignature: return "the answer's signature does not verify";
    case Ctap2Result::kOutOfMemory: return "out of memory";
  }
  return "unknown result";
}

Ctap2Result Ctap2ResultFromStatus(uint8_t status) noexcept {
  switch (status) {
    case kCtap2Ok: return Ctap2Result::kOk;
    case kCtap2ErrInvalidCommand: return Ctap2Result::kNotCtap2;
    case kCtap2ErrKeepaliveCancel: return Ctap2Result::kCancelled;
    case kCtap2ErrNoCredentials: return Ctap2Result::kNoCredentials;
    case kCtap2ErrUserActionTimeout: return Ctap2Result::kUserActionTimeout;
    case kCtap2ErrPinInvalid: return Ctap2Result::kPinInvalid;
    case kCtap2ErrPinBlocked: return Ctap2Result::kPinBlocked;
    case kCtap2ErrPinAuthInvalid: return Ctap2Result::kPinAuthInvalid;
    case kCtap2ErrPinAuthBlocked: return Ctap2Result::kPinAuthBlocked;
    case kCtap2ErrPinRequired: return Ctap2Result::kPinRequired;
    case kCtap2ErrOperationDenied: return Ctap2Result::kOperationDenied;
    default: return Ctap2Result::kKeyError;
  }
}
