// Misbehaviours the test arms through the control port. Each armed fault is
// used up by the first exchange it applies to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace softu2f {

enum class FaultKind {
  kOtherChannelFirst,     // the whole answer is sent on another channel first
  kInitWrongNonce,        // an INIT answer with a wrong nonce first
  kInitWrongLength,       // an INIT answer declaring 16 bytes first
  kError,                 // ERROR packet with code `arg` instead of an answer
  kBadSequence,           // first continuation packet numbered 1
  kStopMidAnswer,         // only the first part of the answer's packets
  kDelay,                 // answer held back `arg` milliseconds
  kOneByteAnswer,         // answer payload cut to one byte
  kDeclaredLengthTooBig,  // answer declares `arg` bytes (over 4096) and sends them
  kSilence,               // request dropped, nothing answered
};

// Which exchange uses the fault up.
enum class FaultScope {
  kNextExchange,  // the next complete request of any command
  kNextMsg,       // the next MSG request
  kNextInit,      // the next INIT request (the init-* faults always)
};

struct Fault {
  FaultKind kind;
  FaultScope scope;
  uint32_t arg;
};

// Parses a fault name and its argument ("" when none). Returns nullopt and
// sets `error` for an unknown name or a missing or out-of-range argument.
std::optional<Fault> ParseFault(const std::string& name, const std::string& arg,
                                bool msgOnly, std::string* error);

class FaultPlan {
 public:
  void Arm(const Fault& fault) { armed_.push_back(fault); }
  void Clear() { armed_.clear(); }
  // Removes and returns the armed faults that apply to an exchange whose
  // request command is INIT (`isInit`) or MSG (`isMsg`).
  std::vector<Fault> TakeFor(bool isInit, bool isMsg);

 private:
  std::vector<Fault> armed_;
};

// Finds a fault of `kind` among `faults`.
const Fault* FindFault(const std::vector<Fault>& faults, FaultKind kind);

}  // namespace softu2f
