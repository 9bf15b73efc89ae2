#include "service/request_rules.h"

namespace keyservice {

namespace {

RequestDecision Refuse(ServiceRefusal reason) {
  RequestDecision decision;
  decision.kind = EndsConnection(reason) ? RequestDecision::Kind::kRefuseAndEnd : RequestDecision::Kind::kAnswer;
  decision.answer = RefusalMessage(reason);
  decision.refused = true;
  decision.refusal = reason;
  return decision;
}

RequestDecision Answer(MessageType type) {
  RequestDecision decision;
  decision.answer = EncodeMessage(type, {});
  return decision;
}

}  // namespace

std::vector<uint8_t> RefusalMessage(ServiceRefusal reason) {
  return EncodeMessage(MessageType::kRefusal, {static_cast<uint8_t>(reason)});
}

RequestDecision DecideRequest(const Message& message, KeyPathCheck isHidPath) {
  RequestDecision decision;
  switch (message.type) {
    case MessageType::kPing:
      if (!message.body.empty()) return Refuse(ServiceRefusal::kMalformed);
      return Answer(MessageType::kPong);
    case MessageType::kListKeys:
      if (!message.body.empty()) return Refuse(ServiceRefusal::kMalformed);
      decision.kind = RequestDecision::Kind::kListKeys;
      return decision;
    case MessageType::kRegister:
      // Whatever its body says: enrolment belongs to the elevated manager.
      return Refuse(ServiceRefusal::kRegistration);
    case MessageType::kAbort:
      if (!message.body.empty()) return Refuse(ServiceRefusal::kMalformed);
      decision.kind = RequestDecision::Kind::kAbort;
      return decision;
    case MessageType::kAuthenticate:
      if (!DecodeAuthenticate(message.body, &decision.request)) return Refuse(ServiceRefusal::kMalformed);
      if (!IsEntryApplication(decision.request.application)) return Refuse(ServiceRefusal::kForeignApplication);
      if (isHidPath == nullptr || !isHidPath(decision.request.path)) return Refuse(ServiceRefusal::kNotHidPath);
      decision.kind = RequestDecision::Kind::kAuthenticate;
      return decision;
    default:
      // An answer's type sent as a request.
      return Refuse(ServiceRefusal::kUnknownType);
  }
}

}  // namespace keyservice
