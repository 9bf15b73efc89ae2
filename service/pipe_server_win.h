// The service's named pipe: created with its security descriptor (callers
// may read and write data, never add an instance of the name), first
// instance only, a bounded number of instances, local callers only; one
// thread per caller, overlapped I/O so that every wait also ends on a stop.
// Callers are admitted by the slot bounds of connection_rules.h (by their
// process and logon session) and timed by its connection clock. Every
// connection's end lets the caller read the last answer for a moment, then
// disconnects the instance, so that a caller that keeps its handle keeps no
// instance of the name.
#pragma once

#include <windows.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "service/connection_rules.h"
#include "service/exchange_queue.h"
#include "service/key_access.h"
#include "service/request_rules.h"

namespace keyservice {

// Refused callers that get a moment to read why; more at once are
// disconnected at once.
constexpr size_t kRefusalsLingeringMax = 8;
// Instances of the pipe's name: the admitted callers, the refused ones
// still reading why, and the one listening (with one to spare).
constexpr DWORD kPipeInstancesMax = static_cast<DWORD>(kCallersMax + kRefusalsLingeringMax + 2);

// The pipe's descriptor: SYSTEM and Administrators fully; interactive users
// read and write data (kServicePipeClientAccess); network logons and
// anonymous callers denied outright; protected, nothing inherited.
extern const wchar_t kPipeSecurity[];

class PipeServer {
 public:
  PipeServer(KeyAccess& keys, KeyPathCheck isHidPath);
  // Stop(), then waits for every caller's thread.
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Creates the pipe's first instance. False (reported, with the system's
  // error in `*error`) when it cannot be made, for instance because another
  // process holds the name (ERROR_ACCESS_DENIED, ERROR_PIPE_BUSY). May be
  // called again.
  bool Create(DWORD* error = nullptr);
  // Accepts and serves callers until Stop, or until no pipe instance can
  // be made for the next caller (StopRequested tells which). Returns when
  // every caller's thread has ended.
  void Run();
  // Any thread: ends Run, every connection and every exchange within a
  // second.
  void Stop();
  // Waits up to `timeoutMs` for Stop; true when it came.
  bool WaitForStop(DWORD timeoutMs) const;
  // Whether Stop was called (false also when the server has no stop event,
  // which makes it unable to run).
  bool StopRequested() const;

 private:
  struct Caller;
  void Serve(Caller* caller);
  void Refuse(Caller* caller, ServiceRefusal reason);
  void Linger(Caller* caller);
  void ReapEnded();
  HANDLE NewInstance(bool first);

  KeyAccess& keys_;
  KeyPathCheck isHidPath_;
  ExchangeQueue queue_;
  HANDLE stopEvent_ = nullptr;
  HANDLE listening_ = INVALID_HANDLE_VALUE;
  PSECURITY_DESCRIPTOR security_ = nullptr;
  SlotBook slots_;  // the accepting thread's
  std::mutex callersMutex_;
  std::list<std::unique_ptr<Caller>> callers_;
  size_t refusalsLingering_ = 0;  // under callersMutex_
};

}  // namespace keyservice
