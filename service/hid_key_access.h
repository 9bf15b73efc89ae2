// The service's keys: the system's HID devices that are security keys, and
// authentications run through the key library's U2FHID transport on a
// device opened for the one exchange and closed after it.
#pragma once

#include <functional>
#include <memory>

#include "key/device_port.h"
#include "key/discovery.h"
#include "service/key_access.h"

namespace keyservice {

class HidKeyAccess : public KeyAccess {
 public:
  using PortFactory = std::function<std::unique_ptr<DevicePort>()>;
  using Enumerator = std::function<void(std::vector<RawHidDevice>&)>;

  // The system's port and HID list.
  HidKeyAccess();
  // Ports and list of the caller's choosing (tests).
  HidKeyAccess(PortFactory makePort, Enumerator enumerate);

  std::vector<ListedKey> List() override;
  ExchangeOutcome Authenticate(const AuthenticateRequest& request, AbortSignal& abort) override;

 private:
  PortFactory makePort_;
  Enumerator enumerate_;
};

}  // namespace keyservice
