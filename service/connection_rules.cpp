#include "service/connection_rules.h"

namespace keyservice {

const char* AdmissionName(Admission admission) noexcept {
  switch (admission) {
    case Admission::kAdmitted: return "admitted";
    case Admission::kServiceFull: return "all connections are taken";
    case Admission::kSessionFull: return "the caller's session holds its share of connections";
    case Admission::kProcessFull: return "the caller's process holds its share of connections";
  }
  return "unknown";
}

Admission SlotBook::Admit(const CallerIdentity& caller) {
  if (taken_ >= kCallersMax) return Admission::kServiceFull;
  size_t& session = perSession_[caller.sessionId];
  size_t& process = perProcess_[caller.processId];
  Admission admission = Admission::kAdmitted;
  if (session >= kCallersPerSession) {
    admission = Admission::kSessionFull;
  } else if (process >= kCallersPerProcess) {
    admission = Admission::kProcessFull;
  } else {
    ++session;
    ++process;
    ++taken_;
  }
  // No empty entries stay behind a refusal.
  if (session == 0) perSession_.erase(caller.sessionId);
  if (process == 0) perProcess_.erase(caller.processId);
  return admission;
}

void SlotBook::Release(const CallerIdentity& caller) {
  const auto session = perSession_.find(caller.sessionId);
  const auto process = perProcess_.find(caller.processId);
  if (taken_ == 0 || session == perSession_.end() || process == perProcess_.end()) return;  // never admitted
  --taken_;
  if (--session->second == 0) perSession_.erase(session);
  if (--process->second == 0) perProcess_.erase(process);
}

ConnectionVerdict ConnectionClock::Check(uint64_t nowMs, bool exchangeRunning) {
  const uint64_t age = nowMs - opened_;
  if (age >= kConnectionLifetimeMs + kExchangeGraceMs) return ConnectionVerdict::kExpired;
  if (exchangeRunning) {
    lastRequest_ = nowMs;
    return ConnectionVerdict::kGoOn;
  }
  if (age >= kConnectionLifetimeMs) return ConnectionVerdict::kExpired;
  if (nowMs - lastRequest_ >= kSilenceLimitMs) return ConnectionVerdict::kSilent;
  return ConnectionVerdict::kGoOn;
}

}  // namespace keyservice
