// The service's keys: the system's HID devices that are security keys (the
// HID interface list, which a service may read), and authentications run
// through the key library's U2FHID transport on a device opened for the one
// exchange and closed after it. Only a key of that list is ever opened: a
// request naming any other path is refused (kNotListed) before anything is
// opened, so that a caller cannot have the service write to a device of
// its choosing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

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
  // Ports and list of the caller's choosing (tests); `nowMs` a monotonic
  // clock (the system's when empty).
  HidKeyAccess(PortFactory makePort, Enumerator enumerate, std::function<uint64_t()> nowMs = nullptr);

  std::vector<ListedKey> List() override;
  ExchangeOutcome Authenticate(const AuthenticateRequest& request, AbortSignal& abort) override;

  // How long a list answers whether a key is listed; a path it lacks is
  // looked up in a fresh list at once (a key just plugged in).
  static constexpr uint64_t kListReuseMs = 2000;

 private:
  // Whether `path` names one of the listed security keys (ASCII letter
  // case aside, as the system compares device paths).
  bool Listed(const std::u16string& path);

  PortFactory makePort_;
  Enumerator enumerate_;
  std::function<uint64_t()> nowMs_;
  std::mutex listedMutex_;
  std::vector<ListedKey> listed_;  // under listedMutex_
  uint64_t listedAtMs_ = 0;
  bool listedOnce_ = false;
};

}  // namespace keyservice
