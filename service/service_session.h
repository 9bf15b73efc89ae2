// One caller's conversation with the service, whatever carries its bytes:
// messages gathered and length-checked, the refusal rules applied, lists
// answered at once, and at most one authentication outstanding, run on a
// thread of its own so that the caller can still abort it (or vanish,
// which aborts it too).
#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "key/key_service_protocol.h"
#include "service/exchange_queue.h"
#include "service/key_access.h"
#include "service/request_rules.h"

namespace keyservice {

// Where a session's answers go. Send may be called from the session's
// exchange thread and from the thread that feeds it, never at the same time.
class SessionOutput {
 public:
  virtual ~SessionOutput() = default;
  // Sends one whole encoded message; false when the caller is gone.
  virtual bool Send(const std::vector<uint8_t>& message) = 0;
};

class ServiceSession {
 public:
  ServiceSession(KeyAccess& keys, ExchangeQueue& queue, SessionOutput& output, KeyPathCheck isHidPath);
  // End(), then nothing more is sent.
  ~ServiceSession();
  ServiceSession(const ServiceSession&) = delete;
  ServiceSession& operator=(const ServiceSession&) = delete;

  // Bytes from the caller. Returns false when the connection must be closed
  // now (a refusal that ends it has been sent).
  bool Received(const uint8_t* data, size_t size);
  // The caller said nothing for too long, or stopped in the middle of a
  // message: sends that refusal. The connection is to be closed.
  void Silent();
  // The connection reached its lifetime: sends that refusal. The connection
  // is to be closed.
  void Expired();
  // Aborts the outstanding exchange, if any, and waits until its thread has
  // ended (within milliseconds: the key's waits end at once).
  void End();
  // True while part of a message has arrived.
  bool InMessage() const { return reader_.InMessage(); }
  // True while an authentication runs.
  bool ExchangeOutstanding() const { return outstanding_.load(); }
  // Whole requests received so far, pings not counted: what keeps a
  // connection from counting as silent.
  size_t Requests() const { return requests_; }

 private:
  bool Handle(const Message& message);
  void Send(const std::vector<uint8_t>& message);
  void RunExchange(AuthenticateRequest request);
  void JoinWorker();

  KeyAccess& keys_;
  ExchangeQueue& queue_;
  SessionOutput& output_;
  KeyPathCheck isHidPath_;
  MessageReader reader_;
  std::mutex sendMutex_;
  AbortSignal abort_;
  std::atomic<bool> outstanding_{false};
  size_t requests_ = 0;
  std::thread worker_;
};

}  // namespace keyservice
