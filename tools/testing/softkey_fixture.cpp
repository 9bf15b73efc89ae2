#include "tools/testing/softkey_fixture.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include "common/wide.h"
#endif

namespace testsupport {

SoftKey::SoftKey() {
#ifdef _WIN32
  const char* tcp = std::getenv("OSTREL_SOFTU2F_TCP");
  const int tcpPort = tcp ? std::atoi(tcp) : 0;
  if (tcpPort <= 0 || tcpPort > 65535) {
    why_ = "no software key (run through run_with_softkey.sh)";
    return;
  }
  const std::wstring name = L"ostrel-key-test-" + std::to_wstring(GetCurrentProcessId());
  relay_ = StartPipeRelay(name.c_str(), static_cast<uint16_t>(tcpPort));
  if (!relay_) {
    why_ = "pipe relay did not start";
    return;
  }
  control_ = std::make_unique<SoftKeyControl>(SoftKeyControl::FromEnvironment());
  path_ = AsU16(relay_->pipePath().c_str());
#else
  process_ = std::make_unique<SoftKeyProcess>();
  if (!process_->started()) {
    why_ = "software key did not start: " + process_->error();
    return;
  }
  control_ = std::make_unique<SoftKeyControl>(process_->controlPort());
  for (char c : process_->devicePath()) path_.push_back(static_cast<char16_t>(c));
#endif
  control_->Clear();
}

SoftKey::~SoftKey() = default;

std::string SoftKey::PathUtf8() const {
  std::string narrow;
  for (char16_t c : path_) narrow.push_back(static_cast<char>(c));
  return narrow;
}

}  // namespace testsupport
