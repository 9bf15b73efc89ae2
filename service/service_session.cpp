#include "service/service_session.h"

#include <string>

#include "common/diagnostics.h"
#include "common/event_log.h"
#include "common/secure_wipe.h"

namespace keyservice {

namespace {

// A refused request is an event for the administrator too.
void RaiseRefusalEvent(ServiceRefusal reason) {
  const char* name = RefusalName(reason);
  ostrel::RaiseEvent(ostrel::EventId::kServiceRefused, {std::u16string(name, name + std::char_traits<char>::length(name))});
}

}  // namespace

ServiceSession::ServiceSession(KeyAccess& keys, ExchangeQueue& queue, SessionOutput& output, KeyPathCheck isHidPath)
    : keys_(keys), queue_(queue), output_(output), isHidPath_(isHidPath) {}

ServiceSession::~ServiceSession() { End(); }

void ServiceSession::Send(const std::vector<uint8_t>& message) {
  std::lock_guard<std::mutex> lock(sendMutex_);
  output_.Send(message);
}

bool ServiceSession::Received(const uint8_t* data, size_t size) {
  while (size > 0) {
    size_t used = 0;
    Message message;
    ServiceRefusal reason = ServiceRefusal::kMalformed;
    const MessageReader::Result result = reader_.Feed(data, size, &used, &message, &reason);
    data += used;
    size -= used;
    if (result == MessageReader::Result::kRefused) {
      OSTREL_REPORT_EVENT(RefusalName(reason));
      RaiseRefusalEvent(reason);
      Send(RefusalMessage(reason));
      return false;
    }
    if (result == MessageReader::Result::kMessage && !Handle(message)) return false;
  }
  return true;
}

bool ServiceSession::Handle(const Message& message) {
  if (message.type != MessageType::kPing) ++requests_;
  RequestDecision decision = DecideRequest(message, isHidPath_);
  switch (decision.kind) {
    case RequestDecision::Kind::kAnswer:
      if (message.type != MessageType::kPing) OSTREL_REPORT_EVENT("refused a request");
      if (decision.refused) RaiseRefusalEvent(decision.refusal);
      Send(decision.answer);
      return true;
    case RequestDecision::Kind::kRefuseAndEnd:
      OSTREL_REPORT_EVENT("refused a request and ended the connection");
      RaiseRefusalEvent(decision.refusal);
      Send(decision.answer);
      return false;
    case RequestDecision::Kind::kListKeys:
      Send(EncodeMessage(MessageType::kKeyList, EncodeKeyList(keys_.List())));
      return true;
    case RequestDecision::Kind::kAbort:
      End();
      abort_.Reset();
      Send(EncodeMessage(MessageType::kAbortAnswer, {}));
      return true;
    case RequestDecision::Kind::kAuthenticate:
      if (outstanding_.load()) {
        Send(RefusalMessage(ServiceRefusal::kBusy));
        return true;
      }
      JoinWorker();
      outstanding_.store(true);
      try {
        worker_ = std::thread(&ServiceSession::RunExchange, this, std::move(decision.request));
      } catch (...) {
        outstanding_.store(false);
        OSTREL_REPORT_EVENT("no thread for the exchange");
        Send(RefusalMessage(ServiceRefusal::kKeyUnreachable));
      }
      return true;
  }
  return false;
}

void ServiceSession::RunExchange(AuthenticateRequest request) {
  std::vector<uint8_t> answer;
  try {
    if (!queue_.Acquire(request.path, abort_)) {
      answer = RefusalMessage(ServiceRefusal::kAborted);
    } else {
      ExchangeOutcome outcome = keys_.Authenticate(request, abort_);
      queue_.Release(request.path);
      if (outcome.answered) {
        answer = EncodeMessage(MessageType::kAuthenticateAnswer, EncodeAuthenticateAnswer(outcome.answer));
        if (!outcome.answer.data.empty()) SecureWipe(outcome.answer.data.data(), outcome.answer.data.size());
      } else {
        // A path the service does not list is a caller's doing, not a key's.
        if (outcome.failure == ServiceRefusal::kNotListed) RaiseRefusalEvent(outcome.failure);
        answer = RefusalMessage(outcome.failure);
      }
    }
  } catch (...) {
    OSTREL_REPORT_EVENT("exchange failed unexpectedly");
    answer = RefusalMessage(ServiceRefusal::kNoAnswer);
  }
  SecureWipe(request.challenge.data(), request.challenge.size());
  if (!request.keyHandle.empty()) SecureWipe(request.keyHandle.data(), request.keyHandle.size());
  // Cleared before the answer goes: a caller may send its next request as
  // soon as it has read this one's answer.
  outstanding_.store(false);
  Send(answer);
}

void ServiceSession::Silent() {
  OSTREL_REPORT_EVENT(RefusalName(ServiceRefusal::kSilent));
  Send(RefusalMessage(ServiceRefusal::kSilent));
}

void ServiceSession::Expired() {
  OSTREL_REPORT_EVENT(RefusalName(ServiceRefusal::kExpired));
  Send(RefusalMessage(ServiceRefusal::kExpired));
}

void ServiceSession::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

void ServiceSession::End() {
  abort_.Raise();
  JoinWorker();
}

}  // namespace keyservice
