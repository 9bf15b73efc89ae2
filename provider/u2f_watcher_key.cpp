#include "provider/u2f_watcher_key.h"

#include "common/secure_wipe.h"
#include "key/fallback_port.h"
#include "provider/module_use.h"

namespace ostrel {

// Directly, or through the key service where this process may not open the
// key itself.
U2FWatcherKey::U2FWatcherKey() : device_(MakeKeyPortWithServiceFallback()) {}

U2FWatcherKey::U2FWatcherKey(std::unique_ptr<DevicePort> port) : device_(std::move(port)) {}

U2FWatcherKey::~U2FWatcherKey() { Close(); }

bool U2FWatcherKey::IsOpen() { return device_.channel.IsOpen(); }

bool U2FWatcherKey::Open(const std::u16string& path, const uint8_t* record) {
  static const uint8_t kZeroParameter[32] = {};
  const bool opened = device_.OpenChannel(path, kZeroParameter, record);
  if (device_.channel.IsOpen() && !counted_) {
    counted_ = true;
    CurrentModuleUse().openDevices.fetch_add(1);
  }
  return opened;
}

bool U2FWatcherKey::Probe() { return device_.Authenticate(kSwConditionsNotSatisfied) == 1; }

bool U2FWatcherKey::Confirm() {
  confirmedCounter_ = 0;
  return device_.AuthenticateCounted(&confirmedCounter_);
}

void U2FWatcherKey::Close() {
  device_.Close();
  WipeSession();
  if (counted_) {
    counted_ = false;
    CurrentModuleUse().openDevices.fetch_sub(1);
  }
}

void U2FWatcherKey::Abort() { device_.channel.Abort(); }

void U2FWatcherKey::ResetAbort() { device_.channel.ResetAbort(); }

void U2FWatcherKey::WipeSession() {
  SecureWipe(device_.registrationData.data(), device_.registrationData.size());
  SecureWipe(device_.applicationParameter.data(), device_.applicationParameter.size());
  SecureWipe(device_.challenge.data(), device_.challenge.size());
  SecureWipe(device_.authenticationAnswer.data(), device_.authenticationAnswer.size());
}

}  // namespace ostrel
