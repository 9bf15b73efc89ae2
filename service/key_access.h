// What the service asks of the keys: the attached ones, and one U2F
// authentication on one of them. The service's HID implementation is
// hid_key_access.h; tests supply their own.
#pragma once

#include <vector>

#include "key/key_service_protocol.h"
#include "service/abort_signal.h"

namespace keyservice {

struct ExchangeOutcome {
  bool answered = false;                              // the key answered
  ServiceRefusal failure = ServiceRefusal::kNoAnswer;  // why not, when it did not
  AuthenticateAnswer answer;
};

class KeyAccess {
 public:
  virtual ~KeyAccess() = default;
  // The attached security keys.
  virtual std::vector<ListedKey> List() = 0;
  // Sends `request` to its key and gathers the answer, within the key
  // library's time budgets. Ends within milliseconds once `abort` is raised
  // (outcome kAborted).
  virtual ExchangeOutcome Authenticate(const AuthenticateRequest& request, AbortSignal& abort) = 0;
};

}  // namespace keyservice
