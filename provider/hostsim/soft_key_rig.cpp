#include "provider/hostsim/soft_key_rig.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/wide.h"
#include "key/u2f_device.h"
#include "store/users_store.h"

namespace hostsim {

namespace {

std::string Ascii(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(static_cast<char>(c));
  return out;
}

}  // namespace

SoftKeyRig::SoftKeyRig() : control_(SoftKeyControl::FromEnvironment()) {}

bool SoftKeyRig::Start(const std::wstring& pipeName) {
  const char* tcp = std::getenv("OSTREL_SOFTU2F_TCP");
  const int port = tcp != nullptr ? std::atoi(tcp) : 0;
  if (port <= 0 || port > 65535) {
    std::printf("key: no software key (run through run_with_softkey.sh)\n");
    return false;
  }
  relay_ = StartPipeRelay(pipeName.c_str(), static_cast<uint16_t>(port));
  if (!relay_) {
    std::printf("key: the pipe relay did not start\n");
    return false;
  }
  path_ = AsU16(relay_->pipePath().c_str());
  control_.Clear();
  return true;
}

bool SoftKeyRig::Enrol(CredentialKind kind, const std::u16string& domain, const std::u16string& user,
                       const std::u16string& password, bool foreignHandle) {
  std::array<uint8_t, 32> application{};
  for (size_t i = 0; i < application.size(); ++i) {
    application[i] = static_cast<uint8_t>(i < user.size() ? user[i] : i);
  }
  // An entry's shape: 20 bytes, then 12 zero bytes (the key service serves
  // no other).
  std::fill(application.begin() + 20, application.end(), 0);
  U2FDevice u2f;
  if (!u2f.OpenChannel(path_, application.data()) || !u2f.Register(kSwConditionsNotSatisfied) ||
      !control_.Touch() || !u2f.Register(kSwNoError)) {
    std::printf("key: enrolment of %s failed\n", Ascii(user).c_str());
    return false;
  }
  u2f.Close();
  std::array<uint8_t, kRegistrationRecordSize> record = u2f.Record();
  if (foreignHandle) record[kRecordRegistrationDataOffset + kRegistrationHandleOffset + 5] ^= 0x01;
  const bool added = AddEntry(kind, domain, user, password.c_str(), record.data(), record.size());
  std::printf("key: enrolled %s\\%s in the %s file: %s\n", Ascii(domain).c_str(), Ascii(user).c_str(),
              kind == CredentialKind::Local ? "Local" : "Remote", added ? "ok" : "FAILED");
  std::fflush(stdout);
  return added;
}

void SoftKeyRig::PlugIn() {
  _putenv_s("OSTREL_SOFTU2F_DEVICE", Ascii(path_).c_str());
  std::printf("key: plugged in\n");
  std::fflush(stdout);
}

void SoftKeyRig::Pull() {
  _putenv_s("OSTREL_SOFTU2F_DEVICE", "");
  std::printf("key: pulled\n");
  std::fflush(stdout);
}

}  // namespace hostsim
