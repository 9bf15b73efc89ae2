#include "tools/softu2f/fault_plan.h"

#include <cerrno>
#include <cstdlib>

namespace softu2f {
namespace {

struct NamedFault {
  const char* name;
  FaultKind kind;
  bool needsArg;
  uint32_t defaultArg;
  uint32_t minArg;
  uint32_t maxArg;
};

constexpr NamedFault kFaults[] = {
    {"other-channel-first", FaultKind::kOtherChannelFirst, false, 0, 0, 0},
    {"init-wrong-nonce", FaultKind::kInitWrongNonce, false, 0, 0, 0},
    {"init-wrong-length", FaultKind::kInitWrongLength, false, 0, 0, 0},
    {"error", FaultKind::kError, true, 0, 0, 255},
    {"bad-sequence", FaultKind::kBadSequence, false, 0, 0, 0},
    {"stop-mid-answer", FaultKind::kStopMidAnswer, false, 0, 0, 0},
    {"delay", FaultKind::kDelay, true, 0, 0, 600000},
    {"one-byte-answer", FaultKind::kOneByteAnswer, false, 0, 0, 0},
    // 7609 is the largest message the framing can carry.
    {"declared-length-too-big", FaultKind::kDeclaredLengthTooBig, false, 5000, 4097, 7609},
    {"silence", FaultKind::kSilence, false, 0, 0, 0},
};

// Decimal or 0x-prefixed hexadecimal.
bool ParseNumber(const std::string& text, uint32_t* out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || text[0] == '-' || value > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

std::optional<Fault> ParseFault(const std::string& name, const std::string& arg,
                                bool msgOnly, std::string* error) {
  for (const NamedFault& f : kFaults) {
    if (name != f.name) continue;
    Fault fault{f.kind, msgOnly ? FaultScope::kNextMsg : FaultScope::kNextExchange,
                f.defaultArg};
    if (f.kind == FaultKind::kInitWrongNonce || f.kind == FaultKind::kInitWrongLength) {
      if (msgOnly) {
        *error = "fault applies to INIT only";
        return std::nullopt;
      }
      fault.scope = FaultScope::kNextInit;
    }
    if (arg.empty()) {
      if (f.needsArg) {
        *error = "fault needs an argument";
        return std::nullopt;
      }
      return fault;
    }
    if (f.maxArg == 0 || !ParseNumber(arg, &fault.arg) || fault.arg < f.minArg ||
        fault.arg > f.maxArg) {
      *error = "bad fault argument";
      return std::nullopt;
    }
    return fault;
  }
  *error = "unknown fault";
  return std::nullopt;
}

std::vector<Fault> FaultPlan::TakeFor(bool isInit, bool isMsg) {
  std::vector<Fault> taken;
  std::vector<Fault> kept;
  for (const Fault& fault : armed_) {
    const bool applies = fault.scope == FaultScope::kNextExchange ||
                         (fault.scope == FaultScope::kNextInit && isInit) ||
                         (fault.scope == FaultScope::kNextMsg && isMsg);
    (applies ? taken : kept).push_back(fault);
  }
  armed_.swap(kept);
  return taken;
}

const Fault* FindFault(const std::vector<Fault>& faults, FaultKind kind) {
  for (const Fault& fault : faults) {
    if (fault.kind == kind) return &fault;
  }
  return nullptr;
}

}  // namespace softu2f
