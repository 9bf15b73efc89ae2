// The attach scan's key on top of the U2F session code: one session, opened
// on first use and given each entry's record in turn.
#pragma once

#include <memory>

#include "key/u2f_device.h"
#include "provider/attach_scan.h"

namespace ostrel {

class U2FScanKey : public ScanKey {
 public:
  // Directly, or through the key service, as the watcher's key.
  U2FScanKey();
  // A key on a port of the caller's choosing (tests).
  explicit U2FScanKey(std::unique_ptr<DevicePort> port);
  ~U2FScanKey() override;

  HandleCheck Check(const std::u16string& path, const uint8_t* record) override;
  void Close() override;
  void Abort() override { device_.channel.Abort(); }
  void ResetAbort() override { device_.channel.ResetAbort(); }

 private:
  U2FDevice device_;
};

}  // namespace ostrel
