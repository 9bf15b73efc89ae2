// The watcher's key on top of the U2F session code: opening with the record,
// the two authenticate requests, and wiping the session's copy of the record
// when the key is closed.
#pragma once

#include <memory>

#include "key/u2f_device.h"
#include "provider/key_watcher.h"

namespace ostrel {

class U2FWatcherKey : public WatcherKey {
 public:
  // A key on the system's device port, reached through the key service
  // when the system refuses this process the device.
  U2FWatcherKey();
  // A key on a port of the caller's choosing (tests).
  explicit U2FWatcherKey(std::unique_ptr<DevicePort> port);
  ~U2FWatcherKey() override;

  bool IsOpen() override;
  bool Open(const std::u16string& path, const uint8_t* record) override;
  bool Probe() override;
  bool Confirm() override;
  uint32_t ConfirmedCounter() const override { return confirmedCounter_; }
  void Close() override;
  void Abort() override;
  void ResetAbort() override;

 private:
  void WipeSession();

  U2FDevice device_;
  bool counted_ = false;  // counted in the module's open devices
  uint32_t confirmedCounter_ = 0;
};

}  // namespace ostrel
