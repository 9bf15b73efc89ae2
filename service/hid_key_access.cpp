#include "service/hid_key_access.h"

#include <chrono>
#include <cstring>

#include "common/diagnostics.h"
#include "common/secure_wipe.h"
#include "key/hid_device.h"
#include "key/u2f_device.h"
#include "key/u2f_hid.h"

namespace keyservice {

namespace {

char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool SamePath(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  return true;
}

bool Contains(const std::vector<ListedKey>& keys, const std::u16string& path) {
  for (const ListedKey& key : keys)
    if (SamePath(key.path, path)) return true;
  return false;
}

uint64_t SteadyMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

HidKeyAccess::HidKeyAccess()
    : HidKeyAccess(&MakeSystemDevicePort, [](std::vector<RawHidDevice>& list) { EnumerateHidInterfaceDevices(list); }) {}

HidKeyAccess::HidKeyAccess(PortFactory makePort, Enumerator enumerate, std::function<uint64_t()> nowMs)
    : makePort_(std::move(makePort)), enumerate_(std::move(enumerate)), nowMs_(std::move(nowMs)) {
  if (!nowMs_) nowMs_ = &SteadyMs;
}

bool HidKeyAccess::Listed(const std::u16string& path) {
  {
    std::lock_guard<std::mutex> lock(listedMutex_);
    if (listedOnce_ && nowMs_() - listedAtMs_ < kListReuseMs && Contains(listed_, path)) return true;
  }
  // List() keeps what it found for the next requests.
  return Contains(List(), path);
}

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
  std::lock_guard<std::mutex> lock(listedMutex_);
  listed_ = keys;
  listedAtMs_ = nowMs_();
  listedOnce_ = true;
  return keys;
}

ExchangeOutcome HidKeyAccess::Authenticate(const AuthenticateRequest& request, AbortSignal& abort) {
  ExchangeOutcome outcome;
  if (!Listed(request.path)) {
    OSTREL_REPORT_EVENT(RefusalName(ServiceRefusal::kNotListed));
    outcome.failure = ServiceRefusal::kNotListed;
    return outcome;
  }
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
