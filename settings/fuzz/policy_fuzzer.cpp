// Arbitrary policy values (an administrator's registry, or whatever wrote
// it) through the interpretation: the bytes are the endpoint text as UTF-16
// units, the first four the self-update switch. An endpoint the policy keeps
// must be one the check accepts, and the one the update pass asks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/policy.h"

using namespace ostrel::settings;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PolicyValues values;
  if (size >= 4) {
    values.disableSelfUpdate = static_cast<std::uint32_t>(data[0]) | (data[1] << 8) | (data[2] << 16) |
                               (static_cast<std::uint32_t>(data[3]) << 24);
    data += 4;
    size -= 4;
  }
  std::u16string endpoint;
  for (size_t i = 0; i + 1 < size; i += 2) endpoint.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  values.updateEndpoint = endpoint;
  const Policy policy = InterpretPolicy(values);
  if (!policy.updateEndpoint.empty() && !IsUsableUpdateEndpoint(policy.updateEndpoint)) std::abort();
  if (!policy.updateEndpoint.empty() && policy.updateEndpoint != endpoint) std::abort();
  const std::u16string asked = ChooseUpdateEndpoint(policy, u"https://built.in/update/u.php");
  if (asked != (policy.updateEndpoint.empty() ? u"https://built.in/update/u.php" : endpoint)) std::abort();
  if (policy.selfUpdateDisabled != (values.disableSelfUpdate.value_or(0) != 0)) std::abort();
  return 0;
}
