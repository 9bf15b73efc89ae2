#include "manager/key_enrolment.h"

#include <vector>

#include "key/discovery.h"
#include "key/registration_record.h"
#include "store/secret_protection.h"
#include "store/users_store.h"

// The store keeps the records enrolment hands it whole.
static_assert(kStoredRecordSize == kRegistrationRecordSize, "stored record size differs from the key's record");

namespace ostrel {

std::u16string U2FEnrolmentKey::FindKeyPath(CredentialKind kind) {
  return ::FindKeyPath([kind] { return ReadPreferredKey(kind); });
}

bool U2FEnrolmentKey::AnyDeviceAttached() {
  std::vector<RawHidDevice> devices;
  EnumerateHidDevices(devices);
  return !devices.empty();
}

bool U2FEnrolmentKey::OpenChannel(const std::u16string& path,
                                  const std::array<uint8_t, 32>& parameter) {
  return device_.OpenChannel(path, parameter.data());
}

bool U2FEnrolmentKey::Register(uint16_t status) { return device_.Register(status); }

std::array<uint8_t, kRegistrationRecordSize> U2FEnrolmentKey::Record() { return device_.Record(); }

void U2FEnrolmentKey::Close() { device_.Close(); }

bool UsersFileEnrolmentStore::AddEntry(CredentialKind kind, const AccountCredentials& account,
                                       const std::array<uint8_t, kRegistrationRecordSize>& record) {
  return ::AddEntry(kind, account.domain, account.user, account.password.c_str(), record.data(),
                    record.size());
}

}  // namespace ostrel
