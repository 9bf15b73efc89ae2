#include "provider/signature_counter.h"

namespace ostrel {

CounterVerdict CheckSignatureCounter(bool hasStored, uint32_t stored, uint32_t received) noexcept {
  if (received == 0) return hasStored && stored > 0 ? CounterVerdict::kRefuse : CounterVerdict::kUncounted;
  if (hasStored && received <= stored) return CounterVerdict::kRefuse;
  return CounterVerdict::kAccept;
}

}  // namespace ostrel
