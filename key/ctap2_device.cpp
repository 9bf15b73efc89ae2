#include "key/ctap2_device.h"

#include <new>

#include "common/diagnostics.h"

Ctap2Result Ctap2Transact(HIDDevice& device, const std::vector<uint8_t>& request,
                          std::vector<uint8_t>* answer, const CtapHidWait& wait) {
  answer->clear();
  if (request.empty()) return Ctap2Result::kOutOfMemory;  // the encoder ran out of memory
  CtapHidAnswer got;
  const CtapHidResult result = CtapHidRequest(device, request, &got, wait);
  switch (result) {
    case CtapHidResult::kOk:
      try {
        *answer = std::move(got.payload);
      } catch (const std::bad_alloc&) {
        return Ctap2Result::kOutOfMemory;
      }
      return Ctap2Result::kOk;
    case CtapHidResult::kInvalidCommand:
      return Ctap2Result::kNotCtap2;
    case CtapHidResult::kCancelled:
      return Ctap2Result::kCancelled;
    case CtapHidResult::kTimedOut:
      return Ctap2Result::kUserActionTimeout;
    default:
      OSTREL_REPORT_EVENT(CtapHidResultDescription(result));
      return Ctap2Result::kTransportFailed;
  }
}

Ctap2Result ProbeCtap2(HIDDevice& device, Ctap2Info* info) {
  if ((device.capabilities & kCapabilityCbor) == 0) return Ctap2Result::kNotCtap2;
  std::vector<uint8_t> answer;
  const Ctap2Result sent = Ctap2Transact(device, EncodeGetInfo(), &answer);
  if (sent != Ctap2Result::kOk) {
    OSTREL_REPORT_EVENT("the key sets the CBOR flag but GetInfo failed: taken for a U2F key");
    return sent == Ctap2Result::kOutOfMemory ? sent : Ctap2Result::kNotCtap2;
  }
  const Ctap2Result parsed = ParseGetInfo(answer.data(), answer.size(), info);
  if (parsed != Ctap2Result::kOk) {
    OSTREL_REPORT_EVENT("the key's GetInfo answer is unusable: taken for a U2F key");
    return parsed == Ctap2Result::kOutOfMemory ? parsed : Ctap2Result::kNotCtap2;
  }
  return Ctap2Result::kOk;
}
