// Linux: there is no key service; a process that may not open a hidraw node
// has no other way to the key.
#include "key/fallback_port.h"
#include "key/service_port.h"

namespace {

class NoServiceConnection : public ServiceConnection {
 public:
  bool Connect() override { return false; }
  bool IsConnected() const override { return false; }
  bool Send(const std::vector<uint8_t>&) override { return false; }
  ReadWait Receive(uint32_t, std::vector<uint8_t>*) override { return ReadWait::kFailed; }
  void Close() override {}
  void Abort() noexcept override {}
  void ResetAbort() noexcept override {}
};

}  // namespace

std::unique_ptr<ServiceConnection> MakeServicePipeConnection() { return std::make_unique<NoServiceConnection>(); }

std::vector<RawHidDevice> ListServiceKeys() noexcept { return {}; }
