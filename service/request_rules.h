// What the service does with one whole request: the refusal rules in one
// place, before anything reaches a key. Pure: no I/O, no key, no clock.
#pragma once

#include <string>
#include <vector>

#include "key/key_service_protocol.h"

namespace keyservice {

// Whether a key path names a HID device this system's port would open.
using KeyPathCheck = bool (*)(const std::u16string& path) noexcept;

struct RequestDecision {
  enum class Kind {
    kAnswer,      // send `answer`; the connection stays open
    kRefuseAndEnd,  // send `answer` (a refusal), then close the connection
    kListKeys,    // answer with the attached keys
    kAuthenticate,  // run `request` on its key
    kAbort,       // abort the caller's outstanding exchange, then answer
  };
  Kind kind = Kind::kAnswer;
  std::vector<uint8_t> answer;  // the encoded message to send, for kAnswer and kRefuseAndEnd
  bool refused = false;         // `answer` is a refusal, for `refusal`
  ServiceRefusal refusal = ServiceRefusal::kMalformed;
  AuthenticateRequest request;  // for kAuthenticate
};

// The encoded refusal message for `reason`.
std::vector<uint8_t> RefusalMessage(ServiceRefusal reason);

// Decides on `message`, a request the reader delivered whole. Refused:
// answer types sent as requests and malformed bodies (connection ends),
// registration, an application parameter that is not an entry's, and a key
// path that `isHidPath` does not accept (connection stays).
RequestDecision DecideRequest(const Message& message, KeyPathCheck isHidPath);

}  // namespace keyservice
