// The enrolment's key and store over the real key access and users files.
#pragma once

#include "key/u2f_device.h"
#include "manager/enrolment.h"

namespace ostrel {

class U2FEnrolmentKey : public EnrolmentKey {
 public:
  std::u16string FindKeyPath(CredentialKind kind) override;
  bool AnyDeviceAttached() override;
  bool OpenChannel(const std::u16string& path, const std::array<uint8_t, 32>& parameter) override;
  bool Register(uint16_t status) override;
  std::array<uint8_t, kRegistrationRecordSize> Record() override;
  void Close() override;

 private:
  U2FDevice device_;
};

class UsersFileEnrolmentStore : public EnrolmentStore {
 public:
  bool AddEntry(CredentialKind kind, const AccountCredentials& account,
                const std::array<uint8_t, kRegistrationRecordSize>& record) override;
};

}  // namespace ostrel
