#include "provider/u2f_scan_key.h"

#include <cstring>

#include "common/secure_wipe.h"
#include "key/fallback_port.h"
#include "key/registration_record.h"

namespace ostrel {

U2FScanKey::U2FScanKey() : device_(MakeKeyPortWithServiceFallback()) {}

U2FScanKey::U2FScanKey(std::unique_ptr<DevicePort> port) : device_(std::move(port)) {}

U2FScanKey::~U2FScanKey() { Close(); }

HandleCheck U2FScanKey::Check(const std::u16string& path, const uint8_t* record) {
  if (!device_.channel.IsOpen()) {
    static const uint8_t kZeroParameter[32] = {};
    if (!device_.OpenChannel(path, kZeroParameter, record)) {
      device_.Close();
      return HandleCheck::kFailed;
    }
  } else {
    // The channel stays; only the entry's key material changes.
    std::memcpy(device_.applicationParameter.data(), record + kRecordApplicationParameterOffset,
                device_.applicationParameter.size());
    std::memcpy(device_.registrationData.data(), record + kRecordRegistrationDataOffset,
                device_.registrationData.size());
  }
  return device_.CheckHandle();
}

void U2FScanKey::Close() {
  device_.Close();
  SecureWipe(device_.registrationData.data(), device_.registrationData.size());
  SecureWipe(device_.applicationParameter.data(), device_.applicationParameter.size());
  SecureWipe(device_.challenge.data(), device_.challenge.size());
}

}  // namespace ostrel
