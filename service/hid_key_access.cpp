#include "service/hid_key_access.h"

#include <cstring>

#include "common/diagnostics.h"
#include "common/secure_wipe.h"
#include "key/hid_device.h"
#include "key/u2f_device.h"
#include "key/u2f_hid.h"

namespace keyservice {

HidKeyAccess::HidKeyAccess()
    : HidKeyAccess(&MakeSystemDevicePort, [](std::vector<RawHidDevice>& list) { EnumerateHidDevices(list); }) {}

HidKeyAccess::HidKeyAccess(PortFactory makePort, Enumerator enumerate)
    : makePort_(std::move(makePort)), enumerate_(std::move(enumerate)) {}

std::vector<ListedKey> HidKeyAccess::List() {
  std::vector<RawHidDevice> devices;
  enumerate_(devices);
  std::vector<ListedKey> keys;
  for (const RawHidDevice& device : devices) {
    if (!IsSecurityKey(device)) continue;
    ListedKey key;
    key.vendorId = static_cast<uint16_t>(device.vendorId);
    key.productId = static_cast<uint16_t>(device.productId);
    key.path = device.name;
    keys.push_back(std::move(key));
  }
  return keys;
}

ExchangeOutcome HidKeyAccess::Authenticate(const AuthenticateRequest& request, AbortSignal& abort) {
  ExchangeOutcome outcome;
  HIDDevice device(makePort_());
  abort.Arm([&device] { device.Abort(); });
  device.SetPath(request.path);
  if (device.Open() != 1 || !InitChannel(device)) {
    abort.Disarm();
    outcome.failure = abort.Raised() ? ServiceRefusal::kAborted : ServiceRefusal::kKeyUnreachable;
    return outcome;
  }
  uint8_t data[32 + 32 + 1 + kKeyHandleMax];
  std::memcpy(data, request.challenge.data(), 32);
  std::memcpy(data + 32, request.application.data(), 32);
  data[64] = static_cast<uint8_t>(request.keyHandle.size());
  std::memcpy(data + 65, request.keyHandle.data(), request.keyHandle.size());
  U2fMessageBuffer buffer;
  size_t answerLength = 0;
  const int status = Exchange(device, kInsAuthenticate, request.p1, data, 65 + request.keyHandle.size(),
                              buffer, &answerLength);
  abort.Disarm();
  device.Close();
  SecureWipe(data, sizeof(data));
  if (status < 0) {
    outcome.failure = abort.Raised() ? ServiceRefusal::kAborted : ServiceRefusal::kNoAnswer;
    SecureWipe(buffer.data(), buffer.size());
    return outcome;
  }
  outcome.answered = true;
  outcome.answer.statusWord = static_cast<uint16_t>(status);
  outcome.answer.data.assign(buffer.begin(), buffer.begin() + answerLength);
  SecureWipe(buffer.data(), buffer.size());
  return outcome;
}

}  // namespace keyservice
