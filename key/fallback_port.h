// The provider's way to its key: the device opened directly, as always;
// only when the system refuses the open with access denied (an unelevated
// process since Windows 10 1903) is the key reached through the key service
// instead. Once a denial was seen in this process, key discovery asks the
// service which keys it sees (FindReachableKeyPath), so that what the tile
// shows is what the service can reach.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "key/device_port.h"
#include "key/discovery.h"

class FallbackDevicePort : public DevicePort {
 public:
  FallbackDevicePort(std::unique_ptr<DevicePort> direct, std::unique_ptr<DevicePort> service);

  bool Open(const std::u16string& path, DeviceCaps* caps, bool* capsKnown) override;
  bool IsOpen() const override;
  void Close() override;
  bool ReadsCarryReportId() const override;
  bool StartRead(uint8_t* buffer, size_t length) override;
  ReadWait AwaitRead(uint32_t timeoutMs, size_t* count) override;
  size_t Write(const uint8_t* report, size_t length) override;
  uint64_t NowMilliseconds() const override;
  void Abort() noexcept override;
  void ResetAbort() noexcept override;

  // True while the open device is reached through the service.
  bool ThroughService() const { return active_ == service_.get(); }

 private:
  std::unique_ptr<DevicePort> direct_;
  std::unique_ptr<DevicePort> service_;
  DevicePort* active_ = nullptr;  // the port of the open device, if any
};

// The system's device port with the service behind it.
std::unique_ptr<DevicePort> MakeKeyPortWithServiceFallback();

// Whether a direct open was refused with access denied in this process.
bool DirectKeyAccessDenied() noexcept;
void NoteDirectKeyAccessDenied() noexcept;
// Test support: forget the denial.
void ForgetDirectKeyAccessDenied() noexcept;

// The keys the service sees (empty when it cannot be reached).
using ServiceKeyLister = std::function<std::vector<RawHidDevice>()>;
// The system's lister: a list request on the service's pipe.
std::vector<RawHidDevice> ListServiceKeys() noexcept;

// FindKeyPath (key/discovery.h) as long as this process may open keys
// itself; after a denial, SelectKeyPath over the keys that `serviceKeys`
// (the service by default) lists.
std::u16string FindReachableKeyPath(const std::function<std::u16string()>& preferredKey,
                                    const ServiceKeyLister& serviceKeys = nullptr) noexcept;
