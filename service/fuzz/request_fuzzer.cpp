// Arbitrary caller bytes through the message reader and the refusal rules,
// as the service meets them on its pipe. The first byte sets the size of
// the pieces the bytes arrive in.
#include <cstddef>
#include <cstdint>

#include "key/device_path.h"
#include "key/key_service_protocol.h"
#include "service/request_rules.h"

using namespace keyservice;

namespace {

bool AcceptHid(const std::u16string& path) noexcept { return IsHidInterfacePath(path); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t piece = 1 + data[0] % 64;
  ++data;
  --size;
  MessageReader reader;
  while (size > 0) {
    size_t chunk = size < piece ? size : piece;
    const uint8_t* at = data;
    data += chunk;
    size -= chunk;
    while (chunk > 0) {
      size_t used = 0;
      Message message;
      ServiceRefusal reason = ServiceRefusal::kMalformed;
      const MessageReader::Result result = reader.Feed(at, chunk, &used, &message, &reason);
      if (used > chunk) __builtin_trap();
      at += used;
      chunk -= used;
      if (result == MessageReader::Result::kRefused) return 0;
      if (result != MessageReader::Result::kMessage) continue;
      if (message.body.size() + 2 > kMessageLengthMax) __builtin_trap();
      const RequestDecision decision = DecideRequest(message, &AcceptHid);
      // Nothing refused may be let through to a key.
      if (decision.kind == RequestDecision::Kind::kAuthenticate &&
          (!IsEntryApplication(decision.request.application) || !IsHidInterfacePath(decision.request.path) ||
           message.type != MessageType::kAuthenticate))
        __builtin_trap();
      if (decision.kind == RequestDecision::Kind::kRefuseAndEnd) return 0;
      // Answers decode whatever they carry.
      AuthenticateAnswer answer;
      std::vector<ListedKey> keys;
      DecodeAuthenticateAnswer(message.body, &answer);
      DecodeKeyList(message.body, &keys);
    }
  }
  return 0;
}
