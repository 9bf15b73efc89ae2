// The service's named pipe: created with its security descriptor, first
// instance only, local callers only; one thread per caller, overlapped I/O
// so that every wait also ends on a stop; a caller silent for
// kSilenceLimitMs (or stopped inside a message) is disconnected unless its
// exchange is running.
#pragma once

#include <windows.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "service/exchange_queue.h"
#include "service/key_access.h"
#include "service/request_rules.h"

namespace keyservice {

constexpr DWORD kSilenceLimitMs = 5000;
constexpr size_t kCallersMax = 32;

class PipeServer {
 public:
  PipeServer(KeyAccess& keys, KeyPathCheck isHidPath);
  // Stop(), then waits for every caller's thread.
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Creates the pipe's first instance. False (reported) when it cannot be
  // made, for instance because another process holds the name already.
  bool Create();
  // Accepts and serves callers until Stop. Returns when every caller's
  // thread has ended.
  void Run();
  // Any thread: ends Run, every connection and every exchange within a
  // second.
  void Stop();

 private:
  struct Caller;
  void Serve(Caller* caller);
  void ReapEnded();
  HANDLE NewInstance(bool first);

  KeyAccess& keys_;
  KeyPathCheck isHidPath_;
  ExchangeQueue queue_;
  HANDLE stopEvent_ = nullptr;
  HANDLE listening_ = INVALID_HANDLE_VALUE;
  PSECURITY_DESCRIPTOR security_ = nullptr;
  std::mutex callersMutex_;
  std::list<std::unique_ptr<Caller>> callers_;
};

}  // namespace keyservice
