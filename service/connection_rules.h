// Who may hold the service's connections, and for how long. Pure decisions
// (no I/O, no clock of their own) so that they are tested natively; the
// pipe server feeds them the caller's process and session and the time.
//
// Slots: at most kCallersMax connections in all, kCallersPerSession of one
// logon session and kCallersPerProcess of one process, so that no process
// and no session can take every slot: a caller of another session always
// finds one. A caller over a bound is refused at once.
//
// Time: a connection whose caller sends no request for kSilenceLimitMs is
// ended (a ping is no request: it keeps nothing open), except while one of
// its exchanges runs, since a caller waiting for its key is quiet by right.
// Every connection ends after kConnectionLifetimeMs, once no exchange of it
// runs, and kExchangeGraceMs later even if one does; the caller connects
// again and is admitted again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace keyservice {

constexpr size_t kCallersMax = 32;
constexpr size_t kCallersPerSession = 12;
constexpr size_t kCallersPerProcess = 4;

constexpr uint64_t kSilenceLimitMs = 5000;
constexpr uint64_t kConnectionLifetimeMs = 30000;
constexpr uint64_t kExchangeGraceMs = 10000;

// The calling end of one connection, as the system names it.
struct CallerIdentity {
  uint32_t processId = 0;
  uint32_t sessionId = 0;
};

enum class Admission {
  kAdmitted,
  kServiceFull,  // kCallersMax connections are open
  kSessionFull,  // the caller's session holds kCallersPerSession
  kProcessFull,  // the caller's process holds kCallersPerProcess
};

const char* AdmissionName(Admission admission) noexcept;

// The slots in use. Not synchronised: one owner (the accepting thread).
class SlotBook {
 public:
  // Takes a slot for `caller` when every bound allows it.
  Admission Admit(const CallerIdentity& caller);
  // Gives back a slot taken by Admit.
  void Release(const CallerIdentity& caller);
  size_t Taken() const noexcept { return taken_; }

 private:
  size_t taken_ = 0;
  std::map<uint32_t, size_t> perProcess_;
  std::map<uint32_t, size_t> perSession_;
};

enum class ConnectionVerdict {
  kGoOn,
  kSilent,   // no request for kSilenceLimitMs
  kExpired,  // the lifetime is over
};

// One connection's clock, in milliseconds of a monotonic clock.
class ConnectionClock {
 public:
  explicit ConnectionClock(uint64_t openedMs) : opened_(openedMs), lastRequest_(openedMs) {}
  // A whole request other than a ping arrived.
  void Request(uint64_t nowMs) { lastRequest_ = nowMs; }
  // Whether the connection goes on. While an exchange runs the silence
  // does not count (it starts anew when the exchange ends).
  ConnectionVerdict Check(uint64_t nowMs, bool exchangeRunning);

 private:
  uint64_t opened_;
  uint64_t lastRequest_;
};

}  // namespace keyservice
